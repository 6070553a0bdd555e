// The result line of one task: its inputs, how it ended, what it cost and
// where it got to, as one JSON object, in the words and keys every host
// reports a result with.
#pragma once

#include <optional>
#include <string>

#include "Outcome.h"
#include "SweepTask.h"
#include "TaskRun.h"

namespace tarvesk::host::sweep {

// The status of a task the library ran (Outcome.h): converged, stopped
// (with the library's message after at least one iteration),
// failed_to_start (the first call already stopped with a message) or
// call_limit.
const char* StatusWord(const TaskResult& result);

// A task the library ran to its stop or to the call limit: its id and plan
// line, the result object (ResultObject.h), then the 80-bit values of fun
// and error_norm exactly, the final curve's host values, the version and,
// with histories, every call.
Json ResultJson(const SweepTask& task, const TaskResult& result, bool histories);

// A task that has no result of the library: the status (time_limit,
// worker_failed, library_not_loaded) with the reason as its message, no
// wall_time and the seconds from its start to its end as elapsed_time.
Json FailedJson(const SweepTask& task, Outcome status, const std::string& reason, double seconds);

// A result line as this version writes it, from a line of this version or
// of 1.0.0 (keys outcome, flow_solves, adjoint_solves, iteration_count,
// functional, wall_seconds; status words converged, stopped, call_limit and
// failed). What a 1.0.0 line does not hold (the initial error norm, and
// with it whether the task ended farther) stays null; its warnings are
// those its final curve shows.
Json CurrentResult(const Json& line);

// One line of text, without the newline; texts that are not UTF-8 are
// written with replacement characters.
std::string Line(const Json& j);

}  // namespace tarvesk::host::sweep
