// What the observations of a design can tell at one roughness: the
// Gauss-Newton matrix A = J^T J of the design's residuals, its eigenvalues
// (the squares of the singular values of J) and eigenvectors (the right
// singular vectors: the combinations of node roughness that the data
// determine, from the best to the worst), and with noise of standard
// deviation sigma the linearised posterior standard deviation of every
// node's roughness,
//   Cov = A^-1 (sigma^2 sum_i s_i^2 j_i j_i^T) A^-1,
// with j_i the Jacobian rows and s_i the noise scales of the rows (1 for an
// observation of weight 1, 0 for the regularisation): sigma^2 A^-1 when
// every weight is 1 and there is no regularisation. When A is singular (a
// combination of roughness no observation sees) the condition and every
// standard deviation are infinite.
#pragma once

#include "ObservationDesign.h"
#include "SymmetricEigen.h"

namespace tarvesk::design {

struct Identifiability {
  NodeVector singularValues{};  // descending
  NodeMatrix vectors{};         // column c: the singular vector of singular value c
  Real condition = 0;           // largest over smallest singular value
  NodeVector posteriorStd{};    // per node, for the noise given
};

NodeMatrix GaussNewtonMatrix(const Residuals& r);
Identifiability IdentifiabilityOf(const Residuals& r, Real noise);

}  // namespace tarvesk::design
