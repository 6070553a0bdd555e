// The method step that the driver runs once per iteration, by method code:
// 0 steepest descent, 1 conjugate gradients, 2 limited-memory quasi-Newton,
// 3 truncated Newton, 4 diagonally scaled steepest descent, 5 diagonally
// scaled conjugate gradients, 6 parallel-gradient search. Any other code
// takes no step.
#pragma once

#include "interface/TaskState.h"

namespace tarvesk {

enum class StepOutcome {
  Continue,  // the pass goes on with the projection and the stopping rule
  Report,    // a failure in the direction step: the pass ends, the next one reports
};

StepOutcome RunMethodStep(TaskState& task);

StepOutcome SteepestDescentStep(TaskState& task);
StepOutcome ConjugateGradientStep(TaskState& task);
StepOutcome QuasiNewtonStep(TaskState& task);
StepOutcome TruncatedNewtonStep(TaskState& task);
StepOutcome ScaledSteepestDescentStep(TaskState& task);
StepOutcome ScaledConjugateGradientStep(TaskState& task);
StepOutcome ParallelGradientStep(TaskState& task);

// Weights 0.0175 / |g_j| of nodes 1..11 from the gradient of the first
// iteration (methods 4 and 5).
void FixDiagonalScale(TaskState& task);

}  // namespace tarvesk
