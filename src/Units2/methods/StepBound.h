// The initial step of a line search, and the safeguarded quadratic
// interpolation of its zoom phase.
//
// The step bound is this system's own: the longest step along -d before the
// first interior node leaves [kRoughnessMinimum, kRoughnessMaximum]. The
// interpolation is that of Nocedal and Wright, Numerical Optimization (2nd
// ed.), section 3.5, taken on a bracket [a, b] in place of [0, alpha0]:
// the minimiser of the parabola with value f_a and slope s_a at a that passes
// through (b, f_b), safeguarded by the midpoint.
#pragma once

#include "Units2/NumberTypes.h"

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
