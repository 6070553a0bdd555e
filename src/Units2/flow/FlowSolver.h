// Unsteady flow along the reach by the method of characteristics, and the
// misfit functional of the depths at the two ends against the observations.
#pragma once

#include "Units2/NumberTypes.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/interface/TaskState.h"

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

// d^2 a + (d b + f0).
inline Real EvaluateParabola(const ParabolaCoefficients& p, Real d) { return d * d * p.a + (d * p.b + p.f0); }

// dx^2 = PowerAbs(dx, 2), a power of a constant: formed once.
Real SpacingSquared();

// The parabolas of the roughness and of one level's discharge and depth for
// every stencil centre 1..11. They depend on the level's node values alone,
// not on the point, so the solvers form them once for all the feet they
// trace on that level; the values at a point are those of InterpolateAtFoot
// to the bit.
struct FootInterpolation {
  ParabolaCoefficients roughness[kNodeCount];
  LevelParabolas level;
};

void PrepareRoughnessParabolas(FootInterpolation& parabolas, const NodeVector& n);
void PrepareLevelParabolas(FootInterpolation& parabolas, const FlowState& flow, int k);
// The parabolas of level k as the last solve formed them, when it completed
// (levels 0..20), else formed anew: the same values to the bit.
void LevelParabolasOfSolve(FootInterpolation& parabolas, const FlowState& flow, int k);
// Centre of the stencil of node j.
inline int StencilCentre(int j) {
  if (j == 0) return 1;
  if (j == kLastNode) return 11;
  return j;
}
// Both solvers interpolate at every foot of every pass: inline, so that
// the values stay in the x87 registers.
inline FootValues InterpolateAtFoot(const FootInterpolation& parabolas, int j, Real x) {
  const int c = StencilCentre(j);
  const Real d = x - channel::NodePosition(c - 1);
  return FootValues{EvaluateParabola(parabolas.roughness[c], d), EvaluateParabola(parabolas.level.discharge[c], d),
                    EvaluateParabola(parabolas.level.depth[c], d)};
}

// Solves levels 1..21 from level 0 for roughness n and returns
// J = integral over time of the squared depth misfit at both ends
// (trapezoidal rule). On a depth that is not above zero it sets the stop
// flag and the message and returns 0.
Real SolveFlow(TaskState& task, const NodeVector& n);

}  // namespace tarvesk
