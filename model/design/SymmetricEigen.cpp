/*
 * Lets jacobi::Eigen work on a by-value matrix and an identity to fill the eigensystem.
 */
#include "SymmetricEigen.h"

#include "JacobiEigen.h"

namespace tarvesk::design {

Eigensystem SymmetricEigen(NodeMatrix a) {
  NodeMatrix v{};
  for (int i = 0; i < kNodeCount; ++i) v[i][i] = 1;
  Eigensystem e;
  jacobi::Eigen(a, v, kNodeCount, e.values, e.vectors);
  return e;
}

}  // namespace tarvesk::design
