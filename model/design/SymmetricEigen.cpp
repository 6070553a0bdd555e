/*
 * Diagonalises a copy of the matrix by sweeps of plane rotations over the pairs p < q, multiplying
 * the same rotations into v, which starts as the identity. When the sweeps end, a[i][i] is the
 * eigenvalue of column i of v. Sorting permutes indices only, so value and vector stay paired.
 */
#include "SymmetricEigen.h"

#include <algorithm>
#include <cmath>

namespace tarvesk::design {

namespace {

constexpr int kMaxSweeps = 60;

Real OffDiagonal(const NodeMatrix& a) {
  Real sum = 0;
  for (int p = 0; p < kNodeCount; ++p) {
    for (int q = 0; q < kNodeCount; ++q) sum += p == q ? 0 : a[p][q] * a[p][q];
  }
  return sum;
}

Real Diagonal(const NodeMatrix& a) {
  Real sum = 0;
  for (int p = 0; p < kNodeCount; ++p) sum += a[p][p] * a[p][p];
  return sum;
}

// The rotation in the plane (p, q) that zeroes a[p][q], applied to a on both
// sides and to v on the right.
void Rotate(NodeMatrix& a, NodeMatrix& v, int p, int q) {
  // Nothing to zero, and tau would divide by zero.
  if (a[p][q] == 0) return;
  const Real tau = (a[q][q] - a[p][p]) / (2 * a[p][q]);
  // Smaller root of t^2 + 2 tau t - 1 = 0, so |t| <= 1. Diagonal entries 2 and 2 with a[p][q] = 1
  // give tau = 0, t = 1 and a new diagonal of 1 and 3.
  const Real t = (tau >= 0 ? 1 : -1) / (std::fabs(tau) + std::sqrt(1 + tau * tau));
  const Real c = 1 / std::sqrt(1 + t * t);
  const Real s = t * c;
  for (int k = 0; k < kNodeCount; ++k) {
    const Real akp = a[k][p], akq = a[k][q];
    a[k][p] = c * akp - s * akq;
    a[k][q] = s * akp + c * akq;
  }
  for (int k = 0; k < kNodeCount; ++k) {
    const Real apk = a[p][k], aqk = a[q][k];
    a[p][k] = c * apk - s * aqk;
    a[q][k] = s * apk + c * aqk;
  }
  for (int k = 0; k < kNodeCount; ++k) {
    const Real vkp = v[k][p], vkq = v[k][q];
    v[k][p] = c * vkp - s * vkq;
    v[k][q] = s * vkp + c * vkq;
  }
}

}  // namespace

Eigensystem SymmetricEigen(NodeMatrix a) {
  NodeMatrix v{};
  for (int i = 0; i < kNodeCount; ++i) v[i][i] = 1;
  // Both sums are of squares, so 1e-38 means 1e-19 in magnitude, about the precision of Real. A
  // zero matrix needs no sweep, as 0 > 0 is false.
  for (int sweep = 0; sweep < kMaxSweeps && OffDiagonal(a) > 1e-38L * Diagonal(a); ++sweep) {
    for (int p = 0; p < kNodeCount; ++p) {
      for (int q = p + 1; q < kNodeCount; ++q) Rotate(a, v, p, q);
    }
  }
  std::array<int, kNodeCount> order;
  for (int i = 0; i < kNodeCount; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return a[x][x] > a[y][y]; });
  Eigensystem e;
  for (int c = 0; c < kNodeCount; ++c) {
    const int from = order[c];
    e.values[c] = a[from][from];
    int largest = 0;
    for (int r = 0; r < kNodeCount; ++r) {
      if (std::fabs(v[r][from]) > std::fabs(v[largest][from])) largest = r;
    }
    // Of entries equal in magnitude, the lowest row decides the sign.
    const Real sign = v[largest][from] < 0 ? -1 : 1;
    for (int r = 0; r < kNodeCount; ++r) e.vectors[r][c] = sign * v[r][from];
  }
  return e;
}

}  // namespace tarvesk::design
