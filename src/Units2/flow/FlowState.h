// The flow on the grid of 13 nodes and 22 time levels, with the
// observations and the working values of the flow and adjoint solvers.
#pragma once

#include "NumberTypes.h"

namespace tarvesk {

// Values of one grid array, [node][level]: the 22 levels of a node together.
using GridArray = Real[kNodeCount][kLevelCount];
using LevelArray = std::array<Real, kLevelCount>;

struct FlowState {
  GridArray Depth{};       // h (m) at node j, level k
  GridArray Discharge{};   // Q (m3/s) at node j, level k
  Real TimeStep = 0;       // dt (s), from the flow set-up
  LevelArray LevelTime{};  // time (s) of each level; level 0 is 0
  LevelArray ObservedDepthUpstream{};    // observed depth at node 0
  LevelArray ObservedDepthDownstream{};  // observed depth at node 12

  // Adjoint variables of one backward sweep: p (momentum) and r (mass,
  // scaled by the width) at the later level, and at the level being computed.
  NodeVector AdjointP{}, AdjointR{}, AdjointPNew{}, AdjointRNew{};
};

}  // namespace tarvesk
