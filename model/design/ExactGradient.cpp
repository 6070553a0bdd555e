#include "ExactGradient.h"

#include <memory>

#include "ObservationDesign.h"
#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/DepthMessage.h"
#include "Units2/flow/FlowSensitivity.h"
#include "Units2/flow/GenericFlowSolver.h"
#include "Units2/interface/NonFiniteValues.h"

namespace tarvesk::design {

void ExactGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm) {
  if (task.StopFlag) return;
  ++task.Evaluations.adjointSweeps;
  auto s = std::make_unique<DepthSensitivity>();
  gradient.fill(0);
  if (SolveFlowSensitivity(task.flow, n, *s) != generic::kNoFailedNode) {
    // The solve of the same n has just completed: this cannot fail. Should
    // it, the task stops as on a gradient that is not finite.
    FailNotFinite(task, NodeMessage(kGradientNotFinite, 0));
    return;
  }
  GridArray observed{};
  for (int k = 0; k < kLevelCount; ++k) {
    observed[0][k] = task.flow.ObservedDepthUpstream[k];
    observed[kLastNode][k] = task.flow.ObservedDepthDownstream[k];
  }
  NodeVector dJ{};
  DesignFunctional(DefaultDesign(), observed, n, s->depth, s->derivative, s->levelTime, dJ);
  for (int j = 1; j < kLastNode; ++j) gradient[j] = dJ[j] / channel::kSpacing;
  CloseGradient(task, gradient, gradientNorm);
}

}  // namespace tarvesk::design
