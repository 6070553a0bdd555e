// A task driven through the unit's own driver, as the task library's
// exports drive it, on a task state of its own and with its flow solves and
// adjoint sweeps counted.

#include <new>

#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskRecordIO.h"
#include "Units2/interface/TaskState.h"
#include "design/ExactGradient.h"
#include "tarvesk/Model.h"

struct TarveskCountedTask {
  tarvesk::TaskState task;
  // Solves and sweeps over the life of this object, and their totals when a
  // record was last written back. The task state counts them per task (the
  // first call of a task resets it): earlierTasks holds what the tasks
  // before the current one made.
  tarvesk::EvaluationCounts total;
  tarvesk::EvaluationCounts totalAtWrite;
  tarvesk::EvaluationCounts earlierTasks;
};

extern "C" {

int TarveskCountedTaskCreate(TarveskCountedTask** task) {
  if (task == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  *task = new (std::nothrow) TarveskCountedTask();
  return *task == nullptr ? TARVESK_MODEL_NO_MEMORY : TARVESK_MODEL_OK;
}

void TarveskCountedTaskDestroy(TarveskCountedTask* task) { delete task; }

int TarveskCountedTaskCall(TarveskCountedTask* task, TaskRecord* record, size_t recordSize) {
  if (task == nullptr || record == nullptr || recordSize != sizeof(TaskRecord)) return TARVESK_MODEL_BAD_ARGUMENT;
  tarvesk::TaskState& state = task->task;
  const bool startsTask = tarvesk::ReadIterationCount(*record) == 0;
  if (startsTask) task->earlierTasks = task->total;
  const tarvesk::EvaluationCounts before = startsTask ? tarvesk::EvaluationCounts{} : state.Evaluations;
  tarvesk::RunHostCall(state, *record);
  task->total.flowSolves += state.Evaluations.flowSolves - before.flowSolves;
  task->total.adjointSweeps += state.Evaluations.adjointSweeps - before.adjointSweeps;
  task->totalAtWrite.flowSolves = task->earlierTasks.flowSolves + state.EvaluationsAtWrite.flowSolves;
  task->totalAtWrite.adjointSweeps = task->earlierTasks.adjointSweeps + state.EvaluationsAtWrite.adjointSweeps;
  return TARVESK_MODEL_OK;
}

int TarveskCountedTaskUseExactGradient(TarveskCountedTask* task, int32_t exact) {
  if (task == nullptr || (exact != 0 && exact != 1)) return TARVESK_MODEL_BAD_ARGUMENT;
  task->task.gradientSource = exact ? tarvesk::design::ExactGradient : nullptr;
  return TARVESK_MODEL_OK;
}

int TarveskCountedTaskCounts(const TarveskCountedTask* task, uint64_t* flowSolves, uint64_t* adjointSweeps,
                             uint64_t* flowSolvesAtWrite, uint64_t* adjointSweepsAtWrite) {
  if (task == nullptr || flowSolves == nullptr || adjointSweeps == nullptr || flowSolvesAtWrite == nullptr ||
      adjointSweepsAtWrite == nullptr) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  *flowSolves = static_cast<uint64_t>(task->total.flowSolves);
  *adjointSweeps = static_cast<uint64_t>(task->total.adjointSweeps);
  *flowSolvesAtWrite = static_cast<uint64_t>(task->totalAtWrite.flowSolves);
  *adjointSweepsAtWrite = static_cast<uint64_t>(task->totalAtWrite.adjointSweeps);
  return TARVESK_MODEL_OK;
}

}  // extern "C"
