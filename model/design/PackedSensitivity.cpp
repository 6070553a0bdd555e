/*
 * Computes depths and their derivatives by the node roughnesses in one forward solve, by running
 * the generic flow solver on dual numbers. Both entry points share the template Solve and differ
 * only in the dual type; the flow passed in supplies the starting values and is not changed.
 */
#include "PackedSensitivity.h"

#include <memory>

#include "Units2/flow/GenericFlowSolver.h"
#include "Units2/flow/PackedDual.h"

namespace tarvesk::design {

namespace {

template <typename D>
int Solve(const FlowState& flow, const NodeVector& n, DepthSensitivity& out) {
  // The flow of one solve: too large for the stack.
  struct Flow {
    generic::GridArray<D> depth;
    generic::GridArray<D> discharge;
  };
  auto dual = std::make_unique<Flow>();
  // Level 0 and the boundary discharge do not depend on the roughness: constants.
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) {
      dual->depth[j][k] = D(flow.Depth[j][k]);
      dual->discharge[j][k] = D(flow.Discharge[j][k]);
    }
  }
  generic::NodeVector<D> roughness;
  // Each roughness is seeded as its own independent variable, so tangent i of every depth ends up
  // as its derivative by node i.
  for (int i = 0; i < kNodeCount; ++i) roughness[i] = D::Variable(n[i], i);
  out.levelTime = flow.LevelTime;
  generic::FlowGrid<D> grid{dual->depth, dual->discharge, out.levelTime, flow.TimeStep, nullptr};
  const int failedNode = generic::SolveLevels(grid, roughness);
  // The copy also runs after a failed solve, so callers must check the returned node before using
  // out.
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) {
      out.depth[j][k] = dual->depth[j][k].value;
      for (int i = 0; i < kNodeCount; ++i) out.derivative[j][k][i] = dual->depth[j][k].Derivative(i);
    }
  }
  return failedNode;
}

}  // namespace

int SolveFlowJacobian(const FlowState& flow, const NodeVector& n, DepthSensitivity& out) {
  return Solve<JacobianDual>(flow, n, out);
}

int SolveFlowJacobianExtended(const FlowState& flow, const NodeVector& n, DepthSensitivity& out) {
  return Solve<ExtendedJacobianDual>(flow, n, out);
}

}  // namespace tarvesk::design
