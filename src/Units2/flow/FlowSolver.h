// Unsteady flow along the reach by the method of characteristics, and the
// misfit functional of the depths at the two ends against the observations.
//
// Source: the method of characteristics with specified time intervals on a
// fixed grid, as in M. H. Chaudhry, Open-Channel Flow (2nd ed., Springer,
// 2008), chapter on the method of characteristics, and E. B. Wylie and
// V. L. Streeter, Fluid Transients (McGraw-Hill, 1978): the two
// compatibility relations of the Saint-Venant equations of a rectangular
// channel,
//   along dx/dt = u + c:  dQ - B (u - c) dh = g A (S0 - Sf) dt,
//   along dx/dt = u - c:  dQ - B (u + c) dh = g A (S0 - Sf) dt,
// with Manning's friction slope Sf = n^2 Q |Q| / (A^2 R^(4/3)), the feet of
// the characteristics interpolated by a parabola through three nodes of the
// old level, and three passes per node: a predictor at the feet, then two
// corrector passes with the feet traced again by the mean speeds. At the
// two ends the one characteristic from inside meets the prescribed
// discharge. The functional is the trapezoidal rule in time of the squared
// depth misfit at both ends.
//
// Symbols and their names here:
//   x_j, t_k                     NodePosition(j), LevelTime[k]
//   h, Q (node j, level k)       Depth[j][k], Discharge[j][k]
//   n (node j)                   n[j]; at a foot FootValues::roughness
//   B, A = B h, R = A / (B + 2h) kWidth, kWidth * h, HydraulicRadius(h)
//   u + c, u - c                 CharacteristicSpeed(Q, h, +1), (Q, h, -1)
//   x_P, x_M (feet of C+, C-)    footXPlus, footXMinus
//   (n, Q, h) at x_P, x_M        plus, minus
//   states along C+, C-          (na, qa, ha), (qb, hb)
//   at an end node: its one foot footX, foot, and the state (nc, qc, hc)
//   B (u - c), B (u + c)         cm, cp
//   g A S0, g A Sf               BedSlopeTerm(h), FrictionTerm(n, Q, h)
//   g A (S0 - Sf) along C+, C-   Sa, Sb
//   dt                           TimeStep
#pragma once

#include "Units2/NumberTypes.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/GenericFlowSolver.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk {

// Roughness, discharge and depth interpolated at x on level k.
using FootValues = generic::FootValues<Real>;

// The parabola through nodes c - 1, c, c + 1 (c = j, but 1 for node 0 and 11
// for node 12), evaluated at x for the roughness n and for the discharge and
// depth of level k. Points outside the stencil are extrapolated.
FootValues InterpolateAtFoot(const FlowState& flow, int j, int k, const NodeVector& n, Real x);

// d^2 a + (d b + f0).
inline Real EvaluateParabola(const ParabolaCoefficients& p, Real d) { return generic::EvaluateParabola(p, d); }

// The parabolas of the roughness and of one level's discharge and depth for
// every stencil centre 1..11, formed once for all the feet traced on that
// level; the values at a point are those of InterpolateAtFoot to the bit.
using FootInterpolation = generic::FootInterpolation<Real>;

void PrepareRoughnessParabolas(FootInterpolation& parabolas, const NodeVector& n);
void PrepareLevelParabolas(FootInterpolation& parabolas, const FlowState& flow, int k);
// The parabolas of level k as the last solve formed them, when it completed
// (levels 0..20), else formed anew: the same values to the bit.
void LevelParabolasOfSolve(FootInterpolation& parabolas, const FlowState& flow, int k);
// Centre of the stencil of node j.
inline int StencilCentre(int j) { return generic::StencilCentre(j); }
inline FootValues InterpolateAtFoot(const FootInterpolation& parabolas, int j, Real x) {
  return generic::InterpolateAtFoot(parabolas, j, x);
}

// Solves levels 1..21 from level 0 for roughness n and returns
// J = integral over time of the squared depth misfit at both ends
// (trapezoidal rule). On a depth that is not above zero it sets the stop
// flag and the message and returns 0.
Real SolveFlow(TaskState& task, const NodeVector& n);

}  // namespace tarvesk
