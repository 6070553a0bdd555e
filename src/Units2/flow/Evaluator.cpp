/*
 * Solves the flow, then forms the gradient from it, and reduces the task's stop flags to one
 * result.
 */
#include "Units2/flow/Evaluator.h"

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"

namespace tarvesk {

EvaluationEnd EvaluateAt(TaskState& task, Evaluation& e) {
  e.Functional = SolveFlow(task, e.Roughness);
  if (task.StopFlag) return task.NonFiniteStop ? EvaluationEnd::NotFinite : EvaluationEnd::Stopped;
  // A gradient source set on the task takes the place of the adjoint sweep.
  if (task.gradientSource != nullptr) {
    task.gradientSource(task, e.Roughness, e.Gradient, e.GradientNorm);
  } else {
    AdjointGradient(task, e.Roughness, e.Gradient, e.GradientNorm);
  }
  return task.NonFiniteStop ? EvaluationEnd::NotFinite : EvaluationEnd::Evaluated;
}

}  // namespace tarvesk
