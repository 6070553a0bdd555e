#include "ReverseSensitivity.h"

#include <cstring>

#include "Units2/flow/GenericFlowSolver.h"

namespace tarvesk::design {

// The flow of one recorded solve.
struct RecordedSolve::Grid {
  generic::GridArray<TapeReal> depth;
  generic::GridArray<TapeReal> discharge;
};

RecordedSolve::RecordedSolve() : grid_(std::make_unique<Grid>()) {}
RecordedSolve::~RecordedSolve() = default;

int RecordedSolve::Record(const FlowState& flow, const NodeVector& n) {
  tape_.Clear();
  // Level 0 and the boundary discharge do not depend on the roughness that
  // is solved for: constants.
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) {
      grid_->depth[j][k] = TapeReal(flow.Depth[j][k]);
      grid_->discharge[j][k] = TapeReal(flow.Discharge[j][k]);
    }
  }
  generic::NodeVector<TapeReal> roughness;
  for (int i = 0; i < kNodeCount; ++i) {
    roughness[i] = TapeReal::Variable(n[i], tape_);
    roughnessEntry_[i] = roughness[i].entry;
  }
  levelTime_ = flow.LevelTime;
  generic::FlowGrid<TapeReal> grid{grid_->depth, grid_->discharge, levelTime_, flow.TimeStep, nullptr};
  const int failedNode = generic::SolveLevels(grid, roughness);
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) depth_[j][k] = grid_->depth[j][k].value;
  }
  return failedNode;
}

void RecordedSolve::Gradient(const GridArray& seed, NodeVector& gradient) {
  // All zeros: an extended-real 0 in every byte, set at the speed of memory
  // (a loop of 80-bit stores costs several times more).
  adjoint_.resize(tape_.Size());
  std::memset(static_cast<void*>(adjoint_.data()), 0, adjoint_.size() * sizeof(Real));
  // A depth that no roughness moves is a constant (entry 0, the sink).
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) adjoint_[grid_->depth[j][k].entry] += seed[j][k];
  }
  tape_.Reverse(adjoint_);
  for (int i = 0; i < kNodeCount; ++i) gradient[i] = adjoint_[roughnessEntry_[i]];
}

Real ReverseDesignFunctional(RecordedSolve& solve, const ObservationDesign& design, const GridArray& observed,
                             const NodeVector& n, NodeVector& gradient) {
  // The functional and the derivative of its regularisation, with the
  // depths' derivatives taken as 0; then the observations' part by the tape.
  static const Real noDerivative[kNodeCount][kLevelCount][kNodeCount] = {};
  const Real J = DesignFunctional(design, observed, n, solve.Depth(), noDerivative, solve.LevelTime(), gradient);
  GridArray seed{};
  for (int j = 0; j < kNodeCount; ++j) {
    if (!design.gauges[j]) continue;
    for (int k = 0; k < kLevelCount; ++k) {
      if (!design.levels[k]) continue;
      const Real tw = TimeWeight(solve.LevelTime(), k) * design.weight[j][k];
      seed[j][k] = 2 * tw * (solve.Depth()[j][k] - observed[j][k]);
    }
  }
  NodeVector byDepth{};
  solve.Gradient(seed, byDepth);
  for (int i = 0; i < kNodeCount; ++i) gradient[i] += byDepth[i];
  return J;
}

}  // namespace tarvesk::design
