#include "Units2/methods/LineSearch.h"

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/DepthMessage.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/interface/NonFiniteValues.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/QuasiNewton.h"
#include "Units2/methods/StepBound.h"

namespace tarvesk {

namespace {

// The working values of one search.
struct Bracket {
  Real alphaLo, phiLo, slopeLo;  // low end
  Real alphaHi, phiHi, slopeHi;  // high end: the first trial, then the zoom's
};

// One trial x - alpha d: all 13 nodes (the projection then sets nodes 0 and
// 12 from 1 and 11), projected, its functional and, unless the stop flag is
// then set, its gradient and slope. False when the stop flag is set after
// the flow solve, or when the trial's gradient is not finite; r.point is the
// trial either way.
bool EvaluateTrial(TaskState& task, const SearchStart& start, const NodeVector& d, Real alpha, SlopeRule slope,
                   SearchResult& r, Real& phi, Real& phiSlope) {
  for (int i = 0; i < kNodeCount; ++i) r.point[i] = start.x[i] - alpha * d[i];
  ProjectRoughness(r.point);
  ++r.trials;
  phi = SolveFlow(task, r.point);
  if (task.StopFlag) return false;
  AdjointGradient(task, r.point, r.gradient, r.gradientNorm);
  if (task.NonFiniteStop) return false;
  phiSlope = slope(r.gradient, d);
  return true;
}

// The zoom phase: at most kZoomPasses proposals inside the bracket.
SearchEnd Zoom(TaskState& task, const SearchStart& start, const NodeVector& d, Real c2, SlopeRule slope,
               Bracket& b, SearchResult& r) {
  Real alpha = 0, phi = 0, phiSlope = 0;
  for (int pass = 1; pass <= kZoomPasses; ++pass) {
    // The slope at the high end takes no part in the proposal.
    alpha = InterpolateStep(b.alphaLo, b.alphaHi, b.slopeLo, b.phiLo, b.phiHi);
    if (alpha == 0) return SearchEnd::ZoomStepZero;
    if (!EvaluateTrial(task, start, d, alpha, slope, r, phi, phiSlope)) {
      return task.NonFiniteStop ? SearchEnd::NotFinite : SearchEnd::ZoomStopped;
    }

    if (SufficientDecreaseFails(phi, alpha, start.phi0, start.slope0, b.phiLo)) {
      b.alphaHi = alpha, b.phiHi = phi, b.slopeHi = phiSlope;
    } else if (CurvatureHolds(phiSlope, c2, start.slope0)) {
      b.alphaHi = alpha, b.phiHi = phi, b.slopeHi = phiSlope;
      return SearchEnd::ZoomEnded;  // accepted
    } else if (phiSlope >= 0) {
      b.alphaHi = alpha, b.phiHi = phi, b.slopeHi = phiSlope;
    } else {
      b.alphaLo = alpha, b.phiLo = phi, b.slopeLo = phiSlope;
    }
  }
  // Ten passes without acceptance: the commit takes the last trial in full,
  // also when that trial became the low end.
  b.alphaHi = alpha, b.phiHi = phi, b.slopeHi = phiSlope;
  return SearchEnd::ZoomEnded;
}

}  // namespace

Real TrapezoidSlope(const NodeVector& gradient, const NodeVector& d) { return -TrapezoidInner(gradient, d); }

Real ScaledSlope(const NodeVector& gradient, const NodeVector& d) {
  NodeVector scaled;
  for (int i = 0; i < kNodeCount; ++i) scaled[i] = kGradientScale * gradient[i];
  return -InteriorDot(scaled, d);
}

SearchResult SearchLine(TaskState& task, const SearchStart& start, const NodeVector& d, Real alpha0, Real c2,
                        SlopeRule slope) {
  SearchResult r;
  // A direction or step that is not finite would make every trial NaN, which
  // the flow solver then reports as a negative depth: the task stops here.
  if (const int node = FirstNonFiniteNode(d); node != 0) {
    FailNotFinite(task, NodeMessage(kDirectionNotFinite, node));
    r.end = SearchEnd::NotFinite;
    return r;
  }
  if (!IsFinite(alpha0)) {
    FailNotFinite(task, kStepBoundNotFinite);
    r.end = SearchEnd::NotFinite;
    return r;
  }
  if (start.slope0 >= 0) {
    r.end = SearchEnd::NotDescent;
    return r;
  }
  Bracket b{0, start.phi0, start.slope0, alpha0, 0, 0};
  if (!EvaluateTrial(task, start, d, alpha0, slope, r, b.phiHi, b.slopeHi)) {
    r.end = task.NonFiniteStop ? SearchEnd::NotFinite : SearchEnd::FirstTrialFailed;
    return r;
  }

  if (SufficientDecreaseFails(b.phiHi, alpha0, start.phi0, start.slope0, b.phiLo)) {
    r.end = Zoom(task, start, d, c2, slope, b, r);
  } else if (CurvatureHolds(b.slopeHi, c2, start.slope0)) {
    r.end = SearchEnd::FirstTrialTaken;
  } else if (b.slopeHi < 0) {
    // Still descending at alpha0, the longest step the search tries: taken.
    r.end = SearchEnd::FirstTrialTaken;
  } else {
    r.end = Zoom(task, start, d, c2, slope, b, r);
  }
  r.functional = b.phiHi;
  return r;
}

bool ApplySearch(TaskState& task, const SearchResult& r, const CommitRules& rules) {
  switch (r.end) {
    case SearchEnd::NotDescent:
      task.StepLength = 0;
      return false;
    case SearchEnd::FirstTrialFailed:
    case SearchEnd::NotFinite:
      return false;
    case SearchEnd::ZoomStepZero:
      FailTask(task, kWolfeStepZero);
      break;
    case SearchEnd::FirstTrialTaken:
    case SearchEnd::ZoomEnded:
    case SearchEnd::ZoomStopped:
      break;
  }
  KeepPreviousEvaluation(task, rules.nodes, rules.gradientNorm);
  task.Functional = r.functional;
  if (rules.gradientNorm) task.GradientNorm = r.gradientNorm;
  for (int i = rules.nodes.first; i <= rules.nodes.last; ++i) {
    task.Gradient[i] = r.gradient[i];
    task.Roughness[i] = r.point[i];
  }
  return true;
}

void WolfeLineSearch(TaskState& task, const NodeVector& d, Real alpha0) {
  const SearchStart start{task.Roughness, task.Functional, TrapezoidSlope(task.Gradient, d)};
  const SearchResult r = SearchLine(task, start, d, alpha0, task.CurvatureConstant, TrapezoidSlope);
  ApplySearch(task, r, CommitRules{kInteriorNodes, true});
}

void ScaledLineSearch(TaskState& task, const NodeVector& d, Real alpha0) {
  const SearchStart start{task.Roughness, task.Functional, -InteriorDot(task.ScaledGradient, d)};
  const SearchResult r = SearchLine(task, start, d, alpha0, task.CurvatureConstant, ScaledSlope);
  if (ApplySearch(task, r, CommitRules{kEveryNode, false})) KeepPreviousScaledGradient(task);
}

}  // namespace tarvesk
