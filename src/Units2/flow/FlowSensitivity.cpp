#include "Units2/flow/FlowSensitivity.h"

#include <memory>

#include "Units2/flow/DualNumber.h"
#include "Units2/flow/GenericFlowSolver.h"

namespace tarvesk {

namespace {

// The flow of one dual solve: too large for the stack.
struct DualFlow {
  generic::GridArray<RoughnessDual> depth;
  generic::GridArray<RoughnessDual> discharge;
};

}  // namespace

int SolveFlowSensitivity(const FlowState& flow, const NodeVector& n, DepthSensitivity& out) {
  auto dual = std::make_unique<DualFlow>();
  // Level 0 and the boundary discharge do not depend on the roughness that
  // is solved for: constants.
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) {
      dual->depth[j][k] = RoughnessDual(flow.Depth[j][k]);
      dual->discharge[j][k] = RoughnessDual(flow.Discharge[j][k]);
    }
  }
  generic::NodeVector<RoughnessDual> roughness;
  for (int i = 0; i < kNodeCount; ++i) roughness[i] = RoughnessDual::Variable(n[i], i);
  out.levelTime = flow.LevelTime;
  generic::FlowGrid<RoughnessDual> grid{dual->depth, dual->discharge, out.levelTime, flow.TimeStep, nullptr};
  const int failedNode = generic::SolveLevels(grid, roughness);
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) {
      out.depth[j][k] = dual->depth[j][k].value;
      for (int i = 0; i < kNodeCount; ++i) out.derivative[j][k][i] = dual->depth[j][k].tangent[i];
    }
  }
  return failedNode;
}

}  // namespace tarvesk
