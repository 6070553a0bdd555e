// The two line searches of the system, along x - alpha d under the strong
// Wolfe conditions: WolfeLineSearch (methods 0, 1, 3, 4, 5, 6) and
// ScaledLineSearch (method 2). Both check that d and the initial step are
// finite, run the one search below, SearchLine, with its one zoom phase and
// the task's evaluator, and hand what it found to ApplySearch, which alone
// commits to the task. SearchLine sees the task only through the
// evaluator, so that it runs as well on a function of a test's own. The
// two searches differ in three points only, each named where the two are
// defined:
//   - the slope of a point along d (TrapezoidSlope against ScaledSlope), and
//     at alpha = 0 the scaled search's slope of ScaledGradient;
//   - the nodes the commit writes (CommitRules::nodes);
//   - whether the commit keeps the trial's gradient norm
//     (CommitRules::gradientNorm);
// and method 2 keeps its ScaledGradient at the commit.
//
// The search follows the bracketing line search of Nocedal and Wright,
// Numerical Optimization (2nd ed., 2006), Algorithms 3.5 and 3.6, with these
// changes: one trial at alpha0 and no extrapolation beyond it (a trial that
// still descends with sufficient decrease is taken), at most 10 zoom passes
// with the safeguarded quadratic InterpolateStep, and bracket ends that are
// never swapped.
//
// Symbols of the algorithm and their names here:
//   alpha_0                      alpha0, the initial step (StepBound)
//   phi(0), phi'(0)              start.phi0, start.slope0
//   alpha_lo, phi_lo, phi'_lo    alphaLo, phiLo, slopeLo
//   alpha_hi, phi_hi, phi'_hi    alphaHi, phiHi, slopeHi
//   alpha_j                      alpha, the step of the current trial
//   x_j = x - alpha_j d, phi_j   trial.Roughness, trial.Functional of the result
//   g_j                          trial.Gradient (and trial.GradientNorm)
//   c1, c2                       kSufficientDecrease, c2 (CurvatureConstant)
//   phi and its gradient         the Evaluator that SearchLine is given
#pragma once

#include <cmath>

#include "Units2/flow/Evaluator.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk {

// Nodes first..last of a NodeVector.
struct NodeRange {
  int first, last;
};
inline constexpr NodeRange kEveryNode{0, kLastNode};
inline constexpr NodeRange kInteriorNodes{1, kLastNode - 1};

// Sufficient-decrease constant c1 of both searches.
constexpr Real kSufficientDecrease = 0.0001L;
// Passes of the zoom phase: with the first trial, at most 11 evaluations.
constexpr int kZoomPasses = 10;
constexpr const char* kWolfeStepZero = "Wolfe step is zero.";

// The tests of a trial at step alpha with functional phi and slope phi'.
// Sufficient decrease fails: phi > phi0 + c1 alpha phi'0, or phi >= phi_lo.
inline bool SufficientDecreaseFails(Real phi, Real alpha, Real phi0, Real slope0, Real phiLo) {
  return phi > phi0 + kSufficientDecrease * alpha * slope0 || phi >= phiLo;
}
// Strong curvature condition: |phi'| <= -c2 phi'0.
inline bool CurvatureHolds(Real slope, Real c2, Real slope0) { return std::fabs(slope) <= -c2 * slope0; }

// The slope phi' of a point along d, formed from the point's gradient.
using SlopeRule = Real (*)(const NodeVector& gradient, const NodeVector& d);
// WolfeLineSearch: phi' = -<g, d>_T.
Real TrapezoidSlope(const NodeVector& gradient, const NodeVector& d);
// ScaledLineSearch: phi' = -sum_{i=1..11} (1666.66667 g_i) d_i, the gradient scaled
// at all 13 nodes first, then summed without weights.
Real ScaledSlope(const NodeVector& gradient, const NodeVector& d);

// Where a search starts: the iterate x, its functional and its slope along d.
struct SearchStart {
  NodeVector x;
  Real phi0;
  Real slope0;
};

// How a search ended.
enum class SearchEnd {
  NotDescent,        // phi'0 >= 0: no trial; nothing to commit
  FirstTrialFailed,  // the flow solver failed at the first trial; nothing to commit
  FirstTrialTaken,   // the first trial passed (curvature met, or still descending)
  ZoomEnded,         // the zoom accepted a trial, or used its 10 passes
  ZoomStepZero,      // the zoom proposed a step of exactly 0: "Wolfe step is zero."
  ZoomStopped,       // the stop flag was set at a zoom trial's flow solve: the flow
                     // failed there, or the previous trial's gradient vanished
  NotFinite,         // a trial's functional or gradient is not finite: the task
                     // is stopped, nothing to commit
};

// What a search found: the working values as they stand at its end.
struct SearchResult {
  SearchEnd end = SearchEnd::NotDescent;
  // The last trial as its evaluation left it: Roughness t, the last trial
  // point (after ZoomStopped, the one that stopped); Gradient g_t and
  // GradientNorm gamma_t, those of the last trial whose gradient was
  // evaluated; Functional, the last trial's.
  Evaluation trial;
  Real functional = 0;  // phi_hi: functional of the latest trial made the high end
  int trials = 0;       // trial points evaluated (flow solves): 0 to 1 + kZoomPasses
};

// Runs the search from start along d with initial step alpha0 and curvature
// constant c2, taking slopes by the given rule. Every trial is x - alpha d
// at all 13 nodes, projected, then evaluated by evaluate: its only effects
// are those of the evaluations (for the task's evaluator, its flow state,
// and StopFlag and MessageText when the flow fails or a gradient vanishes).
// d and alpha0 must be finite (SearchInputsFinite).
SearchResult SearchLine(Evaluator& evaluate, const SearchStart& start, const NodeVector& d, Real alpha0, Real c2,
                        SlopeRule slope);

// A direction or initial step that is not finite would make every trial
// NaN, which the flow solver then reports as a negative depth: false, and
// the task stopped with a message that says which, when d (at an interior
// node) or alpha0 is not finite.
bool SearchInputsFinite(TaskState& task, const NodeVector& d, Real alpha0);

// What a commit writes besides the functional: the two differences between
// the commits of the two searches.
struct CommitRules {
  // Nodes of current.Roughness and current.Gradient that take the trial's
  // values: 1..11 for WolfeLineSearch (the driver's projection sets the end
  // nodes of the roughness after the search, and the gradient is 0 there),
  // 0..12 for ScaledLineSearch.
  NodeRange nodes;
  // WolfeLineSearch stores gamma_t in current.GradientNorm.
  // ScaledLineSearch discards gamma_t, so under method 2 current.GradientNorm
  // stays the norm of the iteration-0 set-up: nothing that method 2 runs
  // reads it.
  bool gradientNorm;
};

// Writes a search's result into the task:
//   NotDescent: StepLength = 0, nothing else;
//   FirstTrialFailed, NotFinite: nothing (the flow or adjoint solver, or the
//     search, has set StopFlag and its message);
//   otherwise the commit: previous = current, then current.Functional =
//     phi_hi; on the rules' nodes current.Gradient = g_t and
//     current.Roughness = t; with the rules' gradientNorm
//     current.GradientNorm = gamma_t; and for ZoomStepZero the message
//     "Wolfe step is zero." with StopFlag.
// Returns true when it committed.
bool ApplySearch(TaskState& task, const SearchResult& result, const CommitRules& rules);

// From the current iterate along d, slopes in the trapezoid inner product,
// trials evaluated by the task's evaluator; commits nodes 1..11 and the
// gradient norm.
void WolfeLineSearch(TaskState& task, const NodeVector& d, Real alpha0);

// Method 2: from the current iterate along d, the slope at 0 that of
// ScaledGradient and the trial slopes ScaledSlope; commits nodes 0..12 but
// no gradient norm, and then PreviousScaledGradient = ScaledGradient.
void ScaledLineSearch(TaskState& task, const NodeVector& d, Real alpha0);

}  // namespace tarvesk
