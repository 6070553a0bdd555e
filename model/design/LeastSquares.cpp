/*
 * Minimises a design's sum of squared residuals by damped Gauss-Newton steps over the node
 * roughnesses. EvaluateIterate supplies the residuals and Jacobian at a point, from which the
 * outer loop builds the normal matrix and right-hand side; the inner loop tries steps from that
 * one linearisation, raising the damping until a trial lowers the cost. A trial needs residuals
 * alone, so TrialResiduals runs the plain solve, and the dearer dual solve is kept for the start
 * and for trials that lower the cost. The plain solve works in problem.flow itself, so each trial
 * replaces the depths held there.
 */
#include "LeastSquares.h"

#include <cmath>
#include <memory>

#include "Identifiability.h"
#include "Units2/flow/DepthMessage.h"
#include "Units2/flow/GenericFlowSolver.h"
#include "Units2/kernels/GridKernels.h"

namespace tarvesk::design {

namespace {

// Bounds the search along one linearisation: from a damping of 1e-3 with growth at 2, twelve
// rejections in a row multiply it by 2^78 and pass this limit.
constexpr Real kMaxDamping = 1e20L;

Real SumOfSquares(const Residuals& r) {
  Real s = 0;
  for (Real v : r.values) s += v * v;
  return s;
}

// The fall of the sum of squares that the linear model predicts for the
// step delta: L(0) - L(delta) = 2 delta^T (-J^T r) - delta^T J^T J delta.
Real PredictedReduction(const NodeMatrix& normal, const NodeVector& rhs, const NodeVector& step) {
  // The caller passes the undamped matrix and the clipped step, so the prediction is for the move
  // really made. With one unknown, normal 4, rhs 2 and step 0.5 it is 2 * 1 - 1 = 1.
  Real linear = 0, quadratic = 0;
  for (int i = 0; i < kNodeCount; ++i) {
    linear += step[i] * rhs[i];
    for (int k = 0; k < kNodeCount; ++k) quadratic += step[i] * normal[i][k] * step[k];
  }
  return 2 * linear - quadratic;
}

// The residuals alone at n, from a solve in extended reals.
bool TrialResiduals(DesignedProblem& problem, const NodeVector& n, Residuals& r) {
  LevelArray levelTime = problem.flow.LevelTime;
  generic::FlowGrid<Real> grid{problem.flow.Depth, problem.flow.Discharge, levelTime, problem.flow.TimeStep,
                               nullptr};
  if (generic::SolveLevels(grid, n) != generic::kNoFailedNode) return false;
  DesignResiduals(problem.design, problem.observed, n, problem.flow.Depth, nullptr, r);
  return true;
}

// The residuals with their Jacobian at n and, from the same solve, the
// point of the history (its counts and iteration are the caller's).
bool EvaluateIterate(DesignedProblem& problem, const NodeVector& n, Residuals& r, LeastSquaresIterate& point,
                     int& failedNode) {
  auto s = std::make_unique<DepthSensitivity>();
  if (!SolveSensitivity(problem, n, *s, failedNode)) return false;
  DesignResiduals(problem.design, problem.observed, n, s->depth, s->derivative, r);
  NodeVector gradient;
  point.roughness = n;
  point.functional = DesignFunctional(problem.design, problem.observed, n, s->depth, s->derivative, s->levelTime,
                                      gradient);
  point.errorNorm = TrapezoidDifferenceNorm(n, problem.reference, -1);
  return true;
}

}  // namespace

// The residuals' Jacobian on the tied problem: the end columns folded into
// their neighbours' and left zero.
void TieEnds(Residuals& r) {
  for (std::size_t row = 0; row < r.values.size(); ++row) {
    Real* j = &r.jacobian[row * kNodeCount];
    // By the chain rule a row starting 2, 3 becomes 0, 5. This has to follow every
    // EvaluateIterate, which writes untied columns, and come before the normal matrix is formed.
    j[1] += j[0];
    j[kLastNode - 1] += j[kLastNode];
    j[0] = j[kLastNode] = 0;
  }
}

bool SolveCholesky(NodeMatrix a, NodeVector b, NodeVector& x) {
  for (int j = 0; j < kNodeCount; ++j) {
    Real d = a[j][j];
    for (int k = 0; k < j; ++k) d -= a[j][k] * a[j][k];
    // Written this way round so that a NaN pivot fails too, not just a zero or negative one; x is
    // then left untouched.
    if (!(d > 0)) return false;
    a[j][j] = std::sqrt(d);
    for (int i = j + 1; i < kNodeCount; ++i) {
      Real s = a[i][j];
      for (int k = 0; k < j; ++k) s -= a[i][k] * a[j][k];
      a[i][j] = s / a[j][j];
    }
  }
  for (int i = 0; i < kNodeCount; ++i) {
    Real s = b[i];
    for (int k = 0; k < i; ++k) s -= a[i][k] * b[k];
    b[i] = s / a[i][i];
  }
  // Back substitution with the transpose, read from the lower triangle as a[k][i]. For rows (4,
  // 2), (2, 5) and b = (8, 12) the factor is (2), (1, 2), the forward pass gives (4, 4) and this
  // one (1, 2).
  for (int i = kLastNode; i >= 0; --i) {
    Real s = b[i];
    for (int k = i + 1; k < kNodeCount; ++k) s -= a[k][i] * b[k];
    b[i] = s / a[i][i];
  }
  x = b;
  return true;
}

LeastSquaresResult SolveLeastSquares(DesignedProblem& problem, const NodeVector& start,
                                     const LeastSquaresOptions& options) {
  LeastSquaresResult result;
  result.roughness = start;
  if (options.tiedEnds) {
    result.roughness[0] = start[1];
    result.roughness[kLastNode] = start[kLastNode - 1];
  }
  Residuals r;
  int failedNode = 0;
  LeastSquaresIterate point;
  ++result.jacobians;
  if (!EvaluateIterate(problem, result.roughness, r, point, failedNode)) {
    result.message = "the flow of the start fails: " + NegativeDepthMessage(failedNode);
    return result;
  }
  if (options.tiedEnds) TieEnds(r);
  result.cost = SumOfSquares(r);
  // The point of the history at the roughness and counts of the result.
  const auto record = [&result](LeastSquaresIterate& p) {
    p.iteration = result.iterations;
    p.cost = result.cost;
    p.jacobians = result.jacobians;
    p.solves = result.solves;
    result.history.push_back(p);
  };
  record(point);
  Real damping = options.initialDamping;
  Real growth = 2;  // the factor of the next rejection
  while (result.iterations < options.maxIterations) {
    if (result.cost == 0) {
      result.converged = true;
      result.message = "the residuals are zero";
      return result;
    }
    NodeMatrix normal = GaussNewtonMatrix(r);
    // Tied: the end nodes are no unknowns; their rows say "no step".
    if (options.tiedEnds) normal[0][0] = normal[kLastNode][kLastNode] = 1;
    NodeVector rhs{};
    for (std::size_t row = 0; row < r.values.size(); ++row) {
      for (int i = 0; i < kNodeCount; ++i) rhs[i] -= r.jacobian[row * kNodeCount + i] * r.values[row];
    }
    bool accepted = false;
    while (!accepted && damping < kMaxDamping) {
      NodeMatrix damped = normal;
      // The damping scales with each unknown's own diagonal entry. An unknown that no residual
      // sees has a zero there at any damping, so the factorisation fails and the solve stops
      // unconverged.
      for (int i = 0; i < kNodeCount; ++i) damped[i][i] += damping * normal[i][i];
      NodeVector step{};
      NodeVector trial = result.roughness;
      Residuals trialResiduals;
      if (!SolveCholesky(damped, rhs, step)) {
        result.message = "the damped Gauss-Newton matrix is not positive definite";
        return result;
      }
      for (int i = 0; i < kNodeCount; ++i) {
        trial[i] = std::fmin(std::fmax(result.roughness[i] + step[i], kRoughnessMinimum), kRoughnessMaximum);
        // The step is taken again from the clipped trial, since the predicted fall and the step
        // tolerance must measure the actual move: from 0.09 a step of 0.02 stops at 0.1 and
        // becomes 0.01.
        step[i] = trial[i] - result.roughness[i];
      }
      if (options.tiedEnds) {
        trial[0] = trial[1];
        trial[kLastNode] = trial[kLastNode - 1];
      }
      ++result.solves;
      const bool solved = TrialResiduals(problem, trial, trialResiduals);
      const Real trialCost = solved ? SumOfSquares(trialResiduals) : 0;
      // A trial whose flow fails counts as a rejection, like one that does not lower the cost: the
      // damping grows and a shorter step is tried.
      if (solved && trialCost < result.cost) {
        const Real ratio = (result.cost - trialCost) / PredictedReduction(normal, rhs, step);
        Real largestMove = 0;
        for (int i = 0; i < kNodeCount; ++i) largestMove = std::fmax(largestMove, std::fabs(step[i]));
        ++result.jacobians;
        if (!EvaluateIterate(problem, trial, r, point, failedNode)) break;
        if (options.tiedEnds) TieEnds(r);
        result.roughness = trial;
        result.cost = SumOfSquares(r);
        ++result.iterations;
        record(point);
        // A ratio of 1 gives t = 1 and cuts the damping to a third, 0.5 leaves it as it is, and
        // 0.25 gives t = -0.5 and raises it by 1.125.
        const Real t = 2 * ratio - 1;
        damping *= std::fmax(1.0L / 3, 1 - t * t * t);
        growth = 2;
        accepted = true;
        if (largestMove <= options.stepTolerance) {
          result.converged = true;
          result.message = "the step is below the tolerance";
          return result;
        }
      } else {
        damping *= growth;
        growth *= 2;
      }
    }
    if (!accepted) {
      result.converged = true;
      result.message = "no step reduces the sum of squares";
      return result;
    }
  }
  result.message = "the iteration limit is reached";
  return result;
}

}  // namespace tarvesk::design
