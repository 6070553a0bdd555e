// The exact sensitivity of the flow: the derivative of every computed depth
// (every node, every level) with respect to the 13 node roughnesses, by
// forward-mode differentiation through the flow solver itself, run in dual
// numbers that carry 13 tangents. The derivatives are exact to rounding:
// they are those of the discrete solve, not of the flow equations.
//
// It reads the task's flow set-up (level 0, the boundary discharge and the
// time step) and writes nothing of the task: no record, no count, no stop
// flag.
#pragma once

#include "Units2/NumberTypes.h"
#include "Units2/flow/FlowState.h"

namespace tarvesk {

// dh[j][k] / dn[i] of one solve, with the depths themselves.
struct DepthSensitivity {
  GridArray depth;                                     // h (m) at node j, level k
  Real derivative[kNodeCount][kLevelCount][kNodeCount];  // dh[j][k] / dn[i]
  LevelArray levelTime;                                 // time (s) of each level
};

// Solves the flow of roughness n from the set-up of flow in dual numbers.
// Returns generic::kNoFailedNode, or the node whose new depth was not above
// zero (the sensitivity is then incomplete). The depths are those of
// SolveFlow to the bit.
int SolveFlowSensitivity(const FlowState& flow, const NodeVector& n, DepthSensitivity& out);

}  // namespace tarvesk
