#include "CurveCheck.h"

#include <cmath>
#include <memory>

#include "flow/ChannelConstants.h"
#include "flow/FlowSolver.h"
#include "flow/Hydraulics.h"
#include "interface/ControlCurve.h"
#include "interface/IterationDriver.h"
#include "interface/TaskState.h"

namespace tarvesk::host::sweep {

namespace {

bool FlowIsSubcritical(const FlowState& flow) {
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) {
      const Real h = flow.Depth[j][k];
      if (!(h > 0)) return false;
      const Real u = flow.Discharge[j][k] / (channel::kWidth * h);
      const Real froude = std::fabs(u) / std::sqrt(channel::kGravity * h);
      if (!(froude < kMaxFroude)) return false;
    }
  }
  return true;
}

}  // namespace

bool CurveIsUsable(const HostCurve& curve) {
  auto task = std::make_unique<TaskState>();
  std::array<Real64, kControlPointCount> hostY{};
  for (int i = 0; i < kControlPoints; ++i) hostY[i] = curve[i];
  ConvertHostCurve(*task, hostY);
  InterpolateControlCurve(*task, kControlPointCount, 2);
  for (int j = 0; j < kNodeCount; ++j) {
    if (!(task->Roughness[j] > 0)) return false;
  }
  const NodeVector reference = task->Roughness;
  FlowSetUp(task->flow, reference);
  SolveFlow(*task, reference);
  if (task->StopFlag != 0 || !FlowIsSubcritical(task->flow)) return false;
  NodeVector guess;
  guess.fill(kInitialRoughness);
  SolveFlow(*task, guess);
  return task->StopFlag == 0 && FlowIsSubcritical(task->flow);
}

}  // namespace tarvesk::host::sweep
