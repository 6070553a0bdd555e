/*
 * Turns flow solves into residuals or a functional for one observation design. SetUpProblem must
 * succeed first, since it stores the flow, design and observed depths that the two evaluations
 * read. Every solve passes through SolveSensitivity, which counts it and reports the failed node.
 */
#include "DesignedProblem.h"

#include "PackedSensitivity.h"

#include "Units2/flow/GenericFlowSolver.h"

namespace tarvesk::design {

bool SetUpProblem(DesignedProblem& problem, const FlowState& flow, const NodeVector& reference,
                  const ObservationDesign& design) {
  // The flow must be stored before the solve, which reads it from problem. If the solve fails,
  // these three fields are already replaced while observed keeps its earlier content.
  problem.flow = flow;
  problem.reference = reference;
  problem.design = design;
  auto s = std::make_unique<DepthSensitivity>();
  int failedNode = 0;
  if (!SolveSensitivity(problem, reference, *s, failedNode)) return false;
  ObservedDepths(design, s->depth, problem.observed);
  return true;
}

bool SolveSensitivity(DesignedProblem& problem, const NodeVector& n, DepthSensitivity& s, int& failedNode) {
  // Counted before the solve, so failed solves are included.
  ++problem.sensitivitySolves;
  failedNode = SolveFlowJacobian(problem.flow, n, s);
  return failedNode == generic::kNoFailedNode;
}

bool EvaluateResiduals(DesignedProblem& problem, const NodeVector& n, Residuals& r, int& failedNode) {
  auto s = std::make_unique<DepthSensitivity>();
  if (!SolveSensitivity(problem, n, *s, failedNode)) return false;
  DesignResiduals(problem.design, problem.observed, n, s->depth, s->derivative, r);
  return true;
}

bool EvaluateFunctional(DesignedProblem& problem, const NodeVector& n, Real& J, NodeVector& gradient,
                        int& failedNode) {
  auto s = std::make_unique<DepthSensitivity>();
  if (!SolveSensitivity(problem, n, *s, failedNode)) return false;
  J = DesignFunctional(problem.design, problem.observed, n, s->depth, s->derivative, s->levelTime, gradient);
  return true;
}

}  // namespace tarvesk::design
