#include "Identifiability.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tarvesk::design {

namespace {

// sum_i s_i^2 j_i j_i^T over the rows, s_i = scale[i] (all 1 for A itself).
NodeMatrix RowProducts(const Residuals& r, bool noiseScaled) {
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

}  // namespace

NodeMatrix GaussNewtonMatrix(const Residuals& r) { return RowProducts(r, false); }

Identifiability IdentifiabilityOf(const Residuals& r, Real noise) {
  const Eigensystem e = SymmetricEigen(GaussNewtonMatrix(r));
  Identifiability out;
  out.vectors = e.vectors;
  for (int c = 0; c < kNodeCount; ++c) out.singularValues[c] = std::sqrt(e.values[c] > 0 ? e.values[c] : 0);
  out.condition = out.singularValues[0] / out.singularValues[kLastNode];
  // Some combination of roughness that the data do not see at all: its
  // variance, and the condition, are unbounded.
  if (!(e.values[kLastNode] > 0)) {
    out.condition = std::numeric_limits<Real>::infinity();
    out.posteriorStd.fill(std::numeric_limits<Real>::infinity());
    return out;
  }
  // A^-1 = V diag(1 / lambda) V^T; Cov = A^-1 M A^-1 with M the noise-scaled products.
  NodeMatrix inverse{};
  for (int p = 0; p < kNodeCount; ++p) {
    for (int q = 0; q < kNodeCount; ++q) {
      for (int c = 0; c < kNodeCount; ++c) inverse[p][q] += e.vectors[p][c] * e.vectors[q][c] / e.values[c];
    }
  }
  const NodeMatrix m = RowProducts(r, true);
  for (int p = 0; p < kNodeCount; ++p) {
    Real variance = 0;
    for (int a = 0; a < kNodeCount; ++a) {
      for (int b = 0; b < kNodeCount; ++b) variance += inverse[p][a] * m[a][b] * inverse[b][p];
    }
    out.posteriorStd[p] = noise * std::sqrt(variance);
  }
  return out;
}

namespace {

std::string NodeList(const std::vector<int>& nodes) {
  std::string text;
  for (int j : nodes) text += (text.empty() ? "" : ", ") + std::to_string(j);
  return text;
}

}  // namespace

Determination DeterminationOf(const NodeVector& n, const NodeVector& posteriorStd, Real noise, bool tied) {
  Determination out;
  const int first = tied ? 1 : 0, last = tied ? kLastNode - 1 : kLastNode;
  std::vector<int> wide, bound;
  Real widest = 0;
  for (int j = first; j <= last; ++j) {
    const bool isWide = !(posteriorStd[j] <= kUndeterminedStd);
    const bool onBound = n[j] <= kRoughnessMinimum + kBoundTolerance || n[j] >= kRoughnessMaximum - kBoundTolerance;
    if (isWide) {
      wide.push_back(j);
      widest = std::fmax(widest, posteriorStd[j]);
    }
    if (onBound) bound.push_back(j);
    out.determined[j] = !isWide && !onBound;
  }
  if (tied) {
    out.determined[0] = out.determined[1];
    out.determined[kLastNode] = out.determined[kLastNode - 1];
  }
  char buffer[160];
  if (!wide.empty()) {
    std::snprintf(buffer, sizeof buffer,
                  ": posterior sd up to %.3g at %g m noise, a %d-sd band wider than the roughness range [%g, %g]",
                  static_cast<double>(widest), static_cast<double>(noise), kBandSds,
                  static_cast<double>(kRoughnessMinimum), static_cast<double>(kRoughnessMaximum));
    out.warnings.push_back(std::string(kUndeterminedWarning) + "s " + NodeList(wide) + buffer);
  }
  if (!bound.empty()) out.warnings.push_back(std::string(kBoundWarning) + "s " + NodeList(bound));
  return out;
}

}  // namespace tarvesk::design
