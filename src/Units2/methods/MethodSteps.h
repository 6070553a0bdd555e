// The method step that the driver runs once per iteration, by method code:
// 0 steepest descent, 1 conjugate gradients, 2 limited-memory quasi-Newton,
// 3 truncated Newton, 4 diagonally scaled steepest descent, 5 diagonally
// scaled conjugate gradients, 6 parallel-gradient search. Any other code
// takes no step.
#pragma once

#include <string>

#include "Units2/interface/TaskState.h"

namespace tarvesk {

// What the driver does after a method step. All but Report go on with the
// projection and the stopping rule; the driver sets LineSearchDone from them.
enum class StepOutcome {
  Searched,     // a line search ran (whatever its outcome) and committed the new
                // point with its functional and gradient, if any
  NotSearched,  // no line search ran: the driver evaluates the roughness itself
  Report,       // a failure in the direction step: the pass ends, the next one reports
  NoMethod,     // a method code outside 0..6: no step; the driver evaluates the
                // roughness itself and ends the task after this iteration
};

// Method 6 searches along its direction with c2 = 0.1 in place of the host's
// CurvatureConstant, which keeps that value for the rest of the task.
constexpr Real kMethod6CurvatureConstant = 0.1L;

// "Error! The method code C is not valid: the valid codes are 0 to 6."
std::string InvalidMethodCodeMessage(std::int32_t code);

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
