/*
 * Tests a reference curve by running the flow solver on it. The curve is interpolated to roughness
 * at the nodes, the state is set up from that reference, and two solves follow on the same state,
 * reference first and uniform guess second; one failed step rejects the curve.
 */
#include "CurveCheck.h"

#include <cmath>
#include <memory>

#include "CurveRoughness.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/flow/Hydraulics.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk::host::sweep {

namespace {

bool FlowIsSubcritical(const FlowState& flow) {
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) {
      const Real h = flow.Depth[j][k];
      // The negated comparisons here and below make a NaN count as a failure; a zero depth must
      // not reach the division.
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
  const NodeVector reference = RoughnessAtNodes(curve);
  for (int j = 0; j < kNodeCount; ++j) {
    if (!(reference[j] > 0)) return false;
  }
  auto task = std::make_unique<TaskState>();
  FlowSetUp(task->flow, reference);
  SolveFlow(*task, reference);
  if (task->StopFlag != 0 || !FlowIsSubcritical(task->flow)) return false;
  NodeVector guess;
  guess.fill(kInitialRoughness);
  SolveFlow(*task, guess);
  return task->StopFlag == 0 && FlowIsSubcritical(task->flow);
}

}  // namespace tarvesk::host::sweep
