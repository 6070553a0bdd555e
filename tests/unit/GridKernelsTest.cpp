/*
 * Pins down the sums, clamps and small scalar helpers that work on vectors of 13 nodes and on
 * history rows of 23 columns. The inputs are chosen so that a wrong weight, a wrong index or an
 * end node counted by mistake changes the result. Trapezoid kernels include the node spacing and
 * half weights, interior kernels are plain sums, and both leave out nodes 0 and 12.
 */
#include "Units2/kernels/GridKernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvesk {
namespace {

NodeVector Uniform(Real v) {
  NodeVector n;
  n.fill(v);
  return n;
}

// Runs from -0.04 at node 0 to 0.08 at node 12, so the products in the tests below have both
// signs.
NodeVector Ramp() {
  NodeVector n;
  for (int j = 0; j < kNodeCount; ++j) n[j] = 0.01L * (j + 1) - 0.05L;
  return n;
}

TEST(TrapezoidNorm, ConstantAndEndNodesIgnored) {
  // The weights add up to 9 + 2 * 1/2 = 10 spacings.
  EXPECT_NEAR(static_cast<double>(TrapezoidNorm(Uniform(0.035L))), 0.035 * std::sqrt(10 * 1666.66667), 1e-14);
  NodeVector ends{};
  ends[0] = 5;
  ends[12] = -7;
  EXPECT_EQ(TrapezoidNorm(ends), 0);
  // Half weight at nodes 1 and 11, full weight at 2..10.
  NodeVector one{};
  one[1] = 1;
  EXPECT_NEAR(static_cast<double>(TrapezoidNorm(one)), std::sqrt(1666.66667 / 2), 1e-12);
  NodeVector two{};
  two[2] = 1;
  EXPECT_NEAR(static_cast<double>(TrapezoidNorm(two)), std::sqrt(1666.66667), 1e-12);
}

TEST(TrapezoidInner, AgreesWithTheNormAndTheDifferenceForms) {
  const NodeVector a = Ramp();
  const NodeVector b = Uniform(0.02L);
  const Real norm = TrapezoidNorm(a);
  EXPECT_NEAR(static_cast<double>(TrapezoidInner(a, a)), static_cast<double>(norm * norm), 1e-16);
  EXPECT_EQ(TrapezoidDifferenceNorm(a, a, -1), 0);
  EXPECT_EQ(TrapezoidInnerDifference(b, a, a), 0);
  // Subtracting a zero vector must not disturb a single bit of the plain inner product.
  EXPECT_EQ(TrapezoidInnerDifference(b, a, NodeVector{}), TrapezoidInner(b, a));
  NodeVector diff;
  for (int j = 0; j < kNodeCount; ++j) diff[j] = a[j] - b[j];
  // With -1 as the last argument the norm is that of a - b.
  EXPECT_EQ(TrapezoidDifferenceNorm(a, b, -1), TrapezoidNorm(diff));
}

TEST(InteriorKernels, PlainSumsOverNodesOneToEleven) {
  EXPECT_NEAR(static_cast<double>(InteriorNorm(Uniform(0.035L))), 0.035 * std::sqrt(11.0), 1e-16);
  NodeVector a = Uniform(1);
  a[0] = 100;
  a[12] = 100;
  // Eleven products of 1 * 2; counting the two end nodes would add 400.
  EXPECT_EQ(InteriorDot(a, Uniform(2)), 22);
}

TEST(HistoryRowDots, ReadNodeJAtIndexJPlusOne) {
  MyArray r(23, 0.0L), q(23, 0.0L);
  // A single stray column would add 1000 * 1000 to the row product.
  for (int c = 0; c < 23; ++c) r[c] = q[c] = 1000;  // columns outside 2..12 must not count
  for (int c = 2; c <= 12; ++c) {
    r[c] = c;
    q[c] = 1;
  }
  EXPECT_EQ(RowRowDot(r, q), 77);  // 2 + 3 + ... + 12
  NodeVector v{};
  v[1] = 1;
  EXPECT_EQ(RowNodeDot(r, v), 2);  // r[2] pairs with node 1
  v[1] = 0;
  v[11] = 1;
  EXPECT_EQ(RowNodeDot(r, v), 12);  // r[12] pairs with node 11
}

TEST(SignAndMinimum, Basics) {
  EXPECT_EQ(Sign(0), 0);
  EXPECT_EQ(Sign(-0.0L), 0);
  EXPECT_EQ(Sign(3), 1);
  // Too small for a double, where it would become -0 and give 0, so the argument has to stay in
  // extended precision.
  EXPECT_EQ(Sign(-1e-4000L), -1);
  EXPECT_EQ(Minimum(2, 3), 2);
  EXPECT_EQ(Minimum(3, 2), 2);
  // A tie returns the first argument: +0 and -0 tell them apart.
  EXPECT_TRUE(std::signbit(Minimum(-0.0L, 0.0L)));
}

// Values are limited to 0..0.1, and the end nodes then take the limited values of nodes 1 and 11:
// node 0 ends at 0 and not at its own 0.05 or at -0.02, node 12 at 0.1 and not at 0.04 or 0.25.
TEST(ProjectRoughness, ClampsAndCopiesTheInteriorEnds) {
  NodeVector v = Uniform(0.03L);
  v[0] = 0.05L;
  v[1] = -0.02L;
  v[5] = 0.1L;
  v[11] = 0.25L;
  v[12] = 0.04L;
  ProjectRoughness(v);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[5], 0.1L);
  EXPECT_EQ(v[11], 0.1L);
  EXPECT_EQ(v[12], 0.1L);
  EXPECT_EQ(v[3], 0.03L);
}

}  // namespace
}  // namespace tarvesk
