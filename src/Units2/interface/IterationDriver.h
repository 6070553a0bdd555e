// The iteration driver behind the exports: the first-call set-up of a task
// and the loop that runs one iteration per host call.
#pragma once

#include "Units2/interface/TaskState.h"
#include "tarvesk/TaskRecord.h"

namespace tarvesk {

// Initial guess of the roughness at every node.
constexpr Real kInitialRoughness = 0.035L;
// Relative change below which the error norm and the functional count as
// unchanged.
constexpr Real kStoppingThreshold = 0.000001L;
// Columns of each history row of method 2.
constexpr int kHistoryColumns = 23;
// Deepest history of correction pairs the library sets aside memory for:
// 2 arrays x 65537 rows x 23 extended reals, about 48 MiB. Method 2 uses a
// row only once the task has run more iterations than its index, so deeper
// histories would change nothing in any task that ends in reasonable time.
constexpr std::int32_t kMaxHistoryDepth = 65536;

// Copies the inputs out of the record, sizes the histories, builds the
// reference roughness from the host's curve and sets up the flow; or, when
// an input the task computes with is not a finite number, stops the task
// with a message that names it and sets up nothing.
void FirstCallSetUp(TaskState& task, const TaskRecord& record);
// The loop: writes the record back before every iteration and returns when
// the iteration limit is passed or the stop flag is set.
void RunTask(TaskState& task, TaskRecord& record);
// Evaluates the reference (observations) and the initial guess.
void IterationZeroSetUp(TaskState& task, TaskRecord& record);
// What a host call runs: the first-call test, then the loop.
void StartTask(TaskState& task, TaskRecord& record);
// The message of a host call that any exception other than running out of
// memory cut short: a fault of the library, which cannot tell how far the
// call got, so the task goes no further.
constexpr const char* kUnexpectedFailure = "Error! An unexpected failure inside the library stopped the task.";

// StartTask as the exports run it, and as every host that runs the unit
// in-process must run it to get the library's records: RunGuarded(task,
// record, StartTask).
void RunHostCall(TaskState& task, TaskRecord& record);
// Runs body under the task's floating-point environment, with nothing
// raised out of it. Should memory run out (std::bad_alloc), the call ends
// with the stop flag set and the message "Error! Out of memory.", in the
// task and in the record; any other exception ends it in the same way with
// kUnexpectedFailure.
using HostCallBody = void (*)(TaskState& task, TaskRecord& record);
void RunGuarded(TaskState& task, TaskRecord& record, HostCallBody body);
// Sends the next continuing call through the iteration-0 set-up again.
void ExitCurrentTask(TaskState& task);

// Stops the task when the iterate has reached the reference, or when neither
// the error norm nor the functional changes by a relative 0.000001 any more
// (the functional's change is formed only when the error norm's is below it).
// Only ever sets the flag.
void ApplyStoppingRule(TaskState& task);

// |value - previous| / previous, with 0 when neither is 0 nor has changed
// and infinity for a change away from 0.
Real RelativeChange(Real value, Real previous);

}  // namespace tarvesk
