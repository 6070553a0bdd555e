// A Gauss-Newton / Levenberg-Marquardt solve of a design's residuals over
// the 13 node roughnesses, in extended reals, on the exact Jacobian.
//
// Source: K. Levenberg, A method for the solution of certain non-linear
// problems in least squares, Quart. Appl. Math. 2 (1944) 164-168, and
// D. W. Marquardt, An algorithm for least-squares estimation of nonlinear
// parameters, J. SIAM 11 (1963) 431-441, with Marquardt's scaling by the
// diagonal of J^T J, and the damping rule of H. B. Nielsen (Damping
// parameter in Marquardt's method, IMM-REP-1999-05, DTU), as in Madsen,
// Nielsen and Tingleff, Methods for non-linear least squares problems
// (2004), Algorithm 3.16. Each iteration solves
//   (J^T J + mu diag(J^T J)) delta = -J^T r
// by Cholesky, clips n + delta into the roughness bounds [0, 0.1] and takes
// it when the sum of squares falls, mu times max(1/3, 1 - (2 rho - 1)^3)
// with rho the actual over the predicted fall; else mu times nu, nu doubled,
// from the same point. mu -> 0 is the Gauss-Newton step.
//
// Symbols and their names here:
//   r, J, J^T J, J^T r   Residuals::values, ::jacobian, normal, rhs
//   delta, mu, nu        step, damping, growth
//   rho                  ratio
//   S = |r|^2            cost
#pragma once

#include <string>
#include <vector>

#include "DesignedProblem.h"
#include "SymmetricEigen.h"

namespace tarvesk::design {

struct LeastSquaresOptions {
  int maxIterations = 100;
  Real initialDamping = 1e-3L;
  // The solve has converged when an accepted step moves no node by more
  // than this (s m^(-1/3)), or the sum of squares is 0.
  Real stepTolerance = 1e-15L;
  // The task's own problem: nodes 0 and 12 follow nodes 1 and 11, so the
  // unknowns are nodes 1..11 and the Jacobian's end columns add to their
  // neighbours' (dr/dn_1 + dr/dn_0, dr/dn_11 + dr/dn_12).
  bool tiedEnds = false;
};

// Where the solve stood at its start (iteration 0) and after each accepted
// step, with what it had spent to get there: the solves of rejected trials
// count at the next accepted step.
struct LeastSquaresIterate {
  int iteration = 0;        // accepted steps before this point
  NodeVector roughness{};
  Real cost = 0;            // |r|^2
  Real functional = 0;      // the design's functional (DesignFunctional), from the same solve
  Real errorNorm = 0;       // trapezoid distance from the reference over nodes 1..11, as the task's
  long long jacobians = 0;  // so far, this point's included
  long long solves = 0;     // so far
};

struct LeastSquaresResult {
  NodeVector roughness{};
  Real cost = 0;            // |r|^2 at roughness
  int iterations = 0;       // accepted steps
  long long jacobians = 0;  // solves in dual numbers (residuals with their Jacobian)
  long long solves = 0;     // solves in extended reals (residuals of rejected trials)
  bool converged = false;
  std::string message;      // why it stopped
  // The start and every accepted step, in order; the last is the final
  // roughness. jacobians and solves above also count the trials after it.
  std::vector<LeastSquaresIterate> history;
};

LeastSquaresResult SolveLeastSquares(DesignedProblem& problem, const NodeVector& start,
                                     const LeastSquaresOptions& options = LeastSquaresOptions{});

// The 13 x 13 system a x = b by Cholesky; false when a is not positive definite.
bool SolveCholesky(NodeMatrix a, NodeVector b, NodeVector& x);

}  // namespace tarvesk::design
