/*
 * Tries the projected point x - alpha0 d first and keeps it when the functional has dropped enough
 * and the slope there is either small or still negative. Otherwise a zoom narrows the bracket that
 * starts as 0 to alpha0, at the cost of a flow and an adjoint solve per trial. The commit pairs
 * the functional of the bracket's high end with the last trial point and its gradient, so an
 * accepted trial must be stored as the high end.
 */
#include "methods/ScaledLineSearch.h"

#include <cmath>

#include "flow/AdjointSolver.h"
#include "flow/FlowSolver.h"
#include "kernels/GridKernels.h"
#include "methods/QuasiNewton.h"
#include "methods/StepBound.h"
#include "methods/WolfeLineSearch.h"

namespace tarvesk {

namespace {

struct ScaledSearch {
  NodeVector d;
  Real phi0, slope0;
  Real alphaLo, phiLo, slopeLo;
  Real alphaHi, phiHi, slopeHi;
  Real alpha;
  NodeVector t;   // last trial point
  NodeVector gt;  // gradient of the last evaluated trial
};

// phi' = -sum_{i=1..11} (1666.66667 v_i) d_i: v scaled at all 13 nodes first.
Real ScaledSlope(const NodeVector& v, const NodeVector& d) {
  NodeVector scaled;
  for (int i = 0; i < kNodeCount; ++i) scaled[i] = kGradientScale * v[i];
  return -InteriorDot(scaled, d);
}

// Evaluates the trial x - alpha d; false when the flow solver failed.
bool EvaluateTrial(TaskState& task, ScaledSearch& s, const NodeVector& x, Real& phi, Real& slope) {
  for (int i = 0; i < kNodeCount; ++i) s.t[i] = x[i] - s.alpha * s.d[i];
  ProjectRoughness(s.t);
  phi = SolveFlow(task, s.t);
  if (task.StopFlag) return false;
  Real discardedNorm = 0;
  AdjointGradient(task, s.t, s.gt, discardedNorm);
  slope = ScaledSlope(s.gt, s.d);
  return true;
}

void ScaledZoom(TaskState& task, ScaledSearch& s, const NodeVector& x) {
  Real phi = 0, slope = 0;
  for (int pass = 1; pass <= kZoomPasses; ++pass) {
    // With ends 0 and 1, slopeLo = -1 and phiLo = phiHi = 1, the parabola has curvature term 1 and
    // its minimum at 0.5.
    s.alpha = InterpolateStep(s.alphaLo, s.alphaHi, s.slopeLo, s.phiLo, s.phiHi);
    // Interpolation lands strictly inside a bracket of positive width, so 0 means that both ends
    // are 0, as after alpha0 = 0.
    if (s.alpha == 0) {
      task.Message.Set(kWolfeStepZero);
      s.alpha = 0;
      task.StopFlag = 1;
      return;
    }
    if (!EvaluateTrial(task, s, x, phi, slope)) return;

    if (SufficientDecreaseFails(phi, s.alpha, s.phi0, s.slope0, s.phiLo)) {
      s.alphaHi = s.alpha, s.phiHi = phi, s.slopeHi = slope;
    } else if (CurvatureHolds(slope, task.CurvatureConstant, s.slope0)) {
      s.alphaHi = s.alpha, s.phiHi = phi, s.slopeHi = slope;
      return;
    } else if (slope >= 0) {
      s.alphaHi = s.alpha, s.phiHi = phi, s.slopeHi = slope;
    } else {
      s.alphaLo = s.alpha, s.phiLo = phi, s.slopeLo = slope;
    }
  }
  // The last pass may have stored its trial as the low end; copying it here keeps phiHi in step
  // with t and gt.
  s.alphaHi = s.alpha, s.phiHi = phi, s.slopeHi = slope;
}

// Leaves task.GradientNorm alone, since the trials discard their norm.
void Commit(TaskState& task, const ScaledSearch& s, NodeVector& x, NodeVector& g) {
  task.PreviousFunctional = task.Functional;
  task.Functional = s.phiHi;
  for (int i = 0; i < kNodeCount; ++i) {
    task.PreviousGradient[i] = g[i];
    g[i] = s.gt[i];
    x[i] = s.t[i];
  }
  task.PreviousScaledGradient = task.ScaledGradient;
}

}  // namespace

void ScaledLineSearch(TaskState& task, NodeVector d, NodeVector& x, NodeVector& g, Real alpha0) {
  task.LineSearchDone = 1;
  ScaledSearch s{};
  s.d = d;
  s.phi0 = task.Functional;
  s.alphaLo = 0;
  s.phiLo = s.phi0;
  // ScaledGradient must already belong to x, because the starting slope comes from it and not from
  // g.
  s.slope0 = -InteriorDot(task.ScaledGradient, s.d);
  s.slopeLo = s.slope0;
  if (s.slope0 >= 0) {
    task.StepLength = 0;
    return;
  }

  s.alpha = alpha0;
  Real phi = 0, slope = 0;
  if (!EvaluateTrial(task, s, x, phi, slope)) return;
  s.alphaHi = s.alpha, s.phiHi = phi, s.slopeHi = slope;

  if (SufficientDecreaseFails(phi, s.alpha, s.phi0, s.slope0, s.phiLo)) {
    ScaledZoom(task, s, x);
  } else if (CurvatureHolds(slope, task.CurvatureConstant, s.slope0)) {
    // accepted at alpha0
  } else if (slope < 0) {
    // still descending at the longest step tried: taken
  } else {
    ScaledZoom(task, s, x);
  }
  Commit(task, s, x, g);
}

}  // namespace tarvesk
