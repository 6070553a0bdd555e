// Gradient of the misfit functional with respect to the node roughness, by
// the adjoint of the flow equations integrated backward in time along the
// same characteristics.
#pragma once

#include "Units2/NumberTypes.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk {

// K = lambda sign(Q) 2F / Q - (F / h)(1 + 40 / (2h + 30)) - g B S0: minus the
// derivative of the momentum source g B h S0 - F along the characteristic
// combination whose coefficient is lambda.
Real AdjointSourceCoefficient(Real n, Real Q, Real h, Real lambda);

// Sweeps the adjoint from level 21 down to level 0 over the flow that the
// last SolveFlow left for the same roughness n, and writes the gradient
// (0 at nodes 0 and 12) and its trapezoid norm. Does nothing when the stop
// flag is set; sets it when the norm is not above the machine epsilon.
void AdjointGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm);

}  // namespace tarvesk
