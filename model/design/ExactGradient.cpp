#include "ExactGradient.h"

#include <memory>

#include "ObservationDesign.h"
#include "PackedSensitivity.h"
#include "ReverseSensitivity.h"
#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/DepthMessage.h"
#include "Units2/flow/FlowSensitivity.h"
#include "Units2/flow/GenericFlowSolver.h"
#include "Units2/interface/NonFiniteValues.h"

namespace tarvesk::design {

namespace {

// The observed depths of the task as a design's grid: its two ends.
void TaskObservations(const FlowState& flow, GridArray& observed) {
  for (int k = 0; k < kLevelCount; ++k) {
    observed[0][k] = flow.ObservedDepthUpstream[k];
    observed[kLastNode][k] = flow.ObservedDepthDownstream[k];
  }
}

// One gradient evaluation of the task: dJ/dn from differentiate (false
// when its solve fails), written as the adjoint's density and closed as the
// sweep closes its gradient. A solve of the same n has just completed, so
// the one of the gradient cannot fail; should it, the task stops as on a
// gradient that is not finite.
template <typename Differentiate>
void Evaluate(TaskState& task, NodeVector& gradient, Real& gradientNorm, Differentiate differentiate) {
  if (task.StopFlag) return;
  ++task.Evaluations.adjointSweeps;
  GridArray observed{};
  TaskObservations(task.flow, observed);
  NodeVector dJ{};
  gradient.fill(0);
  if (!differentiate(observed, dJ)) {
    FailNotFinite(task, NodeMessage(kGradientNotFinite, 0));
    return;
  }
  for (int j = 1; j < kLastNode; ++j) gradient[j] = dJ[j] / channel::kSpacing;
  CloseGradient(task, gradient, gradientNorm);
}

// dJ/dn from a solve of the whole sensitivity of the depths.
template <int (*Solve)(const FlowState&, const NodeVector&, DepthSensitivity&)>
void FromSensitivity(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm) {
  Evaluate(task, gradient, gradientNorm, [&](const GridArray& observed, NodeVector& dJ) {
    auto s = std::make_unique<DepthSensitivity>();
    if (Solve(task.flow, n, *s) != generic::kNoFailedNode) return false;
    DesignFunctional(DefaultDesign(), observed, n, s->depth, s->derivative, s->levelTime, dJ);
    return true;
  });
}

}  // namespace

void ExactGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm) {
  FromSensitivity<SolveFlowJacobian>(task, n, gradient, gradientNorm);
}

void ReverseExactGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm) {
  Evaluate(task, gradient, gradientNorm, [&](const GridArray& observed, NodeVector& dJ) {
    // One tape per thread, its memory kept from one evaluation to the next.
    thread_local RecordedSolve solve;
    if (solve.Record(task.flow, n) != generic::kNoFailedNode) return false;
    ReverseDesignFunctional(solve, DefaultDesign(), observed, n, dJ);
    return true;
  });
}

void ForwardExactGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm) {
  FromSensitivity<SolveFlowSensitivity>(task, n, gradient, gradientNorm);
}

}  // namespace tarvesk::design
