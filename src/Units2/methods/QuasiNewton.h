// Limited-memory quasi-Newton direction of method 2: the two-loop recursion
// over the stored pairs of roughness steps s and scaled-gradient changes y,
// in the plain sum over nodes 1..11.
//
// Source: D. C. Liu and J. Nocedal, On the limited memory BFGS method for
// large scale optimization, Math. Programming 45 (1989) 503-528; the
// two-loop recursion as in Nocedal and Wright, Numerical Optimization (2nd
// ed.), Algorithm 7.4, with H0 = gamma I from the newest pair (7.20). The
// result is H g itself, not -H g: the line search steps to x - alpha d.
//
// Symbols and their names here:
//   s_i, y_i             row k of StepHistory, GradientChangeHistory (k = 1 the
//                        newest pair; node j in column j + 1)
//   1 / rho_i = y_i.s_i  ys
//   alpha_i              alpha[k]
//   q, then r            d
//   gamma                gamma = y_1.s_1 / y_1.y_1
//   beta                 b
//   m                    M = HistoryDepth; pair k is used once the task has run
//                        k + 1 iterations
#pragma once

#include "Units2/interface/TaskState.h"

namespace tarvesk {

// Method 2 measures gradients scaled by the node spacing.
constexpr Real kGradientScale = kNodeSpacing;

constexpr const char* kCurvatureViolated = "Error! The curvature condition has been violated.";

// Shifts the history, stores the newest pair in row 1 and writes
// d ~ H gs on nodes 1..11. A used pair with y.s = 0 stops the task.
void QuasiNewtonUpdate(TaskState& task, NodeVector gs, NodeVector gsPrevious, NodeVector& d);

}  // namespace tarvesk
