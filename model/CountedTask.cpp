// A task driven through the unit's own driver, as the task library's
// exports drive it, on a task state of its own and with its flow solves and
// adjoint sweeps counted.

#include <new>

#include "SolveCounter.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskState.h"
#include "platform/FloatingPointEnvironment.h"
#include "tarvesk/Model.h"

struct TarveskCountedTask {
  tarvesk::TaskState task;
  tarvesk::model::SolveCounts counts;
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
  tarvesk::platform::TaskFloatingPointEnvironment environment;
  tarvesk::model::CountingScope scope(task->counts);
  // As the exports do: nothing is raised across the boundary; memory that
  // runs out stops the task.
  try {
    tarvesk::StartTask(task->task, *record);
  } catch (...) {
    task->task.StopFlag = 1;
    record->StopFlag = 1;
  }
  return TARVESK_MODEL_OK;
}

int TarveskCountedTaskCounts(const TarveskCountedTask* task, uint64_t* flowSolves, uint64_t* adjointSweeps,
                             uint64_t* flowSolvesAtWrite, uint64_t* adjointSweepsAtWrite) {
  if (task == nullptr || flowSolves == nullptr || adjointSweeps == nullptr || flowSolvesAtWrite == nullptr ||
      adjointSweepsAtWrite == nullptr) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  *flowSolves = task->counts.flowSolves;
  *adjointSweeps = task->counts.adjointSweeps;
  *flowSolvesAtWrite = task->counts.flowSolvesAtWrite;
  *adjointSweepsAtWrite = task->counts.adjointSweepsAtWrite;
  return TARVESK_MODEL_OK;
}

}  // extern "C"
