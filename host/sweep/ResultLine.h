// The result line of one task: its inputs, how it ended, what it cost and
// where it got to, as one JSON object.
#pragma once

#include <optional>
#include <string>

#include "SweepTask.h"
#include "TaskRun.h"

namespace tarvesk::host::sweep {

// "converged", "stopped" (with the library's message) or "call_limit".
const char* OutcomeName(Outcome outcome);

// A task the library ran to its stop or to the call limit. Its flow solves
// and adjoint sweeps are null where the run did not count them.
Json ResultJson(const SweepTask& task, const TaskResult& result, bool histories);

// A task that has no result of the library: outcome "failed" with the reason.
Json FailedJson(const SweepTask& task, const std::string& reason, double seconds);

// One line of text, without the newline; texts that are not UTF-8 are
// written with replacement characters.
std::string Line(const Json& j);

}  // namespace tarvesk::host::sweep
