// The exact sensitivity of the flow (every depth's derivative by the 13
// node roughnesses) by forward mode with packed tangents
// (Units2/flow/PackedDual.h): the Jacobian of the solve at a fraction of the
// price of the dual solve of FlowSensitivity.h, whose rules divide once per
// tangent. The depths are those of SolveFlow to the bit.
//
// With tangents in double (SolveFlowJacobian) the derivatives agree with
// the extended-real forward mode to a relative 1e-14 of the largest
// derivative by the same node; with tangents in extended reals
// (SolveFlowJacobianExtended) to rounding.
#pragma once

#include "Units2/NumberTypes.h"
#include "Units2/flow/FlowSensitivity.h"
#include "Units2/flow/FlowState.h"

namespace tarvesk::design {

// Solves the flow of roughness n from the set-up of flow. Returns
// generic::kNoFailedNode, or the node whose new depth was not above zero
// (the sensitivity is then incomplete).
int SolveFlowJacobian(const FlowState& flow, const NodeVector& n, DepthSensitivity& out);
int SolveFlowJacobianExtended(const FlowState& flow, const NodeVector& n, DepthSensitivity& out);

}  // namespace tarvesk::design
