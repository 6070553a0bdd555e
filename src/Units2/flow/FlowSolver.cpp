#include "Units2/flow/FlowSolver.h"

#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/DepthMessage.h"
#include "Units2/flow/Hydraulics.h"
#include "Units2/interface/NonFiniteValues.h"

namespace tarvesk {

using namespace channel;

namespace {

[[gnu::cold]] [[gnu::noinline]] void FailOnDepth(TaskState& task, int node) {
  FailTask(task, NegativeDepthMessage(node).c_str());
}

// Trapezoidal rule in time of the squared misfit e(k) = depth[k] - observed[k].
Real EndMisfit(const FlowState& flow, const Real* depth, const LevelArray& observed) {
  const Real dt = flow.TimeStep;
  const Real last = depth[kLastLevel] - observed[kLastLevel];
  const Real first = depth[0] - observed[0];
  Real sum = (last * last + first * first) * 0.5L * dt;
  for (int k = 1; k <= 20; ++k) {
    const Real e = depth[k] - observed[k];
    sum = sum + e * e * (flow.LevelTime[k + 1] - flow.LevelTime[k]);
  }
  return sum;
}

}  // namespace

Real SpacingSquared() {
  static const Real value = PowerAbs(kSpacing, 2);
  return value;
}

void PrepareRoughnessParabolas(FootInterpolation& parabolas, const NodeVector& n) {
  generic::PrepareRoughnessParabolas(parabolas, n);
}

void PrepareLevelParabolas(FootInterpolation& parabolas, const FlowState& flow, int k) {
  generic::PrepareLevelParabolas(parabolas, flow.Discharge, flow.Depth, k);
}

void LevelParabolasOfSolve(FootInterpolation& parabolas, const FlowState& flow, int k) {
  if (flow.SolvedParabolasValid && k < kLastLevel) {
    parabolas.level = flow.SolvedParabolas[k];
  } else {
    PrepareLevelParabolas(parabolas, flow, k);
  }
}

FootValues InterpolateAtFoot(const FlowState& flow, int j, int k, const NodeVector& n, Real x) {
  FootInterpolation parabolas;
  const int c = StencilCentre(j);
  parabolas.roughness[c] = generic::Parabola(n[c - 1], n[c], n[c + 1]);
  parabolas.level.discharge[c] =
      generic::Parabola(flow.Discharge[c - 1][k], flow.Discharge[c][k], flow.Discharge[c + 1][k]);
  parabolas.level.depth[c] = generic::Parabola(flow.Depth[c - 1][k], flow.Depth[c][k], flow.Depth[c + 1][k]);
  return InterpolateAtFoot(parabolas, j, x);
}

Real SolveFlow(TaskState& task, const NodeVector& n) {
  ++task.Evaluations.flowSolves;  // a solve that fails part-way counts as well
  FlowState& f = task.flow;
  f.SolvedParabolasValid = false;
  generic::FlowGrid<Real> grid{f.Depth, f.Discharge, f.LevelTime, f.TimeStep, f.SolvedParabolas};
  const int failedNode = generic::SolveLevels(grid, n);
  if (failedNode != generic::kNoFailedNode) {
    FailOnDepth(task, failedNode);
    return 0;
  }
  f.SolvedParabolasValid = true;
  const Real Ju = EndMisfit(f, f.Depth[0], f.ObservedDepthUpstream);
  const Real Jd = EndMisfit(f, f.Depth[kLastNode], f.ObservedDepthDownstream);
  // An infinite depth passes the depth test, and a huge one overflows its
  // square: the functional is then no number to minimise. Like a failed
  // depth test, the solve stops the task and returns 0.
  if (!IsFinite(Jd + Ju)) {
    FailNotFinite(task, NodeMessage(kMisfitNotFinite, IsFinite(Jd) ? 0 : kLastNode));
    return 0;
  }
  return Jd + Ju;
}

}  // namespace tarvesk
