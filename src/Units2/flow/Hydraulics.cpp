/*
 * Builds the state a flow solve starts from: steady depths at level 0, the discharge held at both
 * ends, and the time step. FlowSetUp runs in a fixed order, since SteadyProfile marches from the
 * discharge and upstream depth already stored in the FlowState, and the time step is taken from
 * the end depths it leaves there.
 */
#include "Units2/flow/Hydraulics.h"

#include <cmath>

#include "Units2/flow/ChannelConstants.h"
#include "Units2/kernels/ExtendedMath.h"

namespace tarvesk {

using namespace channel;

Real SteadySlope(Real n, Real Q, Real h) {
  const Real R = kWidth * h / (2 * h + kWidth);
  const Real numerator = kGravityTimesWidth * h * kBedSlope -
                         kGravity * PowerAbs(n * Q * PowerAbs(R, kMinusTwoThirds), 2) / (kWidth * h);
  // Positive in subcritical flow and zero at critical depth, where the division breaks down.
  const Real denominator = kGravityTimesWidth * h - PowerAbs(Q / h, 2) / kWidth;
  return numerator / denominator;
}

void SteadyProfile(FlowState& flow, const NodeVector& n) {
  for (int j = 0; j <= 11; ++j) {
    const Real Qj = flow.Discharge[j][0];
    const Real Qnext = flow.Discharge[j + 1][0];
    const Real hj = flow.Depth[j][0];
    const Real nm = (n[j] + n[j + 1]) * 0.5L;
    const Real Qm = (Qj + Qnext) * 0.5L;
    const Real k1 = SteadySlope(n[j], Qj, hj) * kSpacing;
    const Real k2 = SteadySlope(nm, Qm, k1 * 0.5L + hj) * kSpacing;
    const Real k3 = SteadySlope(nm, Qm, k2 * 0.5L + hj) * kSpacing;
    const Real k4 = SteadySlope(n[j + 1], Qnext, hj + k3) * kSpacing;
    flow.Depth[j + 1][0] = ((k2 + k3) * 2 + k1 + k4) / 6 + hj;
  }
}

void FlowSetUp(FlowState& flow, const NodeVector& roughness) {
  flow.SolvedParabolasValid = false;  // a new level 0: no solve of it yet
  for (int j = 0; j < kNodeCount; ++j) flow.Discharge[j][0] = kDischarge;
  flow.Depth[0][0] = kUpstreamDepth;
  SteadyProfile(flow, roughness);
  for (int k = 0; k < kLevelCount; ++k) {
    flow.Discharge[0][k] = kDischarge;
    flow.Discharge[kLastNode][k] = kDischarge;
  }
  const Real lambda0 = CharacteristicSpeed(flow.Discharge[0][0], flow.Depth[0][0], +1);
  const Real lambda12 = CharacteristicSpeed(flow.Discharge[kLastNode][0], flow.Depth[kLastNode][0], +1);
  // The faster of the two end waves sets the step, so a wave at that speed covers kCourantSpacing
  // in one step.
  const Real lambdaMax = lambda0 < lambda12 ? lambda12 : lambda0;
  flow.TimeStep = kCourantSpacing / lambdaMax;
}

}  // namespace tarvesk
