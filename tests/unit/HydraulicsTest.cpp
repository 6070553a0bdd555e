/*
 * Checks the formulas of the channel flow one by one and then the starting state that FlowSetUp
 * builds from them. The steady slope gives the depth profile at level 0, and the characteristic
 * speeds at the two ends give the time step. The reference numbers belong to a discharge of 107
 * and an upstream depth of 4.5.
 */
#include "Units2/flow/Hydraulics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Units2/flow/ChannelConstants.h"

namespace tarvesk {
namespace {

NodeVector Uniform(Real n) {
  NodeVector v;
  v.fill(n);
  return v;
}

TEST(PowerAbs, ZeroBaseGivesZeroForAnyExponentAndTheSignIsIgnored) {
  EXPECT_EQ(PowerAbs(0, 2), 0);
  // std::pow would give infinity here and 1 for the exponent 0 below, so the zero base needs a
  // case of its own.
  EXPECT_EQ(PowerAbs(0, -2.0L / 3.0L), 0);
  EXPECT_EQ(PowerAbs(0, 0), 0);
  EXPECT_EQ(PowerAbs(-3, 2), PowerAbs(3, 2));
  EXPECT_NEAR(static_cast<double>(PowerAbs(3, 2)), 9.0, 1e-15);
  EXPECT_NEAR(static_cast<double>(PowerAbs(8, 4.0L / 3.0L)), 16.0, 1e-14);
}

TEST(CharacteristicSpeed, ForwardAndBackwardSpeedsOfTheUpstreamState) {
  // Half the difference of the two speeds, (7.44 + 5.85) / 2 = 6.645, is the wave speed
  // sqrt(9.8156 * 4.5); half their sum, about 0.795, is the speed of the water.
  EXPECT_NEAR(static_cast<double>(CharacteristicSpeed(107, 4.5L, +1)), 7.44, 0.005);
  EXPECT_NEAR(static_cast<double>(CharacteristicSpeed(107, 4.5L, -1)), -5.85, 0.005);
  const Real c = std::sqrt(9.8156L * 3);
  EXPECT_EQ(CharacteristicSpeed(0, 3, +1), c);
  EXPECT_EQ(CharacteristicSpeed(0, 3, -1), -c);
}

TEST(FrictionTerm, ValueSignAndZeros) {
  EXPECT_NEAR(static_cast<double>(FrictionTerm(0.035L, 107, 4.5L)), 0.195, 0.0005);
  // Odd in the discharge, so friction changes sign when the flow turns round.
  EXPECT_EQ(FrictionTerm(0.035L, -107, 4.5L), -FrictionTerm(0.035L, 107, 4.5L));
  EXPECT_EQ(FrictionTerm(0.035L, 0, 4.5L), 0);
  EXPECT_EQ(FrictionTerm(0, 107, 4.5L), 0);
}

TEST(SteadySlope, VanishesAtNormalDepthAndHasTheSignOfTheDepthAboveIt) {
  // Normal depth of 0.035 and 107 m3/s: bisection on the sign of the slope.
  Real low = 2, high = 6;
  // The slope is positive at high and not positive at low throughout. The first middle, 4, raises
  // low; the next, 5, lowers high. A hundred halvings of an interval of 4 go beyond the resolution
  // of Real.
  for (int i = 0; i < 100; ++i) {
    const Real mid = (low + high) / 2;
    (SteadySlope(0.035L, 107, mid) > 0 ? high : low) = mid;
  }
  EXPECT_NEAR(static_cast<double>(low), 4.47, 0.005);
  EXPECT_GT(SteadySlope(0.035L, 107, 5.0L), 0);  // above normal depth
  EXPECT_LT(SteadySlope(0.035L, 107, 3.0L), 0);  // between critical and normal depth
}

struct SetUpCase {
  Real roughness;
  double lastDepth;
  double timeStep;
};

class FlowSetUpByRoughness : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(FlowSetUpByRoughness, DepthAtTheDownstreamEndAndTimeStep) {
  const SetUpCase c = GetParam();
  FlowState flow;
  FlowSetUp(flow, Uniform(c.roughness));
  EXPECT_EQ(flow.Depth[0][0], 4.5L);
  // The upstream depth is fixed, so the roughness shows itself at the downstream end.
  EXPECT_NEAR(static_cast<double>(flow.Depth[12][0]), c.lastDepth, 0.005);
  EXPECT_NEAR(static_cast<double>(flow.TimeStep), c.timeStep, 0.5);
  for (int j = 0; j < kNodeCount; ++j) EXPECT_EQ(flow.Discharge[j][0], 107);
  for (int k = 0; k < kLevelCount; ++k) {
    EXPECT_EQ(flow.Discharge[0][k], 107);
    EXPECT_EQ(flow.Discharge[12][k], 107);
  }
  // The profile rises monotonically downstream for subcritical flow above normal depth.
  for (int j = 1; j < kNodeCount; ++j) EXPECT_GT(flow.Depth[j][0], flow.Depth[j - 1][0]);
}

// The smoother reach has a lower normal depth, so its profile climbs further above 4.5. Deeper
// water carries faster waves, which is why the step drops from 199 to 171.
INSTANTIATE_TEST_SUITE_P(UniformReaches, FlowSetUpByRoughness,
                         ::testing::Values(SetUpCase{0.035L, 4.69, 199}, SetUpCase{0.02L, 7.00, 171}));

TEST(FlowSetUp, TimeStepComesFromTheFasterEnd) {
  FlowState flow;
  FlowSetUp(flow, Uniform(0.035L));
  const Real lambda0 = CharacteristicSpeed(107, flow.Depth[0][0], +1);
  const Real lambda12 = CharacteristicSpeed(107, flow.Depth[12][0], +1);
  EXPECT_NEAR(static_cast<double>(lambda0), 7.44, 0.005);
  EXPECT_NEAR(static_cast<double>(lambda12), 7.54, 0.005);
  // 1500.000003 is 0.9 of the spacing 1666.66667, so the faster wave crosses nine tenths of a cell
  // in one step. Taking the upstream speed 7.44 would give about 202 in place of 199.
  EXPECT_EQ(flow.TimeStep, 1500.000003L / lambda12);
}

}  // namespace
}  // namespace tarvesk
