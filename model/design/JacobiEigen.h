// The cyclic Jacobi method of SymmetricEigen.h over the matrix type and its
// size: a symmetric matrix of any size, indexed a[row][column].
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "Units2/NumberTypes.h"

namespace tarvesk::design::jacobi {

constexpr int kMaxSweeps = 60;

template <typename Matrix>
Real OffDiagonal(const Matrix& a, int size) {
  Real sum = 0;
  for (int p = 0; p < size; ++p) {
    for (int q = 0; q < size; ++q) sum += p == q ? 0 : a[p][q] * a[p][q];
  }
  return sum;
}

template <typename Matrix>
Real Diagonal(const Matrix& a, int size) {
  Real sum = 0;
  for (int p = 0; p < size; ++p) sum += a[p][p] * a[p][p];
  return sum;
}

// The rotation in the plane (p, q) that zeroes a[p][q], applied to a on both
// sides and to v on the right.
template <typename Matrix>
void Rotate(Matrix& a, Matrix& v, int size, int p, int q) {
  if (a[p][q] == 0) return;
  const Real tau = (a[q][q] - a[p][p]) / (2 * a[p][q]);
  const Real t = (tau >= 0 ? 1 : -1) / (std::fabs(tau) + std::sqrt(1 + tau * tau));
  const Real c = 1 / std::sqrt(1 + t * t);
  const Real s = t * c;
  for (int k = 0; k < size; ++k) {
    const Real akp = a[k][p], akq = a[k][q];
    a[k][p] = c * akp - s * akq;
    a[k][q] = s * akp + c * akq;
  }
  for (int k = 0; k < size; ++k) {
    const Real apk = a[p][k], aqk = a[q][k];
    a[p][k] = c * apk - s * aqk;
    a[q][k] = s * apk + c * aqk;
  }
  for (int k = 0; k < size; ++k) {
    const Real vkp = v[k][p], vkq = v[k][q];
    v[k][p] = c * vkp - s * vkq;
    v[k][q] = s * vkp + c * vkq;
  }
}

// Eigenvalues into values (descending) and eigenvectors into the columns of
// vectors in the same order, each of unit length with its largest entry
// positive. v must come in as the identity of the size.
template <typename Matrix, typename Values>
void Eigen(Matrix a, Matrix v, int size, Values& values, Matrix& vectors) {
  for (int sweep = 0; sweep < kMaxSweeps && OffDiagonal(a, size) > 1e-38L * Diagonal(a, size); ++sweep) {
    for (int p = 0; p < size; ++p) {
      for (int q = p + 1; q < size; ++q) Rotate(a, v, size, p, q);
    }
  }
  std::vector<int> order(size);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int x, int y) { return a[x][x] > a[y][y]; });
  for (int c = 0; c < size; ++c) {
    const int from = order[c];
    values[c] = a[from][from];
    int largest = 0;
    for (int r = 0; r < size; ++r) {
      if (std::fabs(v[r][from]) > std::fabs(v[largest][from])) largest = r;
    }
    const Real sign = v[largest][from] < 0 ? -1 : 1;
    for (int r = 0; r < size; ++r) vectors[r][c] = sign * v[r][from];
  }
}

}  // namespace tarvesk::design::jacobi
