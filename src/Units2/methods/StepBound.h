// The initial step of a line search, and the safeguarded quadratic
// interpolation of its zoom phase.
#pragma once

#include "NumberTypes.h"

namespace tarvesk {

// Moves x by the length a along -d (b the norm of d), finds the interior
// node that lies furthest outside [0, 0.1] and returns the step at which it
// reaches its limit; 0.1 a / b when the ratio lies within 1e-10 of 1 (no
// divisor, or the worst node already on its limit). A direction of norm
// b = 0 has no step: 0.
Real ComputeStepBound(NodeVector x, NodeVector d, Real a, Real b);

// Minimiser of the parabola through (a, f_a) with slope s_a that passes
// through (b, f_b); the midpoint when it is not formed or not inside (a, b).
Real InterpolateStep(Real a, Real b, Real s_a, Real f_a, Real f_b);

}  // namespace tarvesk
