// Line search along x - alpha d under the strong Wolfe conditions, with the
// trapezoid inner product for the slopes. It evaluates every trial point
// (projection, flow, adjoint) and commits the accepted one itself.
#pragma once

#include "interface/TaskState.h"

namespace tarvesk {

// Sufficient-decrease constant c1.
constexpr Real kSufficientDecrease = 0.0001L;
// Passes of the zoom phase.
constexpr int kZoomPasses = 10;
constexpr const char* kWolfeStepZero = "Wolfe step is zero.";

// x and g are the driver's Roughness and Gradient; alpha0 the initial step.
void WolfeLineSearch(TaskState& task, NodeVector d, NodeVector& x, NodeVector& g, Real alpha0);

}  // namespace tarvesk
