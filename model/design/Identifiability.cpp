/*
 * Judges how well the observations determine the roughness at each node. The residuals' Jacobian
 * gives a product matrix whose eigensystem yields singular values, condition and posterior
 * standard deviations, either for all nodes or with each end tied to its neighbour.
 * DeterminationOf then takes such deviations with an estimate, and turns wide or bound-hugging
 * nodes into flags and warning texts.
 */
#include "Identifiability.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "JacobiEigen.h"

namespace tarvesk::design {

namespace {

// sum_i s_i^2 j_i j_i^T over the rows, s_i = scale[i] (all 1 for A itself).
NodeMatrix RowProducts(const Residuals& r, bool noiseScaled) {
  // The Jacobian is stored row after row, kNodeCount values each. The scale enters squared, so a
  // row with noise scale 0.5 adds a quarter of its product.
  NodeMatrix a{};
  for (std::size_t row = 0; row < r.values.size(); ++row) {
    const Real* j = &r.jacobian[row * kNodeCount];
    const Real s2 = noiseScaled ? r.noiseScale[row] * r.noiseScale[row] : 1;
    for (int p = 0; p < kNodeCount; ++p) {
      for (int q = 0; q < kNodeCount; ++q) a[p][q] += s2 * j[p] * j[q];
    }
  }
  return a;
}

// The diagonal of Cov = A^-1 M A^-1, A^-1 = V diag(1 / lambda) V^T from
// the eigensystem of A, M the noise-scaled products of the rows.
template <typename Matrix, typename Values>
void PosteriorVariances(const Matrix& vectors, const Values& values, const Matrix& m, int size, Values& variance) {
  // Divides by every eigenvalue, so all must be positive; both callers return earlier if the last
  // one is not. In one dimension, A = 4 with a noise scale of 0.5 gives M = 1 and a variance of
  // 1/4 * 1 * 1/4 = 1/16.
  Matrix inverse{};
  for (int p = 0; p < size; ++p) {
    for (int q = 0; q < size; ++q) {
      for (int c = 0; c < size; ++c) inverse[p][q] += vectors[p][c] * vectors[q][c] / values[c];
    }
  }
  for (int p = 0; p < size; ++p) {
    Real sum = 0;
    for (int a = 0; a < size; ++a) {
      for (int b = 0; b < size; ++b) sum += inverse[p][a] * m[a][b] * inverse[b][p];
    }
    variance[p] = sum;
  }
}

// The unknowns of the tied problem: nodes 1..11.
constexpr int kTied = kNodeCount - 2;
using TiedMatrix = std::array<std::array<Real, kTied>, kTied>;

// Column u of J T in one row: node u + 1's, with node 0's added to node 1's
// and node 12's to node 11's.
Real TiedColumn(const Real* j, int u) {
  // A row of 13 ones becomes 2, nine ones, 2: the end nodes move with their neighbours, so their
  // derivatives add.
  Real v = j[u + 1];
  if (u == 0) v = j[0] + v;
  if (u == kTied - 1) v = v + j[kLastNode];
  return v;
}

}  // namespace

NodeMatrix GaussNewtonMatrix(const Residuals& r) { return RowProducts(r, false); }

Identifiability IdentifiabilityOf(const Residuals& r, Real noise) {
  const Eigensystem e = SymmetricEigen(GaussNewtonMatrix(r));
  Identifiability out;
  out.vectors = e.vectors;
  // The eigenvalues are squares of the singular values. Rounding can push a zero one slightly
  // negative, and the clamp keeps the root from becoming NaN.
  for (int c = 0; c < kNodeCount; ++c) out.singularValues[c] = std::sqrt(e.values[c] > 0 ? e.values[c] : 0);
  // Relies on the eigenvalues coming in descending order, as does the test below that looks at the
  // last one alone.
  out.condition = out.singularValues[0] / out.singularValues[kLastNode];
  // Some combination of roughness that the data do not see at all: its
  // variance, and the condition, are unbounded.
  if (!(e.values[kLastNode] > 0)) {
    out.condition = std::numeric_limits<Real>::infinity();
    out.posteriorStd.fill(std::numeric_limits<Real>::infinity());
    return out;
  }
  NodeVector variance{};
  PosteriorVariances(e.vectors, e.values, RowProducts(r, true), kNodeCount, variance);
  for (int p = 0; p < kNodeCount; ++p) out.posteriorStd[p] = noise * std::sqrt(variance[p]);
  return out;
}

// The same analysis for 11 unknowns. The products are formed from the tied rows directly, and the
// results are shifted by one so that unknown u lands at node u + 1. Rows 0 and 12 of vectors are
// not filled here.
Identifiability TiedIdentifiabilityOf(const Residuals& r, Real noise) {
  TiedMatrix a{}, m{}, identity{}, vectors{};
  std::array<Real, kTied> values{};
  for (std::size_t row = 0; row < r.values.size(); ++row) {
    const Real* j = &r.jacobian[row * kNodeCount];
    std::array<Real, kTied> t{};
    for (int u = 0; u < kTied; ++u) t[u] = TiedColumn(j, u);
    const Real s2 = r.noiseScale[row] * r.noiseScale[row];
    for (int p = 0; p < kTied; ++p) {
      for (int q = 0; q < kTied; ++q) {
        a[p][q] += t[p] * t[q];
        m[p][q] += s2 * t[p] * t[q];
      }
    }
  }
  for (int u = 0; u < kTied; ++u) identity[u][u] = 1;
  jacobi::Eigen(a, identity, kTied, values, vectors);
  Identifiability out;
  for (int c = 0; c < kTied; ++c) {
    out.singularValues[c] = std::sqrt(values[c] > 0 ? values[c] : 0);
    for (int u = 0; u < kTied; ++u) out.vectors[u + 1][c] = vectors[u][c];
  }
  out.condition = out.singularValues[0] / out.singularValues[kTied - 1];
  if (!(values[kTied - 1] > 0)) {
    out.condition = std::numeric_limits<Real>::infinity();
    out.posteriorStd.fill(std::numeric_limits<Real>::infinity());
    return out;
  }
  std::array<Real, kTied> variance{};
  PosteriorVariances(vectors, values, m, kTied, variance);
  for (int p = 0; p < kTied; ++p) out.posteriorStd[p + 1] = noise * std::sqrt(variance[p]);
  // A tied end shares its neighbour's unknown and therefore its deviation.
  out.posteriorStd[0] = out.posteriorStd[1];
  out.posteriorStd[kLastNode] = out.posteriorStd[kLastNode - 1];
  return out;
}

namespace {

std::string NodeList(const std::vector<int>& nodes) {
  std::string text;
  for (int j : nodes) text += (text.empty() ? "" : ", ") + std::to_string(j);
  return text;
}

}  // namespace

ParameterVerdict JudgeParameter(Real estimate, Real posteriorStd, Real lower, Real upper) {
  ParameterVerdict v;
  // Written as a negated comparison so that a NaN deviation counts as wide.
  v.wide = !(posteriorStd <= LargestDeterminedStd(lower, upper));
  v.onBound = estimate <= lower + kBoundTolerance || estimate >= upper - kBoundTolerance;
  return v;
}

// The casts are needed because %g takes a double. what is joined outside the fixed buffer, so a
// long node list is not cut.
std::string UndeterminedText(const std::string& what, Real sd, bool upTo, Real noise, Real lower, Real upper) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, ": posterior sd %s%.3g at %g m noise, a %d-sd band wider than the roughness range [%g, %g]",
                upTo ? "up to " : "", static_cast<double>(sd), static_cast<double>(noise), kBandSds,
                static_cast<double>(lower), static_cast<double>(upper));
  return std::string(kUndeterminedWarning) + " " + what + buffer;
}

std::string BoundText(const std::string& what) { return std::string(kBoundWarning) + " " + what; }

Determination DeterminationOf(const NodeVector& n, const NodeVector& posteriorStd, Real noise, bool tied) {
  Determination out;
  // With tied ends only nodes 1 to 11 are judged and named in warnings; the ends copy their
  // neighbours' flags afterwards.
  const int first = tied ? 1 : 0, last = tied ? kLastNode - 1 : kLastNode;
  std::vector<int> wide, bound;
  Real widest = 0;
  for (int j = first; j <= last; ++j) {
    const ParameterVerdict v = JudgeParameter(n[j], posteriorStd[j], kRoughnessMinimum, kRoughnessMaximum);
    if (v.wide) {
      wide.push_back(j);
      // fmax passes over a NaN, so such a node is listed as wide without spoiling the largest
      // deviation in the text.
      widest = std::fmax(widest, posteriorStd[j]);
    }
    if (v.onBound) bound.push_back(j);
    out.determined[j] = v.Determined();
  }
  if (tied) {
    out.determined[0] = out.determined[1];
    out.determined[kLastNode] = out.determined[kLastNode - 1];
  }
  if (!wide.empty()) {
    out.warnings.push_back(
        UndeterminedText("nodes " + NodeList(wide), widest, true, noise, kRoughnessMinimum, kRoughnessMaximum));
  }
  if (!bound.empty()) out.warnings.push_back(BoundText("nodes " + NodeList(bound)));
  return out;
}

}  // namespace tarvesk::design
