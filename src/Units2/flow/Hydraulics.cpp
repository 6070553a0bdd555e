/*
 * Applies the reach-generic steady-flow templates to the system's channel and prepares a flow for
 * solving: the steady profile fills level 0, whose end states then fix the time step.
 */
#include "Units2/flow/Hydraulics.h"

#include <cmath>

#include "Units2/flow/ChannelConstants.h"
#include "Units2/kernels/ExtendedMath.h"

namespace tarvesk {

using namespace channel;

Real SteadySlope(Real n, Real Q, Real h) { return SteadySlopeIn(SystemChannel{}, n, Q, h); }

void SteadyProfile(FlowState& flow, const NodeVector& n) {
  SteadyProfileIn(SystemChannel{}, flow.Depth, flow.Discharge, n);
}

void FlowSetUp(FlowState& flow, const NodeVector& roughness) {
  flow.SolvedParabolasValid = false;  // a new level 0: no solve of it yet
  for (int j = 0; j < kNodeCount; ++j) flow.Discharge[j][0] = kDischarge;
  flow.Depth[0][0] = kUpstreamDepth;
  // Marches downstream from Depth[0][0] with the level 0 discharges, so both must be set first.
  SteadyProfile(flow, roughness);
  for (int k = 0; k < kLevelCount; ++k) {
    flow.Discharge[0][k] = kDischarge;
    flow.Discharge[kLastNode][k] = kDischarge;
  }
  const Real lambda0 = CharacteristicSpeed(flow.Discharge[0][0], flow.Depth[0][0], +1);
  const Real lambda12 = CharacteristicSpeed(flow.Discharge[kLastNode][0], flow.Depth[kLastNode][0], +1);
  // The larger u + c of the two end nodes governs: doubling it halves TimeStep.
  const Real lambdaMax = lambda0 < lambda12 ? lambda12 : lambda0;
  flow.TimeStep = kCourantSpacing / lambdaMax;
}

}  // namespace tarvesk
