// One task driven through the library to its stop, as a host drives it.
#pragma once

#include <functional>
#include <vector>

#include "Library.h"
#include "Outcome.h"
#include "Record.h"

namespace tarvesk::host {

// What one call cost: the flow solves and adjoint sweeps made inside it.
struct CallCost {
  long long solves = 0;
  long long sweeps = 0;
};

struct TaskResult {
  std::vector<CallReport> calls;  // one per call, in order
  std::vector<CallCost> costs;    // one per call, when countsKnown
  // True when every call's evaluations were counted: the same task run
  // in-process on the unit wrote the same record as the library in every
  // call, so its counts are the library's.
  bool countsKnown = false;
  // Converged, Stopped, FailedToStart (a message in the first call) or
  // CallLimit.
  Outcome outcome = Outcome::CallLimit;
  double seconds = 0;  // wall time spent inside the library's calls
};

// Starts a task from the inputs with StartFirst, then calls StartNext until
// the record's stop flag is set or maxCalls calls were made. onCall sees
// each report (and the cost of its call, when known) as soon as the call
// returns. Without countEvaluations no twin runs and no call is counted.
TaskResult RunToStop(const TaskLibrary& library, const TaskInputs& inputs, int maxCalls,
                     const std::function<void(const CallReport&)>& onCall = {}, bool countEvaluations = true);

}  // namespace tarvesk::host
