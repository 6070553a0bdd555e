/*
 * Reduces node vectors and history rows to single numbers, and clamps a roughness in place. The
 * four trapezoid functions pass a callable giving the value at node k to one of two shared
 * templates, so the weights are written once for norms and once for inner products. The other sums
 * run unweighted over the same eleven nodes.
 */
#include "Units2/kernels/GridKernels.h"

#include "Units2/kernels/ExtendedMath.h"

namespace tarvesk {

namespace {

// Trapezoid sum of squares of the vector whose node k is term(k).
template <typename Term>
Real TrapezoidNormOf(Term term) {
  Real s = 0;
  for (int k = 2; k <= 10; ++k) s = s + term(k) * term(k);
  // The end nodes carry half weight. With 1 at every node, s = 9 and e = 1, so the norm is
  // sqrt(10) * sqrt(dx), about 129.1.
  const Real e = (term(1) * term(1) + term(11) * term(11)) / 2;
  const Real r = ExtendedSqrt(s + e);
  return r * ExtendedSqrt(kNodeSpacing);
}

template <typename Term>
Real TrapezoidInnerOf(Term term) {
  Real s = 0;
  for (int k = 2; k <= 10; ++k) s = s + term(k);
  const Real e = (term(1) + term(11)) / 2;
  return (s + e) * kNodeSpacing;
}
}  // namespace

Real TrapezoidNorm(const NodeVector& v) {
  return TrapezoidNormOf([&](int k) { return v[k]; });
}

Real TrapezoidDifferenceNorm(const NodeVector& a, const NodeVector& b, std::int8_t m) {
  // With m = -1 the terms become a - b, which gives callers a distance between two points.
  const Real factor = m;
  return TrapezoidNormOf([&](int k) { return factor * b[k] + a[k]; });
}

Real TrapezoidInner(const NodeVector& a, const NodeVector& b) {
  return TrapezoidInnerOf([&](int k) { return a[k] * b[k]; });
}

Real TrapezoidInnerDifference(const NodeVector& w, const NodeVector& a, const NodeVector& b) {
  return TrapezoidInnerOf([&](int k) { return w[k] * (a[k] - b[k]); });
}

Real InteriorNorm(const NodeVector& v) {
  Real s = 0;
  for (int k = 1; k <= 11; ++k) s = s + v[k] * v[k];
  return ExtendedSqrt(s);
}

Real InteriorDot(const NodeVector& a, const NodeVector& b) {
  Real s = 0;
  for (int k = 1; k <= 11; ++k) s = s + a[k] * b[k];
  return s;
}

Real RowNodeDot(const MyArray& r, const NodeVector& v) {
  Real s = 0;
  for (int j = 1; j <= 11; ++j) s = s + r[j + 1] * v[j];
  return s;
}

Real RowRowDot(const MyArray& r, const MyArray& q) {
  Real s = 0;
  for (int j = 1; j <= 11; ++j) s = s + r[j + 1] * q[j + 1];
  return s;
}

Real Minimum(Real a, Real b) { return a <= b ? a : b; }

void ProjectRoughness(NodeVector& v) {
  for (int k = 0; k < kNodeCount; ++k) {
    // A NaN fails both comparisons and passes through unchanged.
    if (v[k] < kRoughnessMinimum) v[k] = kRoughnessMinimum;
    if (v[k] > kRoughnessMaximum) v[k] = kRoughnessMaximum;
  }
  // The copies come after the clamp, so they are in range too and replace whatever nodes 0 and 12
  // held.
  v[0] = v[1];
  v[kLastNode] = v[11];
}

}  // namespace tarvesk
