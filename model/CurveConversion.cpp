// The unit's two conversions between the host's control curve and the
// node roughness, outside a task: the interpolation that the first call
// makes of the reference curve, and the control points that every
// write-back reports for the current roughness.

#include <array>
#include <cmath>

#include "Units2/interface/ControlCurve.h"
#include "Units2/interface/TaskState.h"
#include "platform/FloatingPointEnvironment.h"
#include "tarvesk/Model.h"

extern "C" {

int TarveskModelCurveToNodes(const double* curve, size_t curveCount, long double* roughness, size_t count) {
  if (curve == nullptr || roughness == nullptr || curveCount != TARVESK_MODEL_CURVE_POINTS ||
      count != TARVESK_MODEL_NODES) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  std::array<double, tarvesk::kControlPointCount> hostY{};
  for (int i = 0; i < tarvesk::kControlPointCount; ++i) {
    if (!std::isfinite(curve[i])) return TARVESK_MODEL_BAD_ARGUMENT;
    hostY[i] = curve[i];
  }
  tarvesk::platform::TaskFloatingPointEnvironment environment;
  tarvesk::TaskState task;
  tarvesk::ConvertHostCurve(task, hostY);
  tarvesk::InterpolateControlCurve(task, tarvesk::kControlPointCount, 2);
  for (int j = 0; j < tarvesk::kNodeCount; ++j) roughness[j] = task.current.Roughness[j];
  return TARVESK_MODEL_OK;
}

int TarveskModelNodesToCurve(const long double* roughness, size_t count, double* x, double* y, size_t curveCount) {
  if (roughness == nullptr || x == nullptr || y == nullptr || count != TARVESK_MODEL_NODES ||
      curveCount != TARVESK_MODEL_CURVE_POINTS) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  tarvesk::NodeVector n{};
  for (int j = 0; j < tarvesk::kNodeCount; ++j) {
    if (!std::isfinite(roughness[j])) return TARVESK_MODEL_BAD_ARGUMENT;
    n[j] = roughness[j];
  }
  tarvesk::platform::TaskFloatingPointEnvironment environment;
  const auto points = tarvesk::RoughnessToHostCurve(n);
  for (int i = 0; i < tarvesk::kControlPointCount; ++i) {
    x[i] = points[i].X;
    y[i] = points[i].Y;
  }
  return TARVESK_MODEL_OK;
}

}  // extern "C"
