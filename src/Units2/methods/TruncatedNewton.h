// Truncated Newton direction of method 3: conjugate gradients on H z = -g
// with every Hessian product replaced by a forward difference of gradients,
// (g(x + h p) - g(x)) / h.
//
// Source: R. S. Dembo and T. Steihaug, Truncated-Newton algorithms for
// large-scale unconstrained optimization, Math. Programming 26 (1983)
// 190-212; the inner loop as Nocedal and Wright, Numerical Optimization (2nd
// ed.), Algorithm 7.1 (line search Newton-CG), with the forward-difference
// Hessian products of their section 7.1 and the forcing term
// min(eta, sqrt|g|) |g| with eta the host's ForcingLimit (0.5 in the book).
// Here the loop compares rr^2 = |r|_T^4 with it, where the book compares
// |r|, and it ends also after kMaxNewtonCgSteps steps.
//
// Symbols and their names here:
//   x_k, g_k, |g_k|      task.base: Roughness, Gradient, GradientNorm
//   z_j, z_{j-1}         d, zPrevious
//   r_j, d_j (book)      r, p
//   B_k d_j              Hp
//   alpha_j, beta_{j+1}  a, beta
//   eps_k                forcing
//   j                    task.newton.NewtonCgSteps
#pragma once

#include "Units2/interface/TaskState.h"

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
