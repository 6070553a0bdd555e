#include "Units2/methods/ConjugateDirection.h"

#include "Units2/kernels/GridKernels.h"

namespace tarvesk {

namespace {
// Every 20th iteration takes beta = 0: the direction restarts along the
// gradient (a periodic restart, Nocedal and Wright section 5.2).
constexpr std::int32_t kRestartPeriod = 20;
}

void ConjugateDirectionUpdate(TaskState& task, NodeVector& d) {
  ConjugateState& c = task.conjugate;
  const NodeVector& g = task.current.Gradient;
  if (task.IterationCount == 1) c.PreviousGradientSquare = 0;
  Real beta = 0;
  if (c.PreviousGradientSquare != 0) {
    c.ConjugacyNumerator = TrapezoidInnerDifference(g, g, task.previous.Gradient);
    beta = c.ConjugacyNumerator / c.PreviousGradientSquare;
  }
  if (task.IterationCount % kRestartPeriod == 0) beta = 0;
  c.ConjugacyCoefficient = beta;
  for (int i = 1; i <= 11; ++i) d[i] = beta * d[i] + g[i];
  c.PreviousGradientSquare = TrapezoidInner(g, g);
}

}  // namespace tarvesk
