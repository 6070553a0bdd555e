/*
 * Fits the parameters of a reach to observed depths by damped least squares and reports how well
 * the data fix them. Evaluate solves the flow at one p and lays out the weighted residuals and
 * Jacobian, the observations' rows first and the prior's after them; observationRows marks the
 * split. CalibrateWithGivenWeight condenses those rows to A and g, solves for a step with Cholesky
 * and repeats, then passes the final evaluation to IdentifiabilityOf. Calibrate wraps that run,
 * once for a given prior weight or many times while it bisects for one, and adds the prior's bias
 * last.
 */
#include "Calibration.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "design/Identifiability.h"
#include "design/JacobiEigen.h"

namespace tarvesk::field {

namespace {

using Matrix = std::vector<std::vector<Real>>;

Matrix Square(int n) { return Matrix(n, std::vector<Real>(n, 0)); }

Real SumOfSquares(const std::vector<Real>& r) {
  Real s = 0;
  for (Real v : r) s += v * v;
  return s;
}

// J^T J and J^T r of the rows from..to.
void NormalEquations(const Evaluation& e, int P, int from, int to, Matrix& a, std::vector<Real>* g) {
  a = Square(P);
  if (g != nullptr) g->assign(P, 0);
  for (int row = from; row < to; ++row) {
    const Real* j = &e.jacobian[static_cast<std::size_t>(row) * P];
    for (int c = 0; c < P; ++c) {
      if (g != nullptr) (*g)[c] += j[c] * e.residuals[row];
      for (int d = 0; d < P; ++d) a[c][d] += j[c] * j[d];
    }
  }
}

// Solves a x = b by factoring the by-value copy into L L^T, then substituting forward and back.
// For a = [[4,2],[2,5]] and b = [8,12], L is [[2,0],[1,2]], the forward pass gives [4,4] and the
// backward pass x = [1,2]. On failure x is left as it was.
bool Cholesky(Matrix a, std::vector<Real> b, std::vector<Real>& x) {
  const int n = static_cast<int>(b.size());
  for (int j = 0; j < n; ++j) {
    Real d = a[j][j];
    for (int k = 0; k < j; ++k) d -= a[j][k] * a[j][k];
    // Written as a negation so that a NaN pivot fails as well as a zero or negative one.
    if (!(d > 0)) return false;
    a[j][j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      Real s = a[i][j];
      for (int k = 0; k < j; ++k) s -= a[i][k] * a[j][k];
      a[i][j] = s / a[j][j];
    }
  }
  for (int i = 0; i < n; ++i) {
    Real s = b[i];
    for (int k = 0; k < i; ++k) s -= a[i][k] * b[k];
    b[i] = s / a[i][i];
  }
  for (int i = n - 1; i >= 0; --i) {
    Real s = b[i];
    for (int k = i + 1; k < n; ++k) s -= a[k][i] * b[k];
    b[i] = s / a[i][i];
  }
  x = b;
  return true;
}

void Eigen(const Matrix& a, std::vector<Real>& values, Matrix& vectors) {
  const int n = static_cast<int>(a.size());
  Matrix v = Square(n);
  for (int i = 0; i < n; ++i) v[i][i] = 1;
  values.assign(n, 0);
  vectors = Square(n);
  design::jacobi::Eigen(a, v, n, values, vectors);
}

std::string Describe(const char* format, double value) {
  char text[200];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

Real LargestDeterminedStd(const Reach& reach, int i) { return design::LargestDeterminedStd(reach.lower[i], reach.upper[i]); }

bool Evaluate(const Reach& reach, const Observations& obs, const std::vector<Real>& p, bool withJacobian,
              Evaluation& out) {
  const int P = reach.Parameters();
  // On failure the rows are not filled; the caller reports out.solution.message.
  if (!SolveReach(reach, p, withJacobian, out.solution)) return false;
  const ReachSolution& s = out.solution;
  const std::size_t rows = obs.rows.size() + (reach.priorWeight > 0 ? P : 0);
  out.residuals.assign(rows, 0);
  out.computed.assign(obs.rows.size(), 0);
  out.jacobian.assign(withJacobian ? rows * P : 0, 0);
  out.observationRows = static_cast<int>(obs.rows.size());
  for (std::size_t r = 0; r < obs.rows.size(); ++r) {
    const Observation& o = obs.rows[r];
    const ReadingPoint at = ReadingPointOf(reach, s.levelTime, o.km, o.time);
    const Real h = ReadAt(at, s.levels, s.depth);
    out.computed[r] = h;
    // Rows without an sd of their own weigh 1: their residuals are metres.
    const Real w = o.sd > 0 ? reach.noise / o.sd : 1;
    // With noise 0.01 and sd 0.02 the weight is 0.5, so a depth 0.04 too high gives a residual of
    // 0.02.
    out.residuals[r] = o.sd > 0 ? w * (h - o.depth) : h - o.depth;
    for (int i = 0; withJacobian && i < P; ++i) {
      // ReadAt is linear in the field, so the same interpolation applied to the nodal derivatives
      // gives the derivative of h by p[i].
      const Real d = ReadAt(at, s.levels, s.derivative, P, i);
      out.jacobian[r * P + i] = o.sd > 0 ? w * d : d;
    }
  }
  if (reach.priorWeight > 0) {
    // The root makes the squared row equal alpha (p - prior)^2: for alpha = 4 and p off by 0.01,
    // the row is 0.02 and its square 0.0004. It also adds alpha to the diagonal of J^T J.
    const Real a = std::sqrt(reach.priorWeight);
    for (int i = 0; i < P; ++i) {
      const std::size_t row = obs.rows.size() + i;
      out.residuals[row] = a * (p[i] - reach.prior[i]);
      if (withJacobian) out.jacobian[row * P + i] = a;
    }
  }
  return true;
}

Identifiability IdentifiabilityOf(const Evaluation& e, int P, Real noise) {
  Identifiability id;
  Matrix observed, all;
  NormalEquations(e, P, 0, e.observationRows, observed, nullptr);
  NormalEquations(e, P, 0, static_cast<int>(e.residuals.size()), all, nullptr);
  std::vector<Real> values;
  Matrix vectors;
  Eigen(observed, values, vectors);
  id.singularValues.assign(P, 0);
  id.vectors.assign(static_cast<std::size_t>(P) * P, 0);
  for (int c = 0; c < P; ++c) {
    // Eigenvalues of J^T J are squared singular values; one that rounding pushes below 0 counts as
    // 0.
    id.singularValues[c] = std::sqrt(values[c] > 0 ? values[c] : 0);
    for (int r = 0; r < P; ++r) id.vectors[static_cast<std::size_t>(r) * P + c] = vectors[r][c];
  }
  const Real largest = id.singularValues.empty() ? 0 : id.singularValues[0];
  id.rank = 0;
  // Singular values 10, 1 and 1e-6 give a cut of 1e-5, hence rank 2 and an infinite condition. The
  // strict comparison gives rank 0 when every value is 0.
  for (Real s : id.singularValues) id.rank += s > kRankThreshold * largest ? 1 : 0;
  id.condition = id.rank == P && P > 0 ? largest / id.singularValues[P - 1] : std::numeric_limits<Real>::infinity();
  // Cov = noise^2 A^-1 B A^-1 on the eigenvectors of A; a direction of A
  // below the threshold (relative, on the singular values) has no bound.
  std::vector<Real> lambda;
  Matrix u;
  Eigen(all, lambda, u);
  id.covariance.assign(static_cast<std::size_t>(P) * P, 0);
  id.sd.assign(P, 0);
  std::vector<bool> unbounded(P, false);
  const Real top = lambda.empty() ? 0 : lambda[0];
  Matrix inverse = Square(P);
  for (int c = 0; c < P; ++c) {
    // lambda holds squared singular values, so the roots are compared. When top is 0 the negated
    // test drops every direction instead of dividing by 0.
    if (!(std::sqrt(lambda[c] > 0 ? lambda[c] : 0) > kRankThreshold * std::sqrt(top))) {
      // A parameter with a share above 1e-9 in a dropped direction gets an infinite sd; the others
      // keep the one from the remaining directions.
      for (int r = 0; r < P; ++r) unbounded[r] = unbounded[r] || std::fabs(u[r][c]) > 1e-9L;
      continue;
    }
    for (int r = 0; r < P; ++r) {
      for (int q = 0; q < P; ++q) inverse[r][q] += u[r][c] * u[q][c] / lambda[c];
    }
  }
  for (int r = 0; r < P; ++r) {
    for (int q = 0; q < P; ++q) {
      Real v = 0;
      for (int a = 0; a < P; ++a) {
        for (int b = 0; b < P; ++b) v += inverse[r][a] * observed[a][b] * inverse[b][q];
      }
      id.covariance[static_cast<std::size_t>(r) * P + q] = noise * noise * v;
    }
  }
  for (int r = 0; r < P; ++r) {
    id.sd[r] = unbounded[r] ? std::numeric_limits<Real>::infinity()
                            : std::sqrt(id.covariance[static_cast<std::size_t>(r) * P + r]);
  }
  return id;
}

namespace {

bool CalibrateWithGivenWeight(const Reach& reach, const Observations& obs, const CalibrationOptions& options,
                              CalibrationResult& result);

Real ObservationMisfit(const CalibrationResult& r) {
  Real s = 0;
  for (int i = 0; i < r.at.observationRows; ++i) s += r.fun[i] * r.fun[i];
  return s;
}

}  // namespace

bool Calibrate(const Reach& reach, const Observations& obs, const CalibrationOptions& options,
               CalibrationResult& result) {
  if (!reach.priorWeightByDiscrepancy) {
    if (!CalibrateWithGivenWeight(reach, obs, options, result)) return false;
    result.priorRule = "given";
  } else {
    const Real target = static_cast<Real>(obs.rows.size()) * reach.noise * reach.noise;
    Reach weighted = reach;
    weighted.priorWeightByDiscrepancy = false;
    // The unweighted fit comes first: if its misfit already reaches the target, the weight stays 0
    // and no search is made.
    weighted.priorWeight = 0;
    CalibrationOptions quiet = options;
    quiet.progress = nullptr;
    if (!CalibrateWithGivenWeight(weighted, obs, quiet, result)) return false;
    long long solves = result.jacobianSolves;
    if (ObservationMisfit(result) < target) {
      Real lo = kLeastLogWeight, hi = kMostLogWeight;
      // Forty halvings shrink the interval of 24 decades to about 2e-11 of a decade; the first
      // trial is at alpha = 1.
      for (int step = 0; step < kDiscrepancySteps; ++step) {
        const Real mid = (lo + hi) / 2;
        weighted.priorWeight = std::pow(10.0L, mid);
        CalibrationResult trial;
        if (!CalibrateWithGivenWeight(weighted, obs, quiet, trial)) return false;
        // A misfit under the target allows a stronger prior, so lo moves up to mid; otherwise hi
        // moves down.
        solves += trial.jacobianSolves;
        (ObservationMisfit(trial) < target ? lo : hi) = mid;
      }
      weighted.priorWeight = std::pow(10.0L, (lo + hi) / 2);
      if (!CalibrateWithGivenWeight(weighted, obs, options, result)) return false;
      solves += result.jacobianSolves;
    }
    result.jacobianSolves = solves;
    result.priorRule = "discrepancy: the misfit of the observations equals their number times noise^2";
  }
  // The bias that the prior brings, linearised: -A^-1 alpha (x - prior).
  const int P = reach.Parameters();
  result.bias.assign(P, 0);
  if (result.priorWeight > 0) {
    Matrix a;
    NormalEquations(result.at, P, 0, static_cast<int>(result.at.residuals.size()), a, nullptr);
    std::vector<Real> pull(P), bias;
    // Uses result.priorWeight, which holds the weight the search chose, while reach still carries
    // the one it came with.
    for (int i = 0; i < P; ++i) pull[i] = -result.priorWeight * (result.x[i] - reach.prior[i]);
    if (Cholesky(a, pull, bias)) result.bias = bias;
  }
  return true;
}

namespace {

// One damped run from the start. False means that the flow failed at the start; a later end,
// including the iteration limit, returns true with the status telling which. p, e, S, a and g must
// describe the same accepted point, and are replaced together.
bool CalibrateWithGivenWeight(const Reach& reach, const Observations& obs, const CalibrationOptions& options,
                              CalibrationResult& result) {
  const int P = reach.Parameters();
  std::vector<Real> p = reach.start;
  for (int i = 0; i < P; ++i) p[i] = std::fmin(std::fmax(p[i], reach.lower[i]), reach.upper[i]);
  Evaluation e;
  result = CalibrationResult{};
  result.priorWeight = reach.priorWeight;
  ++result.jacobianSolves;
  if (!Evaluate(reach, obs, p, true, e)) {
    result.message = "the flow at the start fails: " + e.solution.message;
    return false;
  }
  Real S = SumOfSquares(e.residuals);
  Matrix a;
  std::vector<Real> g;
  NormalEquations(e, P, 0, static_cast<int>(e.residuals.size()), a, &g);
  Real maxDiagonal = 0;
  for (int i = 0; i < P; ++i) maxDiagonal = std::fmax(maxDiagonal, a[i][i]);
  // nu doubles on every rejection, so mu grows ever faster: 0.001, 0.002, 0.008, 0.064.
  Real mu = 1e-3L, nu = 2;
  result.status = 0;
  result.message = "the iteration limit was reached";
  // Gives the largest cosine of the angle between the residuals and a column of J, free of units.
  // A parameter on a bound is skipped when descent would push it further out, for no step could
  // follow that gradient. S is captured by reference, so it must match the matrix and gradient
  // passed in.
  auto gradientMeasure = [&](const Matrix& A, const std::vector<Real>& grad, const std::vector<Real>& at) {
    Real worst = 0;
    const Real rnorm = std::sqrt(S);
    for (int i = 0; i < P; ++i) {
      const bool held = (at[i] <= reach.lower[i] && grad[i] > 0) || (at[i] >= reach.upper[i] && grad[i] < 0);
      if (held) continue;
      const Real col = std::sqrt(A[i][i]);
      const Real m = col > 0 && rnorm > 0 ? std::fabs(grad[i]) / (col * rnorm) : 0;
      worst = std::fmax(worst, m);
    }
    return worst;
  };
  // Only accepted steps count as iterations; a run of rejections ends through the limit on mu or
  // the step test.
  for (result.iterations = 0; result.iterations < options.maxIterations;) {
    result.gradientMeasure = gradientMeasure(a, g, p);
    if (S == 0 || result.gradientMeasure <= options.gtol) {
      result.status = 1;
      result.message = S == 0 ? "the cost is 0" : "the gradient vanishes (gtol)";
      break;
    }
    // (A + mu diag A) delta = -g, with the diagonal kept above 0.
    Matrix damped = a;
    // A parameter that moves no residual has a zero column and so a zero diagonal; the small floor
    // still gives it a positive pivot.
    for (int i = 0; i < P; ++i) damped[i][i] += mu * (a[i][i] > 0 ? a[i][i] : maxDiagonal * 1e-30L + 1e-300L);
    std::vector<Real> minusG(P), delta;
    for (int i = 0; i < P; ++i) minusG[i] = -g[i];
    if (!Cholesky(damped, minusG, delta)) {
      mu *= nu;
      nu *= 2;
      if (mu > 1e30L) {
        result.message = "the damping overflows";
        break;
      }
      continue;
    }
    std::vector<Real> trial(P);
    Real stepNorm = 0, pNorm = 0;
    for (int i = 0; i < P; ++i) {
      trial[i] = std::fmin(std::fmax(p[i] + delta[i], reach.lower[i]), reach.upper[i]);
      // The step is measured again after clipping: from p = 0.03 with delta 0.03 and an upper
      // bound of 0.05, delta becomes 0.02.
      delta[i] = trial[i] - p[i];
      stepNorm += delta[i] * delta[i];
      pNorm += p[i] * p[i];
    }
    stepNorm = std::sqrt(stepNorm);
    pNorm = std::sqrt(pNorm);
    // The fall the linear model predicts: -2 delta^T g - delta^T A delta.
    Real predicted = 0;
    // Summed in full because a clipped delta no longer solves the damped system, so a shorter
    // formula built on that system would not hold.
    for (int i = 0; i < P; ++i) {
      predicted -= 2 * delta[i] * g[i];
      for (int k = 0; k < P; ++k) predicted -= delta[i] * a[i][k] * delta[k];
    }
    Evaluation next;
    ++result.jacobianSolves;
    const bool flowed = stepNorm > 0 && Evaluate(reach, obs, trial, true, next);
    const Real Snew = flowed ? SumOfSquares(next.residuals) : std::numeric_limits<Real>::infinity();
    if (flowed && Snew < S) {
      const Real rho = predicted > 0 ? (S - Snew) / predicted : 0;
      const Real fall = (S - Snew) / S;
      p = trial;
      e = std::move(next);
      const Real before = S;
      S = Snew;
      NormalEquations(e, P, 0, static_cast<int>(e.residuals.size()), a, &g);
      ++result.iterations;
      const Real r3 = 2 * rho - 1;
      // Damping follows how well the model predicted the fall: rho = 1 gives a factor of 1/3, rho
      // = 0.5 leaves mu alone, and rho = 0 doubles it.
      mu *= std::fmax(1.0L / 3, 1 - r3 * r3 * r3);
      nu = 2;
      result.lastCostFall = fall;
      result.lastStep = stepNorm / (pNorm + options.xtol);
      if (options.progress) options.progress(result.iterations, S / 2, stepNorm);
      (void)before;
      if (fall <= options.ftol) {
        result.status = 2;
        result.message = "the cost no longer falls (ftol)";
        break;
      }
      if (stepNorm <= options.xtol * (pNorm + options.xtol)) {
        result.status = 3;
        result.message = "the step is negligible (xtol)";
        break;
      }
    } else {
      // A rejected step this small also ends the run, since more damping would only shorten it.
      if (flowed && stepNorm <= options.xtol * (pNorm + options.xtol)) {
        result.status = 3;
        result.message = "the step is negligible (xtol)";
        break;
      }
      mu *= nu;
      nu *= 2;
      if (mu > 1e30L) {
        result.message = "the damping overflows";
        break;
      }
    }
  }
  result.converged = result.status > 0;
  result.x = p;
  result.cost = S / 2;
  result.fun = e.residuals;
  result.jac = e.jacobian;
  result.id = IdentifiabilityOf(e, P, reach.noise);
  result.atBound.assign(P, false);
  result.determined.assign(P, true);
  for (int i = 0; i < P; ++i) {
    const design::ParameterVerdict v = design::JudgeParameter(p[i], result.id.sd[i], reach.lower[i], reach.upper[i]);
    result.atBound[i] = v.onBound;
    result.determined[i] = v.Determined();
    if (v.wide) {
      result.warnings.push_back(design::UndeterminedText(reach.parameterNames[i], result.id.sd[i], false, reach.noise,
                                                         reach.lower[i], reach.upper[i]));
    }
    if (v.onBound) result.warnings.push_back(design::BoundText(reach.parameterNames[i]));
  }
  if (!result.converged) result.warnings.push_back("the solve stopped without converging: " + result.message);
  if (e.solution.largestCourant > 1) {
    result.warnings.push_back(Describe("the Courant number reaches %g during the solve", static_cast<double>(e.solution.largestCourant)));
  }
  bool all = true;
  for (bool d : result.determined) all = all && d;
  result.success = result.converged && all;
  // Moved last, because the warnings, fun, jac and id above still read e.
  result.at = std::move(e);
  return true;
}

}  // namespace

}  // namespace tarvesk::field
