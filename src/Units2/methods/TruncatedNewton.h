// Truncated Newton direction of method 3: conjugate gradients on H z = -g
// with every Hessian product replaced by a forward difference of gradients,
// (g(x + h p) - g(x)) / h.
#pragma once

#include "interface/TaskState.h"

namespace tarvesk {

// Completed conjugate-gradient steps after which the inner loop ends as if
// its stopping test had passed: the number of free nodes, within which exact
// arithmetic would end it. With finite-difference products the Hessian is
// not symmetric and the residual may otherwise never reach the threshold.
constexpr std::int32_t kMaxNewtonCgSteps = 11;

// The message of a Newton direction along which the functional does not descend.
constexpr const char* kNewtonDirectionNotDescent =
    "Error! The truncated Newton direction is not a descent direction.";

// Writes d ~ H^-1 g (all 13 nodes) and its trapezoid norm; StepLength 0 for
// a zero direction. Restores the iterate on every ordinary exit.
void NewtonCgDirection(TaskState& task, NodeVector& d, Real& dnorm);

}  // namespace tarvesk
