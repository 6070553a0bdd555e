#include "Units2/methods/StepBound.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

namespace tarvesk {
namespace {

// base at every node, then the listed nodes set to their own values.
NodeVector Vec(Real base, std::initializer_list<std::pair<int, Real>> nodes = {}) {
  NodeVector v;
  v.fill(base);
  for (const auto& [j, value] : nodes) v[j] = value;
  return v;
}

// ---------------------------------------------------------------------------
// InterpolateStep

struct InterpolationCase {
  const char* name;
  Real a, b, slopeA, fA, fB;
  Real expected;
};

class InterpolateStepCases : public ::testing::TestWithParam<InterpolationCase> {};

TEST_P(InterpolateStepCases, ParabolaMinimiserOrMidpoint) {
  const InterpolationCase c = GetParam();
  EXPECT_NEAR(InterpolateStep(c.a, c.b, c.slopeA, c.fA, c.fB), c.expected, 1e-18L) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterpolateStepCases,
    ::testing::Values(
        // w = 1, t = 0 - (-1 / 2) / 1
        InterpolationCase{"unit parabola", 0, 1, -1, 1, 1, 0.5L},
        // w = (0 - 1 + 1) / 1 = 0: no parabola
        InterpolationCase{"flat second difference", 0, 1, -1, 1, 0, 0.5L},
        // w = 0.2, t = 2.5 lies beyond b
        InterpolationCase{"minimiser beyond b", 0, 1, -1, 1, 0.2L, 0.5L},
        // w = 2, t = 0.25: inside, and not the midpoint
        InterpolationCase{"minimiser inside", 0, 1, -1, 1, 2, 0.25L},
        // a shifted bracket: w = (2 + 4) / 4 = 1.5, t = 1 + 1 / 1.5
        InterpolationCase{"shifted bracket", 1, 3, -2, 5, 7, 1 + 1 / 1.5L},
        // w = 1, t = 1 = b exactly: not strictly inside
        InterpolationCase{"minimiser on b", 0, 1, -2, 1, 0, 0.5L},
        // s_a = 0 puts t on a
        InterpolationCase{"minimiser on a", 0, 1, 0, 1, 2, 0.5L},
        // w = -1: a maximum at t = -0.5
        InterpolationCase{"concave", 0, 1, -1, 1, -1, 0.5L},
        // (b - a)^2 = 0
        InterpolationCase{"empty bracket at 0", 0, 0, -1, 1, 1, 0},
        InterpolationCase{"empty bracket", 0.3L, 0.3L, -1, 1, 2, 0.3L}),
    [](const ::testing::TestParamInfo<InterpolationCase>& info) {
      std::string s = info.param.name;
      for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

TEST(InterpolateStep, AProposalThatDoesNotCompareGivesTheMidpoint) {
  const Real nan = std::nanl("");
  EXPECT_EQ(InterpolateStep(0, 1, -1, 1, nan), 0.5L);
  EXPECT_EQ(InterpolateStep(0, 1, nan, 1, 1), 0.5L);
}

// ---------------------------------------------------------------------------
// ComputeStepBound

struct BoundCase {
  const char* name;
  NodeVector x, d;
  Real a, b;
  Real expected;
  Real tolerance;
};

class ComputeStepBoundCases : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ComputeStepBoundCases, StepAtWhichTheWorstNodeReachesItsLimit) {
  const BoundCase c = GetParam();
  EXPECT_NEAR(ComputeStepBound(c.x, c.d, c.a, c.b), c.expected, c.tolerance) << c.name;
}

// The excess of a node above 0.1 and a node below 0 with exactly that excess.
const Real kAbove = 0.1L + 0.0625L;
const Real kExcess = kAbove - 0.1L;

INSTANTIATE_TEST_SUITE_P(
    Cases, ComputeStepBoundCases,
    ::testing::Values(
        // y_5 = -0.015, worst 0.015, ratio 0.3: node 5 reaches 0 at 0.7
        BoundCase{"node five leaves below", Vec(0.035L), Vec(0, {{5, 0.05L}}), 2.25L, 2.25L, 0.7L, 1e-15L},
        // a = 2b: y_5 = 0.035 - 0.1, ratio 0.65, s = 0.35 * 2
        BoundCase{"trial length twice the norm", Vec(0.035L), Vec(0, {{5, 0.05L}}), 4, 2, 0.7L, 1e-15L},
        // a = b / 2: y_5 = 0.01 stays inside; d_0 = 0
        BoundCase{"half length stays inside", Vec(0.035L), Vec(0, {{5, 0.05L}}), 2, 4, 0.1L * 2 / 4, 0},
        BoundCase{"inside, d0 zero", Vec(0.05L), Vec(0.001L, {{0, 0}}), 1, 2, 0.1L * 1 / 2, 0},
        BoundCase{"inside, d0 not zero", Vec(0.05L), Vec(0.001L), 1, 2, 0.5L, 0},
        // nodes 0 and 12 far outside are not examined; d_0 != 0 gives a / b
        BoundCase{"end nodes not examined", Vec(0.05L), Vec(0, {{0, 10}, {12, -10}}), 1, 2, 0.5L, 0},
        // y_5 = 0.15: 0.05 above, ratio 0.5
        BoundCase{"node five leaves above", Vec(0.05L), Vec(0, {{5, -0.1L}}), 1, 1, 0.5L, 1e-15L},
        // the worst node already on its limit: ratio 1
        BoundCase{"worst on zero", Vec(0.05L, {{5, 0}}), Vec(0, {{5, 0.01L}}), 1, 1, 0.1L, 0},
        BoundCase{"worst on 0.1", Vec(0.05L, {{5, 0.1L}}), Vec(0, {{5, -0.01L}}), 1, 1, 0.1L, 0},
        // ratio 1 - 5e-11 counts as 1; ratio 1 - 5e-10 does not
        BoundCase{"ratio within tolerance", Vec(0.05L, {{5, 5e-13L}}), Vec(0, {{5, 0.01L}}), 1, 1, 0.1L, 0},
        BoundCase{"ratio outside tolerance", Vec(0.05L, {{5, 5e-12L}}), Vec(0, {{5, 0.01L}}), 1, 1, 5e-10L, 1e-18L},
        // equal excess 0.0625 below 0 at nodes 3 and 7: the earlier node sets the ratio
        // (node 3: 0.0625 / 0.125 -> 0.5; node 7: 0.0625 / 0.09375 -> 1/3)
        BoundCase{"tie keeps node three", Vec(0.05L, {{3, 0.0625L}, {7, 0.03125L}}),
                  Vec(0, {{3, 0.125L}, {7, 0.09375L}}), 1, 1, 0.5L, 1e-18L},
        BoundCase{"tie keeps node three, swapped", Vec(0.05L, {{3, 0.03125L}, {7, 0.0625L}}),
                  Vec(0, {{3, 0.09375L}, {7, 0.125L}}), 1, 1, 1 - 0.0625L / 0.09375L, 1e-18L},
        // a later node with a strictly larger excess replaces the earlier one
        BoundCase{"larger excess later", Vec(0.05L, {{3, 0.0625L}, {7, 0.0625L}}),
                  Vec(0, {{3, 0.125L}, {7, 0.1875L}}), 1, 1, 1 - 0.125L / 0.1875L, 1e-18L},
        // node 2 above 0.1 and node 8 below 0 with the same excess: the scan
        // below 0 comes first, so node 8 (ratio ~0.5) keeps the place
        BoundCase{"shared worst keeps the node below", Vec(0.05L, {{2, 0}, {8, 0.0625L}}),
                  Vec(0, {{2, -kAbove}, {8, 0.0625L + kExcess}}), 1, 1, 1 - kExcess / (0.0625L + kExcess), 1e-18L},
        // a strictly larger excess above 0.1 takes it over (ratio ~0.0625 / 0.1625)
        BoundCase{"larger excess above", Vec(0.05L, {{2, 0}, {8, 0.0625L}}),
                  Vec(0, {{2, -kAbove}, {8, 0.0625L + kExcess / 2}}), 1, 1, 1 - kExcess / kAbove, 1e-18L}),
    [](const ::testing::TestParamInfo<BoundCase>& info) {
      std::string s = info.param.name;
      for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

TEST(ComputeStepBound, TheSharedWorstCaseIsAnExactTie) {
  // Guards the fixture above: node 8 lies exactly kExcess below 0 and node 2
  // exactly kExcess above 0.1, in the arithmetic of the bound.
  const Real y8 = 0.0625L - (1 * (0.0625L + kExcess)) / 1;
  const Real y2 = 0 - (1 * -kAbove) / 1;
  EXPECT_EQ(-y8, kExcess);
  EXPECT_EQ(y2 - 0.1L, kExcess);
}

TEST(ComputeStepBound, ADirectionOfNormZeroHasNoStep) {
  EXPECT_EQ(ComputeStepBound(Vec(0.035L), Vec(0), 2.25L, 0), 0);
  EXPECT_EQ(ComputeStepBound(Vec(0.035L), Vec(0, {{5, 0.05L}}), 2.25L, 0), 0);
}

}  // namespace
}  // namespace tarvesk
