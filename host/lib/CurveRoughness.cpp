/*
 * Runs the conversion and interpolation of the seven host values in a scratch task state of its
 * own, so a task in progress elsewhere keeps its state.
 */
#include "CurveRoughness.h"

#include <array>
#include <memory>

#include "Units2/interface/ControlCurve.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk::host {

NodeVector RoughnessAtNodes(const HostCurve& curve) {
  auto scratch = std::make_unique<TaskState>();
  std::array<Real64, kControlPointCount> hostY{};
  for (int i = 0; i < kControlPoints; ++i) hostY[i] = curve[i];
  ConvertHostCurve(*scratch, hostY);
  InterpolateControlCurve(*scratch, kControlPointCount, 2);
  return scratch->current.Roughness;
}

}  // namespace tarvesk::host
