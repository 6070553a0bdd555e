// Hydraulic relations of the rectangular channel and the steady initial flow.
#pragma once

#include <cmath>

#include "Units2/NumberTypes.h"
#include "Units2/flow/Channel.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/DualNumber.h"
#include "Units2/flow/FlowState.h"
#include "Units2/kernels/ExtendedMath.h"

namespace tarvesk {

// The relations that the flow solver evaluates, written once over the
// number type T: an extended real, or a dual number that carries the
// derivatives with respect to the roughness (Units2/flow/DualNumber.h).
// The extended-real entry points below them give the same bits.
namespace generic {

// Exponents of Manning's formula for the discharge of uniform flow.
constexpr Real kTwoThirds = 2.0L / 3.0L;
constexpr Real kFiveThirds = 5.0L / 3.0L;

// |base|^exponent = exp(exponent * ln|base|); 0 for base 0.
template <typename T>
inline T PowerAbs(const T& base, Real exponent) {
  if (base == 0) return T(0);
  return ExtendedExp(exponent * ExtendedLn(Abs(base)));
}

// s * sqrt(g h) + Q / B / h: u + c for s = +1, u - c for s = -1.
template <typename T, typename C>
inline T CharacteristicSpeedIn(const C& ch, const T& Q, const T& h, Real s) {
  return s * ExtendedSqrt(ch.Gravity() * h) + Q / ch.Width() / h;
}
template <typename T>
inline T CharacteristicSpeed(const T& Q, const T& h, Real s) {
  return CharacteristicSpeedIn(SystemChannel{}, Q, h, s);
}

// Both characteristic speeds of one state, u + c and u - c: the values of
// CharacteristicSpeed(Q, h, +1) and (Q, h, -1) to the bit, with the square
// root and the divisions formed once.
template <typename T>
struct CharacteristicSpeedPair {
  T plus, minus;
};
template <typename T, typename C>
inline CharacteristicSpeedPair<T> CharacteristicSpeedsIn(const C& ch, const T& Q, const T& h) {
  const T c = ExtendedSqrt(ch.Gravity() * h);
  const T u = Q / ch.Width() / h;
  return CharacteristicSpeedPair<T>{c + u, -c + u};
}
template <typename T>
inline CharacteristicSpeedPair<T> CharacteristicSpeeds(const T& Q, const T& h) {
  return CharacteristicSpeedsIn(SystemChannel{}, Q, h);
}

// R = B h / (2 h + B), the hydraulic radius of the rectangular section.
template <typename T, typename C>
inline T HydraulicRadiusIn(const C& ch, const T& h) {
  return ch.Width() * h / (2 * h + ch.Width());
}
template <typename T>
inline T HydraulicRadius(const T& h) {
  return HydraulicRadiusIn(SystemChannel{}, h);
}

// Ra^(4/3) and Rb^(4/3), PowerAbs(Ra, 4/3) and PowerAbs(Rb, 4/3) to the
// bit: both logarithms are taken before either exponential, so that the
// two independent chains overlap in the x87 pipeline.
template <typename T>
struct RadiusPowerPair {
  T first, second;
};
template <typename T>
inline RadiusPowerPair<T> FourThirdsPowersOf(const T& Ra, const T& Rb) {
  const T lnRa = Ra == 0 ? T(0) : ExtendedLn(Abs(Ra));
  const T lnRb = Rb == 0 ? T(0) : ExtendedLn(Abs(Rb));
  return RadiusPowerPair<T>{Ra == 0 ? T(0) : ExtendedExp(channel::kFourThirds * lnRa),
                            Rb == 0 ? T(0) : ExtendedExp(channel::kFourThirds * lnRb)};
}

// g A Sf = n^2 g Q |Q| / (A R^(4/3)) with A = 30 h, given R^(4/3): the terms
// of two roughness values at one state share the power.
template <typename T, typename C>
inline T FrictionTermWithIn(const C& ch, const T& n, const T& Q, const T& h, const T& radiusPower) {
  return (n * n * ch.Gravity() * Q) * Abs(Q) / (ch.Width() * h * radiusPower);
}
template <typename T>
inline T FrictionTermWith(const T& n, const T& Q, const T& h, const T& radiusPower) {
  return FrictionTermWithIn(SystemChannel{}, n, Q, h, radiusPower);
}

// g A Sf = n^2 g Q |Q| / (A R^(4/3)) with A = B h, R = B h / (2 h + B).
template <typename T, typename C>
inline T FrictionTermIn(const C& ch, const T& n, const T& Q, const T& h) {
  return FrictionTermWithIn(ch, n, Q, h, PowerAbs(HydraulicRadiusIn(ch, h), channel::kFourThirds));
}
template <typename T>
inline T FrictionTerm(const T& n, const T& Q, const T& h) {
  return FrictionTermIn(SystemChannel{}, n, Q, h);
}

// Q = A R^(2/3) sqrt(S0) / n, the discharge of uniform flow at depth h
// (Manning's formula), and its derivative dQ/dh = Q (5/3 - 4 h / (3 (B + 2 h))) / h.
template <typename T, typename C>
inline T NormalDischargeIn(const C& ch, const T& n, const T& h) {
  return ch.Width() * h * PowerAbs(HydraulicRadiusIn(ch, h), kTwoThirds) * ExtendedSqrt(Real(ch.BedSlope())) / n;
}
template <typename T, typename C>
inline T NormalDischargeSlopeIn(const C& ch, const T& Q, const T& h) {
  return Q * (kFiveThirds - h * 4 / ((h * 2 + ch.Width()) * 3)) / h;
}

}  // namespace generic

using CharacteristicSpeedPair = generic::CharacteristicSpeedPair<Real>;
using RadiusPowerPair = generic::RadiusPowerPair<Real>;

inline Real PowerAbs(Real base, Real exponent) { return generic::PowerAbs(base, exponent); }
inline Real CharacteristicSpeed(Real Q, Real h, Real s) { return generic::CharacteristicSpeed(Q, h, s); }
inline CharacteristicSpeedPair CharacteristicSpeeds(Real Q, Real h) { return generic::CharacteristicSpeeds(Q, h); }
inline Real HydraulicRadius(Real h) { return generic::HydraulicRadius(h); }
inline RadiusPowerPair FourThirdsPowersOf(Real Ra, Real Rb) { return generic::FourThirdsPowersOf(Ra, Rb); }
inline Real FrictionTermWith(Real n, Real Q, Real h, Real radiusPower) {
  return generic::FrictionTermWith(n, Q, h, radiusPower);
}
inline Real FrictionTerm(Real n, Real Q, Real h) { return generic::FrictionTerm(n, Q, h); }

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

// dh/dx of gradually varied steady flow, (S0 - Sf) / (1 - Fr^2), with
// numerator and denominator multiplied by g B h, on reach ch.
template <typename C>
Real SteadySlopeIn(const C& ch, Real n, Real Q, Real h) {
  const Real R = ch.Width() * h / (2 * h + ch.Width());
  const Real numerator = ch.GravityTimesWidth() * h * ch.BedSlope() -
                         ch.Gravity() * PowerAbs(n * Q * PowerAbs(R, channel::kMinusTwoThirds), 2) / (ch.Width() * h);
  const Real denominator = ch.GravityTimesWidth() * h - PowerAbs(Q / h, 2) / ch.Width();
  return numerator / denominator;
}
// The same on the system's channel.
Real SteadySlope(Real n, Real Q, Real h);
// Integrates depth[1..last][0] downstream from depth[0][0] by fourth-order
// Runge-Kutta with the given roughness and the discharges of level 0, on
// reach ch.
template <typename C, typename Grid, typename Nodes>
void SteadyProfileIn(const C& ch, Grid& depth, const Grid& discharge, const Nodes& n) {
  const Real dx = ch.Spacing();
  for (int j = 0; j <= ch.LastNode() - 1; ++j) {
    const Real Qj = discharge[j][0];
    const Real Qnext = discharge[j + 1][0];
    const Real hj = depth[j][0];
    const Real nm = (n[j] + n[j + 1]) * 0.5L;
    const Real Qm = (Qj + Qnext) * 0.5L;
    const Real k1 = SteadySlopeIn(ch, n[j], Qj, hj) * dx;
    const Real k2 = SteadySlopeIn(ch, nm, Qm, k1 * 0.5L + hj) * dx;
    const Real k3 = SteadySlopeIn(ch, nm, Qm, k2 * 0.5L + hj) * dx;
    const Real k4 = SteadySlopeIn(ch, n[j + 1], Qnext, hj + k3) * dx;
    depth[j + 1][0] = ((k2 + k3) * 2 + k1 + k4) / 6 + hj;
  }
}
// The same on the system's channel: Depth[1..12][0] from Depth[0][0].
void SteadyProfile(FlowState& flow, const NodeVector& roughness);
// Level 0 (steady flow of the roughness), the boundary discharge at every
// level and the time step.
void FlowSetUp(FlowState& flow, const NodeVector& roughness);

}  // namespace tarvesk
