#include "methods/WolfeLineSearch.h"

#include <cmath>

#include "flow/AdjointSolver.h"
#include "flow/FlowSolver.h"
#include "kernels/GridKernels.h"
#include "methods/StepBound.h"

namespace tarvesk {

namespace {

// Working values of one search.
struct WolfeSearch {
  NodeVector d;
  Real phi0, slope0;           // functional and slope at alpha = 0
  Real alphaLo, phiLo, slopeLo;
  Real alpha, phiHi, slopeHi;  // current step; during the zoom the high end
  NodeVector t;                // last trial point
  NodeVector gt;               // gradient of the last evaluated trial
  Real gammaT;                 // its norm
};

// phi' = -<g, d>_T
Real Slope(const NodeVector& g, const NodeVector& d) { return -TrapezoidInner(g, d); }

void WolfeZoom(TaskState& task, WolfeSearch& s, const NodeVector& x) {
  Real alphaJ = 0, phiJ = 0, slopeJ = 0;
  for (int pass = 1; pass <= kZoomPasses; ++pass) {
    alphaJ = InterpolateStep(s.alphaLo, s.alpha, s.slopeLo, s.phiLo, s.phiHi);
    if (alphaJ == 0) {
      task.Message.Set(kWolfeStepZero);
      s.alpha = 0;
      task.StopFlag = 1;
      return;
    }
    for (int i = 1; i <= 11; ++i) s.t[i] = x[i] - alphaJ * s.d[i];
    ProjectRoughness(s.t);
    phiJ = SolveFlow(task, s.t);
    if (task.StopFlag) return;
    AdjointGradient(task, s.t, s.gt, s.gammaT);
    slopeJ = Slope(s.gt, s.d);

    if (SufficientDecreaseFails(phiJ, alphaJ, s.phi0, s.slope0, s.phiLo)) {
      s.alpha = alphaJ, s.phiHi = phiJ, s.slopeHi = slopeJ;
    } else if (CurvatureHolds(slopeJ, task.CurvatureConstant, s.slope0)) {
      s.alpha = alphaJ, s.phiHi = phiJ, s.slopeHi = slopeJ;
      return;
    } else if (slopeJ >= 0) {
      s.alpha = alphaJ, s.phiHi = phiJ, s.slopeHi = slopeJ;
    } else {
      s.alphaLo = alphaJ, s.phiLo = phiJ, s.slopeLo = slopeJ;
    }
  }
  // Ten passes without acceptance: the commit takes the last trial in full.
  s.alpha = alphaJ, s.phiHi = phiJ, s.slopeHi = slopeJ;
}

void Commit(TaskState& task, const WolfeSearch& s, NodeVector& x, NodeVector& g) {
  task.PreviousFunctional = task.Functional;
  task.Functional = s.phiHi;
  task.PreviousGradientNorm = task.GradientNorm;
  task.GradientNorm = s.gammaT;
  for (int i = 1; i <= 11; ++i) {
    task.PreviousGradient[i] = g[i];
    g[i] = s.gt[i];
    x[i] = s.t[i];
  }
}

}  // namespace

void WolfeLineSearch(TaskState& task, NodeVector d, NodeVector& x, NodeVector& g, Real alpha0) {
  task.LineSearchDone = 1;
  WolfeSearch s{};
  s.d = d;
  s.phi0 = task.Functional;
  s.phiLo = s.phi0;
  s.alphaLo = 0;
  s.slope0 = Slope(g, s.d);
  s.slopeLo = s.slope0;
  if (s.slope0 >= 0) {
    task.StepLength = 0;
    return;
  }

  s.alpha = alpha0;
  for (int i = 0; i < kNodeCount; ++i) s.t[i] = x[i] - s.alpha * s.d[i];
  ProjectRoughness(s.t);
  s.phiHi = SolveFlow(task, s.t);
  if (task.StopFlag) return;
  AdjointGradient(task, s.t, s.gt, s.gammaT);
  s.slopeHi = Slope(s.gt, s.d);

  if (SufficientDecreaseFails(s.phiHi, s.alpha, s.phi0, s.slope0, s.phiLo)) {
    WolfeZoom(task, s, x);
  } else if (CurvatureHolds(s.slopeHi, task.CurvatureConstant, s.slope0)) {
    // accepted at alpha0
  } else if (s.slopeHi < 0) {
    // still descending at the longest step tried: taken
  } else {
    WolfeZoom(task, s, x);
  }
  Commit(task, s, x, g);
}

}  // namespace tarvesk
