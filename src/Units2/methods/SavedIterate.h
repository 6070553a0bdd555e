// Methods 3 and 6 evaluate points of their own through the driver's
// variables; they save the iterate first and restore it afterwards.
#pragma once

#include "Units2/interface/TaskState.h"

namespace tarvesk {

// base = current: the iterate's roughness, gradient, norm and functional.
void SaveIterate(TaskState& task);
// current = base.
void RestoreIterate(TaskState& task);
// After a stop: when a value that was not finite stopped the task, the
// iterate = the saved copies, so the record shows the last finite iterate;
// after any other failure the iterate stays as the failure left it.
void RestoreIfNotFinite(TaskState& task);

}  // namespace tarvesk
