// The evaluation of a point: the functional by one flow solve and, right
// after it on the same roughness, the gradient by the adjoint sweep over
// the flow that the solve left. This is the one place where the unit pairs
// the two: the iteration driver, the line searches and methods 3 and 6
// evaluate every point through EvaluateAt, the line searches by way of an
// Evaluator, so that they can be run on a function of a test's own.
#pragma once

#include "Units2/interface/Evaluation.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk {

// How the evaluation of a point ended.
enum class EvaluationEnd {
  Evaluated,  // functional, gradient and norm written; a norm at or below the
              // machine epsilon has set the stop flag, and the point stands
  Stopped,    // the stop flag was set after the flow solve: the flow failed
              // there, or the task was stopped before. Only the functional is
              // written (0 after a failure); the gradient and norm are as they were
  NotFinite,  // a functional or gradient that is not finite stopped the task;
              // nothing of the point may be kept
};

// Evaluates the task's functional and gradient at e.Roughness into e:
// SolveFlow, then AdjointGradient unless the solve stopped the task.
EvaluationEnd EvaluateAt(TaskState& task, Evaluation& e);

// What a line search evaluates its trial points with.
class Evaluator {
 public:
  // Writes e's functional, gradient and norm at e.Roughness, as EvaluateAt.
  virtual EvaluationEnd Evaluate(Evaluation& e) = 0;

 protected:
  ~Evaluator() = default;
};

// The task's own evaluator: EvaluateAt on the task.
class TaskEvaluator final : public Evaluator {
 public:
  explicit TaskEvaluator(TaskState& task) : task_(task) {}
  EvaluationEnd Evaluate(Evaluation& e) override { return EvaluateAt(task_, e); }

 private:
  TaskState& task_;
};

}  // namespace tarvesk
