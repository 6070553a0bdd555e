// Norms and inner products over the interior nodes 1..11 of the reach, a
// sign and a minimum, and the projection of a roughness onto [0, 0.1].
//
// The trapezoid weights belong to the interior stretch from node 1 to node
// 11: dx for nodes 2..10 and dx / 2 for nodes 1 and 11, dx = 1666.66667 m.
// Sums start at 0 and take their terms in ascending node order.
#pragma once

#include "Units2/NumberTypes.h"

namespace tarvesk {

// The admissible range of the roughness, onto which the iterate is projected.
constexpr Real kRoughnessMinimum = 0;
constexpr Real kRoughnessMaximum = 0.1L;

// sqrt(dx) * sqrt((v1^2 + v11^2) / 2 + sum_{k=2..10} vk^2)
Real TrapezoidNorm(const NodeVector& v);
// TrapezoidNorm of a + m * b.
Real TrapezoidDifferenceNorm(const NodeVector& a, const NodeVector& b, std::int8_t m);
// dx * ((a1 b1 + a11 b11) / 2 + sum_{k=2..10} ak bk)
Real TrapezoidInner(const NodeVector& a, const NodeVector& b);
// TrapezoidInner of w and a - b, each difference formed first.
Real TrapezoidInnerDifference(const NodeVector& w, const NodeVector& a, const NodeVector& b);
// sqrt(sum_{k=1..11} vk^2), no weights.
Real InteriorNorm(const NodeVector& v);
// sum_{k=1..11} ak bk, no weights.
Real InteriorDot(const NodeVector& a, const NodeVector& b);
// History rows hold node j at index j + 1: sum_{j=1..11} r[j+1] v[j].
Real RowNodeDot(const MyArray& r, const NodeVector& v);
// sum_{j=1..11} r[j+1] q[j+1].
Real RowRowDot(const MyArray& r, const MyArray& q);
// 1, 0 or -1.
inline Real Sign(Real x) {
  if (x > 0) return 1;
  if (x == 0) return 0;
  return -1;
}
// a when a <= b, else b (a tie returns a).
Real Minimum(Real a, Real b);
// Clamps every node into [kRoughnessMinimum, kRoughnessMaximum], then copies nodes 1 and 11 into 0 and 12.
void ProjectRoughness(NodeVector& v);

}  // namespace tarvesk
