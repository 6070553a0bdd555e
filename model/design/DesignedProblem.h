// The least-squares problem of one observation design on one reference:
// the flow set-up of the task, the observed depths of the design, and the
// evaluation of residuals, Jacobian, functional and gradient at any
// roughness, each from one solve of the flow with packed tangents in double
// (PackedSensitivity.h).
#pragma once

#include <memory>

#include "ObservationDesign.h"
#include "Units2/flow/FlowSensitivity.h"
#include "Units2/flow/FlowState.h"

namespace tarvesk::design {

struct DesignedProblem {
  FlowState flow;          // level 0, boundary discharge and time step of the task's set-up
  NodeVector reference{};  // the roughness that made the observations
  ObservationDesign design;
  GridArray observed;      // the design's observed depths, every node and level
  long long sensitivitySolves = 0;
};

// Observations from the flow of the reference with the design's noise.
// False when the flow of the reference fails.
bool SetUpProblem(DesignedProblem& problem, const FlowState& flow, const NodeVector& reference,
                  const ObservationDesign& design);

// One solve with packed tangents at n. False when a depth fails; failedNode
// names it.
bool SolveSensitivity(DesignedProblem& problem, const NodeVector& n, DepthSensitivity& s, int& failedNode);
bool EvaluateResiduals(DesignedProblem& problem, const NodeVector& n, Residuals& r, int& failedNode);
bool EvaluateFunctional(DesignedProblem& problem, const NodeVector& n, Real& J, NodeVector& gradient,
                        int& failedNode);

}  // namespace tarvesk::design
