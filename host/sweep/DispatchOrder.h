// The order a sweep starts its tasks in, so that the long tasks do not
// start last and leave the other workers idle at the end. A task's time in
// an earlier run is used where one is known; else the task is judged from
// its plan line (method, call limit, curvature, inner steps).
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ResultsFile.h"
#include "SweepPlan.h"

namespace tarvesk::host::sweep {

// What a task is expected to cost before any time of it is known, in
// seconds of one worker.
struct ExpectedTime {
  // The longest the task is likely to run: to its call limit for a method
  // some of whose tasks stall there, else as long as a task that converges.
  double longest = 0;
  // Its mean time: the chance of stalling at the call limit counted in.
  double mean = 0;
};

ExpectedTime EstimateTime(const SweepTask& task);

// The tasks at these positions of the plan, in the order they start:
// those that may run longest first, then the longer mean time first, then
// the plan's order. known: earlier result lines by task id; a line's time
// is the task's time (both longest and mean) where the line holds the
// task's own inputs, under its id or, failing that, under any other.
std::deque<long> LongestFirst(const std::vector<PlannedTask>& tasks, std::deque<long> positions,
                              const std::map<std::string, CompletedResult>& known);

}  // namespace tarvesk::host::sweep
