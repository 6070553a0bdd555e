// Line search along x - alpha d under the strong Wolfe conditions, with the
// trapezoid inner product for the slopes. It evaluates every trial point
// (projection, flow, adjoint) and commits the accepted one itself.
#pragma once

#include <cmath>

#include "interface/TaskState.h"

namespace tarvesk {

// Sufficient-decrease constant c1.
constexpr Real kSufficientDecrease = 0.0001L;
// Passes of the zoom phase.
constexpr int kZoomPasses = 10;
constexpr const char* kWolfeStepZero = "Wolfe step is zero.";

// The tests of a trial at step alpha with functional phi and slope phi',
// shared by both line searches.
// Sufficient decrease fails: phi > phi0 + c1 alpha phi'0, or phi >= phi_lo.
inline bool SufficientDecreaseFails(Real phi, Real alpha, Real phi0, Real slope0, Real phiLo) {
  return phi > phi0 + kSufficientDecrease * alpha * slope0 || phi >= phiLo;
}
// Strong curvature condition: |phi'| <= -c2 phi'0.
inline bool CurvatureHolds(Real slope, Real c2, Real slope0) { return std::fabs(slope) <= -c2 * slope0; }

// x and g are the driver's Roughness and Gradient; alpha0 the initial step.
void WolfeLineSearch(TaskState& task, NodeVector d, NodeVector& x, NodeVector& g, Real alpha0);

}  // namespace tarvesk
