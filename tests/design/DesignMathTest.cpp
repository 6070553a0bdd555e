// The linear algebra of observation design on matrices with known answers.
#include <gtest/gtest.h>

#include <cmath>

#include "design/Identifiability.h"
#include "design/LeastSquares.h"
#include "design/SymmetricEigen.h"

namespace tarvesk::design {
namespace {

// Q diag(lambda) Q^T with Q a product of plane rotations: known eigenvalues,
// known eigenvectors.
struct Known {
  NodeMatrix matrix{};
  NodeMatrix q{};
  NodeVector lambda{};
};

Known KnownMatrix() {
  Known k;
  for (int i = 0; i < kNodeCount; ++i) {
    k.q[i][i] = 1;
    k.lambda[i] = std::pow(10.0L, 3 - 0.5L * i);  // 1e3 down to 1e-3: a condition of 1e6
  }
  for (int p = 0; p + 1 < kNodeCount; ++p) {
    const Real angle = 0.3L + 0.1L * p, c = std::cos(angle), s = std::sin(angle);
    for (int r = 0; r < kNodeCount; ++r) {
      const Real a = k.q[r][p], b = k.q[r][p + 1];
      k.q[r][p] = c * a - s * b;
      k.q[r][p + 1] = s * a + c * b;
    }
  }
  for (int r = 0; r < kNodeCount; ++r) {
    for (int c = 0; c < kNodeCount; ++c) {
      for (int i = 0; i < kNodeCount; ++i) k.matrix[r][c] += k.q[r][i] * k.lambda[i] * k.q[c][i];
    }
  }
  return k;
}

TEST(SymmetricEigen, FindsKnownEigenvaluesAndVectorsInDescendingOrder) {
  const Known k = KnownMatrix();
  const Eigensystem e = SymmetricEigen(k.matrix);
  for (int i = 0; i < kNodeCount; ++i) {
    EXPECT_NEAR(static_cast<double>(e.values[i] / k.lambda[i]), 1.0, 1e-12) << i;
    // Each vector is the known one up to its sign.
    Real dot = 0;
    for (int r = 0; r < kNodeCount; ++r) dot += e.vectors[r][i] * k.q[r][i];
    EXPECT_NEAR(static_cast<double>(std::fabs(dot)), 1.0, 1e-12) << i;
  }
}

TEST(Cholesky, SolvesAnIllConditionedSystemAndRefusesAnIndefiniteOne) {
  const Known k = KnownMatrix();
  NodeVector x0, b{}, x{};
  for (int i = 0; i < kNodeCount; ++i) x0[i] = 0.02L + 0.001L * i;
  for (int r = 0; r < kNodeCount; ++r) {
    for (int c = 0; c < kNodeCount; ++c) b[r] += k.matrix[r][c] * x0[c];
  }
  ASSERT_TRUE(SolveCholesky(k.matrix, b, x));
  for (int i = 0; i < kNodeCount; ++i) EXPECT_NEAR(static_cast<double>(x[i]), static_cast<double>(x0[i]), 1e-12);
  NodeMatrix indefinite = k.matrix;
  indefinite[5][5] = -1;
  EXPECT_FALSE(SolveCholesky(indefinite, b, x));
}

// Rows of the identity scaled by 2 with noise scale 1: A = 4 I, and the
// posterior standard deviation sigma / 2 at every node.
TEST(Identifiability, PosteriorOfAnIdentityDesign) {
  Residuals r;
  for (int i = 0; i < kNodeCount; ++i) {
    r.values.push_back(0);
    r.noiseScale.push_back(1);
    for (int c = 0; c < kNodeCount; ++c) r.jacobian.push_back(c == i ? 2 : 0);
  }
  const Identifiability id = IdentifiabilityOf(r, 0.01L);
  EXPECT_NEAR(static_cast<double>(id.condition), 1.0, 1e-15);
  for (int i = 0; i < kNodeCount; ++i) {
    EXPECT_NEAR(static_cast<double>(id.singularValues[i]), 2.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(id.posteriorStd[i]), 0.005, 1e-15);
  }
}

}  // namespace
}  // namespace tarvesk::design
