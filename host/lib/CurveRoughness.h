// The roughness at the 13 model nodes that a host curve stands for.
#pragma once

#include "Units2/NumberTypes.h"
#include "Record.h"

namespace tarvesk::host {

// The unit's own interpolation of the seven host values (the reference
// roughness a task built from this curve would use).
NodeVector RoughnessAtNodes(const HostCurve& curve);

}  // namespace tarvesk::host
