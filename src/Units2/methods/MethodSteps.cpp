#include "Units2/methods/MethodSteps.h"

#include <cmath>

#include "Units2/interface/TaskParameters.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/ConjugateDirection.h"
#include "Units2/methods/LineSearch.h"
#include "Units2/methods/ParallelGradient.h"
#include "Units2/methods/QuasiNewton.h"
#include "Units2/methods/StepBound.h"
#include "Units2/methods/TruncatedNewton.h"

namespace tarvesk {

namespace {
// Methods 4 and 5: the weight of node j is 0.0175 / |g_j| at the first
// iteration, so that the first scaled direction is 0.0175 at every interior
// node, about half the initial roughness. A fixed diagonal preconditioner of
// steepest descent and conjugate gradients (Nocedal and Wright, Numerical
// Optimization, 2nd ed., section 5.1, "Preconditioning").
constexpr Real kScaledStepSize = 0.0175L;
constexpr const char* kInvalidMethodCode = "Error! The method code ";
constexpr const char* kValidMethodCodes = " is not valid: the valid codes are 0 to 6.";

// Step bound along d with the trapezoid step limit, then the Wolfe search.
void SearchAlong(TaskState& task, const NodeVector& d, Real norm) {
  task.StepBound = ComputeStepBound(task.current.Roughness, d, task.StepLimit, norm);
  WolfeLineSearch(task, d, task.StepBound);
}
}  // namespace

StepOutcome SteepestDescentStep(TaskState& task) {
  SearchAlong(task, task.current.Gradient, task.current.GradientNorm);
  return StepOutcome::Searched;
}

StepOutcome ConjugateGradientStep(TaskState& task) {
  ConjugateDirectionUpdate(task, task.Direction);
  SearchAlong(task, task.Direction, TrapezoidNorm(task.Direction));
  return StepOutcome::Searched;
}

StepOutcome QuasiNewtonStep(TaskState& task) {
  for (int i = 0; i < kNodeCount; ++i) task.ScaledGradient[i] = kGradientScale * task.current.Gradient[i];
  QuasiNewtonUpdate(task, task.ScaledGradient, task.PreviousScaledGradient, task.QuasiNewtonDirection);
  if (task.StopFlag) return StepOutcome::Report;
  task.StepStart = task.current.Roughness;
  task.StepBound = ComputeStepBound(task.current.Roughness, task.QuasiNewtonDirection, task.EuclideanStepLimit,
                                    InteriorNorm(task.QuasiNewtonDirection));
  ScaledLineSearch(task, task.QuasiNewtonDirection, task.StepBound);
  return StepOutcome::Searched;
}

StepOutcome TruncatedNewtonStep(TaskState& task) {
  NewtonCgDirection(task, task.Direction, task.DirectionNorm);
  if (task.StopFlag) return StepOutcome::Report;
  if (task.StepLength == 0) return StepOutcome::NotSearched;  // a zero direction: no search
  SearchAlong(task, task.Direction, task.DirectionNorm);
  // A direction that does not descend leaves the iterate as it was, and the
  // Newton direction of an unchanged iterate is the same again: every later
  // iteration would repeat this one. The task stops and says why.
  if (task.StepLength == 0) FailTask(task, kNewtonDirectionNotDescent);
  return StepOutcome::Searched;
}

void FixDiagonalScale(TaskState& task) {
  // A gradient component of exactly 0 has no weight of its own: it takes
  // the smallest weight of the other interior nodes, so that the node is
  // still optimised but never moves faster than the most damped one.
  Real smallest = 0;
  bool found = false;
  for (int j = 1; j <= 11; ++j) {
    if (task.current.Gradient[j] == 0) continue;
    const Real w = kScaledStepSize / std::fabs(task.current.Gradient[j]);
    if (!found || w < smallest) smallest = w;
    found = true;
  }
  for (int j = 1; j <= 11; ++j) {
    task.DiagonalScale[j] =
        task.current.Gradient[j] == 0 ? smallest : kScaledStepSize / std::fabs(task.current.Gradient[j]);
  }
}

StepOutcome ScaledSteepestDescentStep(TaskState& task) {
  if (task.IterationCount == 1) FixDiagonalScale(task);
  for (int j = 1; j <= 11; ++j) task.Direction[j] = task.DiagonalScale[j] * task.current.Gradient[j];
  SearchAlong(task, task.Direction, TrapezoidNorm(task.Direction));
  return StepOutcome::Searched;
}

StepOutcome ScaledConjugateGradientStep(TaskState& task) {
  if (task.IterationCount == 1) FixDiagonalScale(task);
  ConjugateDirectionUpdate(task, task.Direction);
  for (int j = 1; j <= 11; ++j) task.ScaledDirection[j] = task.DiagonalScale[j] * task.Direction[j];
  SearchAlong(task, task.ScaledDirection, TrapezoidNorm(task.ScaledDirection));
  return StepOutcome::Searched;
}

StepOutcome ParallelGradientStep(TaskState& task) {
  task.IterateComplete = 0;
  ParallelGradientDirection(task, task.Direction);
  if (task.StopFlag) return StepOutcome::Report;
  task.CurvatureConstant = UsedValue(ParameterOf(Parameter::Curvature), task.MethodCode, task.CurvatureConstant);
  SearchAlong(task, task.Direction, TrapezoidNorm(task.Direction));
  task.IterateComplete = 1;
  return StepOutcome::Searched;
}

StepOutcome RunMethodStep(TaskState& task) {
  switch (task.MethodCode) {
    case 0: return SteepestDescentStep(task);
    case 1: return ConjugateGradientStep(task);
    case 2: return QuasiNewtonStep(task);
    case 3: return TruncatedNewtonStep(task);
    case 4: return ScaledSteepestDescentStep(task);
    case 5: return ScaledConjugateGradientStep(task);
    case 6: return ParallelGradientStep(task);
    default: return StepOutcome::NoMethod;  // no step
  }
}

std::string InvalidMethodCodeMessage(std::int32_t code) {
  return kInvalidMethodCode + std::to_string(code) + kValidMethodCodes;
}

}  // namespace tarvesk
