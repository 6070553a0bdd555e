// The exact gradient of the task's functional as a gradient source of the
// unit (TaskState::gradientSource): the derivative of the trapezoid time
// integral of the squared depth misfit at the two ends, from one solve of
// the flow in dual numbers, written in the adjoint's convention so that the
// methods run on it unchanged: a density along the reach, dJ/dn_j / dx at
// nodes 1..11 (the adjoint's dJ/dn_j is dx times its density), 0 at nodes 0
// and 12, with its trapezoid norm. Each call counts as one gradient
// evaluation (an "adjoint sweep" of the task's counts), fails and stops as
// the sweep does on a norm that is not finite, and sets the stop flag on a
// norm at or below the machine epsilon.
#pragma once

#include "Units2/interface/TaskState.h"

namespace tarvesk::design {

void ExactGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm);

}  // namespace tarvesk::design
