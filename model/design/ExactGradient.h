// The exact gradient of the task's functional as a gradient source of the
// unit (TaskState::gradientSource): the derivative of the trapezoid time
// integral of the squared depth misfit at the two ends, written in the
// adjoint's convention so that the methods run on it unchanged: a density
// along the reach, dJ/dn_j / dx at nodes 1..11 (the adjoint's dJ/dn_j is dx
// times its density), 0 at nodes 0 and 12, with its trapezoid norm. Each
// call counts as one gradient evaluation (an "adjoint sweep" of the task's
// counts), fails and stops as the sweep does on a norm that is not finite,
// and sets the stop flag on a norm at or below the machine epsilon.
#pragma once

#include "Units2/interface/TaskState.h"

namespace tarvesk::design {

// The gradient sources differ in how they differentiate the solve, not in
// what: each is the derivative of the discrete solve, the others' to
// rounding.

// The fastest, the one of the methods on the exact gradient: one solve with
// 13 tangents packed in double (PackedSensitivity.h), which also gives the
// functional's value; its dJ/dn agrees with the forward mode in extended
// reals to a relative 1e-15 of the largest component.
void ExactGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm);

// By reverse mode in extended reals: one solve recorded on a tape and one
// backward pass over it (ReverseSensitivity.h); the forward mode's to a
// relative 1e-17 or so.
void ReverseExactGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm);

// By forward mode in extended reals: one solve in dual numbers carrying 13
// tangents (FlowSensitivity.h), the reference the others are checked
// against.
void ForwardExactGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm);

}  // namespace tarvesk::design
