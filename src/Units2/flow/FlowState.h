// The flow on the grid of 13 nodes and 22 time levels, with the
// observations and the working values of the flow and adjoint solvers.
#pragma once

#include "Units2/NumberTypes.h"

namespace tarvesk {

// Values of one grid array, [node][level]: the 22 levels of a node together.
using GridArray = Real[kNodeCount][kLevelCount];
using LevelArray = std::array<Real, kLevelCount>;

namespace generic {

// Coefficients of the parabola of one quantity through the stencil of one
// centre: value = d^2 a + (d b + f0) with d the distance from node c - 1.
// T is the number type of the solve (an extended real, or a dual number).
template <typename T>
struct ParabolaCoefficients {
  T a, b, f0;
};

// The parabolas of one level's discharge and depth for every stencil
// centre 1..11.
template <typename T>
struct LevelParabolas {
  ParabolaCoefficients<T> discharge[kNodeCount];
  ParabolaCoefficients<T> depth[kNodeCount];
};

}  // namespace generic

using ParabolaCoefficients = generic::ParabolaCoefficients<Real>;
using LevelParabolas = generic::LevelParabolas<Real>;

struct FlowState {
  GridArray Depth{};       // h (m) at node j, level k
  GridArray Discharge{};   // Q (m3/s) at node j, level k
  Real TimeStep = 0;       // dt (s), from the flow set-up
  LevelArray LevelTime{};  // time (s) of each level; level 0 is 0
  LevelArray ObservedDepthUpstream{};    // observed depth at node 0
  LevelArray ObservedDepthDownstream{};  // observed depth at node 12

  // The parabolas of levels 0..20 that the last solve traced its feet in;
  // the adjoint sweep traces the same feet again. Valid once that solve has
  // completed every level.
  LevelParabolas SolvedParabolas[kLevelCount]{};
  bool SolvedParabolasValid = false;

  // Adjoint variables of one backward sweep: p (momentum) and r (mass,
  // scaled by the width) at the later level, and at the level being computed.
  NodeVector AdjointP{}, AdjointR{}, AdjointPNew{}, AdjointRNew{};
};

}  // namespace tarvesk
