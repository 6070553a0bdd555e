// Hydraulic relations of the rectangular channel and the steady initial flow.
#pragma once

#include <cmath>

#include "Units2/NumberTypes.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/FlowState.h"
#include "Units2/kernels/ExtendedMath.h"

namespace tarvesk {

// |base|^exponent = exp(exponent * ln|base|); 0 for base 0.
inline Real PowerAbs(Real base, Real exponent) {
  if (base == 0) return 0;
  return ExtendedExp(exponent * ExtendedLn(std::fabs(base)));
}

// s * sqrt(g h) + Q / 30 / h: u + c for s = +1, u - c for s = -1.
inline Real CharacteristicSpeed(Real Q, Real h, Real s) {
  return s * ExtendedSqrt(channel::kGravity * h) + Q / channel::kWidth / h;
}

// Both characteristic speeds of one state, u + c and u - c: the values of
// CharacteristicSpeed(Q, h, +1) and (Q, h, -1) to the bit, with the square
// root and the divisions formed once.
struct CharacteristicSpeedPair {
  Real plus, minus;
};
inline CharacteristicSpeedPair CharacteristicSpeeds(Real Q, Real h) {
  const Real c = ExtendedSqrt(channel::kGravity * h);
  const Real u = Q / channel::kWidth / h;
  return CharacteristicSpeedPair{c + u, -c + u};
}

// R = 30 h / (2 h + 30), the hydraulic radius of the rectangular section.
inline Real HydraulicRadius(Real h) { return channel::kWidth * h / (2 * h + channel::kWidth); }

// R^(4/3) and R^(-4/3) from one logarithm: PowerAbs(R, 4/3) and
// PowerAbs(R, -4/3) to the bit, for a friction term and a roughness weight
// of the same state.
struct RadiusPowers {
  Real fourThirds, minusFourThirds;
};
inline RadiusPowers RadiusPowersOf(Real R) {
  if (R == 0) return RadiusPowers{0, 0};
  const Real lnR = ExtendedLn(std::fabs(R));
  return RadiusPowers{ExtendedExp(channel::kFourThirds * lnR), ExtendedExp(channel::kMinusFourThirds * lnR)};
}

// Ra^(4/3) and Rb^(4/3), PowerAbs(Ra, 4/3) and PowerAbs(Rb, 4/3) to the
// bit: both logarithms are taken before either exponential, so that the
// two independent chains overlap in the x87 pipeline.
struct RadiusPowerPair {
  Real first, second;
};
inline RadiusPowerPair FourThirdsPowersOf(Real Ra, Real Rb) {
  const Real lnRa = Ra == 0 ? 0 : ExtendedLn(std::fabs(Ra));
  const Real lnRb = Rb == 0 ? 0 : ExtendedLn(std::fabs(Rb));
  return RadiusPowerPair{Ra == 0 ? 0 : ExtendedExp(channel::kFourThirds * lnRa),
                         Rb == 0 ? 0 : ExtendedExp(channel::kFourThirds * lnRb)};
}

// g A Sf = n^2 g Q |Q| / (A R^(4/3)) with A = 30 h, given R^(4/3): the terms
// of two roughness values at one state share the power.
inline Real FrictionTermWith(Real n, Real Q, Real h, Real radiusPower) {
  using namespace channel;
  return (n * n * kGravity * Q) * std::fabs(Q) / (kWidth * h * radiusPower);
}

// g A Sf = n^2 g Q |Q| / (A R^(4/3)) with A = 30 h, R = 30 h / (2 h + 30).
inline Real FrictionTerm(Real n, Real Q, Real h) {
  return FrictionTermWith(n, Q, h, PowerAbs(HydraulicRadius(h), channel::kFourThirds));
}

// dh/dx of gradually varied steady flow, (S0 - Sf) / (1 - Fr^2), with
// numerator and denominator multiplied by g B h.
Real SteadySlope(Real n, Real Q, Real h);
// Integrates Depth[1..12][0] downstream from Depth[0][0] by fourth-order
// Runge-Kutta with the given roughness.
void SteadyProfile(FlowState& flow, const NodeVector& roughness);
// Level 0 (steady flow of the roughness), the boundary discharge at every
// level and the time step.
void FlowSetUp(FlowState& flow, const NodeVector& roughness);

}  // namespace tarvesk
