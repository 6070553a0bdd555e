#include "Units2/interface/InputChecks.h"

#include "Units2/flow/DepthMessage.h"
#include "Units2/interface/NonFiniteValues.h"

namespace tarvesk {

bool MethodReadsCurvatureConstant(std::int32_t methodCode) { return methodCode >= 0 && methodCode <= 5; }

bool MethodReadsForcingLimit(std::int32_t methodCode) { return methodCode == 3; }

std::string NonFiniteInputMessage(const RecordInputs& in) {
  for (int i = 1; i <= kControlPointCount; ++i) {
    // Control point i lies on node 2 (i - 1): the curve is sampled twice a segment.
    if (!IsFinite(in.HostY[i - 1])) return NodeMessage(kCurveNotFinite, 2 * (i - 1));
  }
  if (MethodReadsCurvatureConstant(in.MethodCode) && !IsFinite(in.CurvatureConstant)) return kCurvatureNotFinite;
  if (MethodReadsForcingLimit(in.MethodCode) && !IsFinite(in.ForcingLimit)) return kForcingNotFinite;
  return std::string();
}

}  // namespace tarvesk
