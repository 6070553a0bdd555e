/*
 * Finds a step along x - alpha d and writes the point it reaches into the task. Each entry
 * function checks its inputs, copies the start point, lets SearchLine evaluate trials into a
 * separate result, and hands that result to ApplySearch. SearchLine tries alpha0 first and calls
 * Zoom when that trial overshoots. The high end of the bracket doubles as the output: its
 * functional is the one committed.
 */
#include "Units2/methods/LineSearch.h"

#include "Units2/flow/DepthMessage.h"
#include "Units2/interface/NonFiniteValues.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/QuasiNewton.h"
#include "Units2/methods/StepBound.h"

namespace tarvesk {

namespace {

// The working values of one search.
struct Bracket {
  // Starts at step 0 with the values of the start point. It moves only to a trial that passes
  // sufficient decrease, fails curvature and still has a negative slope.
  Real alphaLo, phiLo, slopeLo;  // low end
  Real alphaHi, phiHi, slopeHi;  // high end: the first trial, then the zoom's
};

// One trial x - alpha d: all 13 nodes (the projection then sets nodes 0 and
// 12 from 1 and 11), projected and evaluated into r.trial, with its
// functional phi and, when it was evaluated in full, its slope.
EvaluationEnd EvaluateTrial(Evaluator& evaluate, const SearchStart& start, const NodeVector& d, Real alpha,
                            SlopeRule slope, SearchResult& r, Real& phi, Real& phiSlope) {
  for (int i = 0; i < kNodeCount; ++i) r.trial.Roughness[i] = start.x[i] - alpha * d[i];
  ProjectRoughness(r.trial.Roughness);
  // Counted before the evaluation, so a trial that fails is included.
  ++r.trials;
  const EvaluationEnd end = evaluate.Evaluate(r.trial);
  phi = r.trial.Functional;
  // The slope needs a fresh gradient. After any other end phiSlope keeps its former value, and
  // callers leave before using it.
  if (end == EvaluationEnd::Evaluated) phiSlope = slope(r.trial.Gradient, d);
  return end;
}

// The zoom phase: at most kZoomPasses proposals inside the bracket.
SearchEnd Zoom(Evaluator& evaluate, const SearchStart& start, const NodeVector& d, Real c2, SlopeRule slope, Bracket& b,
               SearchResult& r) {
  Real alpha = 0, phi = 0, phiSlope = 0;
  for (int pass = 1; pass <= kZoomPasses; ++pass) {
    // The slope at the high end takes no part in the proposal.
    alpha = InterpolateStep(b.alphaLo, b.alphaHi, b.slopeLo, b.phiLo, b.phiHi);
    // Leaves before evaluating, so r.trial still holds the previous trial, which ApplySearch then
    // commits along with the failure message.
    if (alpha == 0) return SearchEnd::ZoomStepZero;
    switch (EvaluateTrial(evaluate, start, d, alpha, slope, r, phi, phiSlope)) {
      case EvaluationEnd::Evaluated:
        break;
      case EvaluationEnd::Stopped:
        // The bracket is not updated here: the functional returned is that of the earlier high
        // end, while r.trial already holds the point that stopped.
        return SearchEnd::ZoomStopped;
      case EvaluationEnd::NotFinite:
        return SearchEnd::NotFinite;
    }

    // Tested before curvature, so a flat but too high point is not accepted. With phi0 = 1, slope0
    // = -2 and alpha = 0.5 the limit is 0.9999, and phi must also lie below phiLo.
    if (SufficientDecreaseFails(phi, alpha, start.phi0, start.slope0, b.phiLo)) {
      b.alphaHi = alpha, b.phiHi = phi, b.slopeHi = phiSlope;
    } else if (CurvatureHolds(phiSlope, c2, start.slope0)) {
      // The accepted trial goes into the high end because SearchLine takes the result from phiHi.
      b.alphaHi = alpha, b.phiHi = phi, b.slopeHi = phiSlope;
      return SearchEnd::ZoomEnded;  // accepted
    } else if (phiSlope >= 0) {
      // The functional no longer falls at this trial, so it bounds the bracket from above even
      // though its value is below phiLo.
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

// The minus sign comes from stepping along x - alpha d: a direction with a positive inner product
// with the gradient descends.
Real TrapezoidSlope(const NodeVector& gradient, const NodeVector& d) { return -TrapezoidInner(gradient, d); }

Real ScaledSlope(const NodeVector& gradient, const NodeVector& d) {
  NodeVector scaled;
  for (int i = 0; i < kNodeCount; ++i) scaled[i] = kGradientScale * gradient[i];
  return -InteriorDot(scaled, d);
}

bool SearchInputsFinite(TaskState& task, const NodeVector& d, Real alpha0) {
  // A result of 0 means that no bad node was found. The direction is checked before alpha0, so it
  // is the one named when both are bad.
  if (const int node = FirstNonFiniteNode(d); node != 0) {
    FailNotFinite(task, NodeMessage(kDirectionNotFinite, node));
    return false;
  }
  if (!IsFinite(alpha0)) {
    FailNotFinite(task, kStepBoundNotFinite);
    return false;
  }
  return true;
}

SearchResult SearchLine(Evaluator& evaluate, const SearchStart& start, const NodeVector& d, Real alpha0, Real c2,
                        SlopeRule slope) {
  SearchResult r;
  // A slope of exactly 0 counts as no descent. The later tests need slope0 < 0: with c2 = 0.1 and
  // slope0 = -2, curvature accepts slopes from -0.2 to 0.2.
  if (start.slope0 >= 0) {
    r.end = SearchEnd::NotDescent;
    return r;
  }
  // The zeros for phiHi and slopeHi are placeholders that the first trial fills.
  Bracket b{0, start.phi0, start.slope0, alpha0, 0, 0};
  switch (EvaluateTrial(evaluate, start, d, alpha0, slope, r, b.phiHi, b.slopeHi)) {
    case EvaluationEnd::Evaluated:
      break;
    case EvaluationEnd::Stopped:
      r.end = SearchEnd::FirstTrialFailed;
      return r;
    case EvaluationEnd::NotFinite:
      r.end = SearchEnd::NotFinite;
      return r;
  }

  // phiLo is still phi0 here, so the first trial must at least lower the functional.
  if (SufficientDecreaseFails(b.phiHi, alpha0, start.phi0, start.slope0, b.phiLo)) {
    r.end = Zoom(evaluate, start, d, c2, slope, b, r);
  } else if (CurvatureHolds(b.slopeHi, c2, start.slope0)) {
    r.end = SearchEnd::FirstTrialTaken;
  } else if (b.slopeHi < 0) {
    // Still descending at alpha0, the longest step the search tries: taken.
    r.end = SearchEnd::FirstTrialTaken;
  } else {
    // The functional fell but rises too steeply at alpha0, so a minimum was passed between 0 and
    // alpha0.
    r.end = Zoom(evaluate, start, d, c2, slope, b, r);
  }
  // Read after Zoom, which changes the bracket by reference. The early returns above leave the
  // functional at 0, and ApplySearch does not commit those ends.
  r.functional = b.phiHi;
  return r;
}

bool ApplySearch(TaskState& task, const SearchResult& r, const CommitRules& rules) {
  switch (r.end) {
    case SearchEnd::NotDescent:
      // TruncatedNewtonStep reads this 0 after its search as the sign that the direction did not
      // descend.
      task.StepLength = 0;
      return false;
    case SearchEnd::FirstTrialFailed:
    case SearchEnd::NotFinite:
      return false;
    case SearchEnd::ZoomStepZero:
      // The task is marked as failed, but the break still leads to the commit below.
      FailTask(task, kWolfeStepZero);
      break;
    case SearchEnd::FirstTrialTaken:
    case SearchEnd::ZoomEnded:
    case SearchEnd::ZoomStopped:
      break;
  }
  // Must precede the writes through x, which refers to task.current. The conjugate direction later
  // takes its gradient difference from task.previous.
  task.previous = task.current;
  Evaluation& x = task.current;
  x.Functional = r.functional;
  if (rules.gradientNorm) x.GradientNorm = r.trial.GradientNorm;
  for (int i = rules.nodes.first; i <= rules.nodes.last; ++i) {
    x.Gradient[i] = r.trial.Gradient[i];
    x.Roughness[i] = r.trial.Roughness[i];
  }
  return true;
}

void WolfeLineSearch(TaskState& task, const NodeVector& d, Real alpha0) {
  if (!SearchInputsFinite(task, d, alpha0)) return;
  const Evaluation& x = task.current;
  // The start holds its own copy of the roughness, so every trial is measured from the same point.
  const SearchStart start{x.Roughness, x.Functional, TrapezoidSlope(x.Gradient, d)};
  TaskEvaluator evaluate(task);
  const SearchResult r = SearchLine(evaluate, start, d, alpha0, task.CurvatureConstant, TrapezoidSlope);
  ApplySearch(task, r, CommitRules{kInteriorNodes, true});
}

void ScaledLineSearch(TaskState& task, const NodeVector& d, Real alpha0) {
  if (!SearchInputsFinite(task, d, alpha0)) return;
  const Evaluation& x = task.current;
  // ScaledGradient must already belong to the current iterate; QuasiNewtonStep fills it before
  // calling.
  const SearchStart start{x.Roughness, x.Functional, -InteriorDot(task.ScaledGradient, d)};
  TaskEvaluator evaluate(task);
  const SearchResult r = SearchLine(evaluate, start, d, alpha0, task.CurvatureConstant, ScaledSlope);
  // Kept only on a commit, so that PreviousScaledGradient and task.previous describe the same
  // iterate.
  if (ApplySearch(task, r, CommitRules{kEveryNode, false})) task.PreviousScaledGradient = task.ScaledGradient;
}

}  // namespace tarvesk
