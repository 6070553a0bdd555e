// The order a sweep starts its tasks in: longest expected first, so that
// the long tasks do not start last and leave the other workers idle at
// the end. A task's expected time is its own time in an earlier run where
// one is known, else an estimate from its method and call limit.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ResultsFile.h"
#include "SweepPlan.h"

namespace tarvesk::host::sweep {

// Seconds a task of the method is expected to take with this call limit,
// before any time of it is known.
double EstimatedSeconds(int method, int maxCalls);

// The tasks at these positions of the plan, longest expected first (the
// plan's order among equals). known: earlier result lines by task id; a
// line's wall_time counts for its task only where it holds the task's own
// inputs.
std::deque<long> LongestFirst(const std::vector<PlannedTask>& tasks, std::deque<long> positions,
                              const std::map<std::string, CompletedResult>& known);

}  // namespace tarvesk::host::sweep
