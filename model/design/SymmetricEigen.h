// Eigenvalues and eigenvectors of a symmetric 13 x 13 matrix by the cyclic
// Jacobi method (Golub and Van Loan, Matrix Computations, 4th ed., section
// 8.5), in extended reals: plane rotations until every off-diagonal entry is
// negligible against the diagonal.
#pragma once

#include <array>

#include "Units2/NumberTypes.h"

namespace tarvesk::design {

using NodeMatrix = std::array<NodeVector, kNodeCount>;  // [row][column]

// Eigenvalues in descending order, and the eigenvectors as the columns of
// vectors in the same order, each of unit length with its largest entry
// positive.
struct Eigensystem {
  NodeVector values{};
  NodeMatrix vectors{};
};
Eigensystem SymmetricEigen(NodeMatrix a);

}  // namespace tarvesk::design
