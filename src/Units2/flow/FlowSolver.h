// Unsteady flow along the reach by the method of characteristics, and the
// misfit functional of the depths at the two ends against the observations.
#pragma once

#include "NumberTypes.h"
#include "interface/TaskState.h"

namespace tarvesk {

// Roughness, discharge and depth interpolated at x on level k.
struct FootValues {
  Real roughness;
  Real discharge;
  Real depth;
};

// The parabola through nodes c - 1, c, c + 1 (c = j, but 1 for node 0 and 11
// for node 12), evaluated at x for the roughness n and for the discharge and
// depth of level k. Points outside the stencil are extrapolated.
FootValues InterpolateAtFoot(const FlowState& flow, int j, int k, const NodeVector& n, Real x);

// Solves levels 1..21 from level 0 for roughness n and returns
// J = integral over time of the squared depth misfit at both ends
// (trapezoidal rule). On a depth that is not above zero it sets the stop
// flag and the message and returns 0.
Real SolveFlow(TaskState& task, const NodeVector& n);

}  // namespace tarvesk
