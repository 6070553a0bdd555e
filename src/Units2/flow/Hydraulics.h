// Hydraulic relations of the rectangular channel and the steady initial flow.
#pragma once

#include "NumberTypes.h"
#include "flow/FlowState.h"

namespace tarvesk {

// |base|^exponent = exp(exponent * ln|base|); 0 for base 0.
Real PowerAbs(Real base, Real exponent);
// s * sqrt(g h) + Q / 30 / h: u + c for s = +1, u - c for s = -1.
Real CharacteristicSpeed(Real Q, Real h, Real s);
// g A Sf = n^2 g Q |Q| / (A R^(4/3)) with A = 30 h, R = 30 h / (2 h + 30).
Real FrictionTerm(Real n, Real Q, Real h);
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
