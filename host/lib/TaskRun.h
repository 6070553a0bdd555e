// One task driven through the library to its stop, as a host drives it.
#pragma once

#include <array>
#include <functional>
#include <optional>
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
  // True when every call's evaluations were counted: read from the
  // library's TaskCounts after each call, or, for a library without it,
  // from the same task run in-process on the unit (the counting twin),
  // which wrote the same record as the library in every call.
  bool countsKnown = false;
  bool countedByTwin = false;  // the counts came from the twin
  // Converged, Stopped, FailedToStart (a message in the first call) or
  // CallLimit.
  Outcome outcome = Outcome::CallLimit;
  double seconds = 0;  // wall time spent inside the library's calls
  // The task's 13 node roughnesses behind the last record, from the
  // library's TaskEndPoint, or for a library without it from the counting
  // twin when it wrote the library's record in every call; else empty.
  std::optional<std::array<long double, kNodes>> endPoint;
};

// The task's nodes behind the library's last record, from its TaskEndPoint;
// empty for a library without it or before a call.
std::optional<std::array<long double, kNodes>> TaskEndPointOf(const TaskLibrary& library);

// Starts a task from the inputs with StartFirst, then calls StartNext until
// the record's stop flag is set or maxCalls calls were made. onCall sees
// each report (and the cost of its call, when known) as soon as the call
// returns. Without countEvaluations no call is counted and no twin runs;
// with it the counts come from the library's TaskCounts when it has one
// (at no cost beyond the call) and from the twin otherwise (which doubles
// the cost), or from the twin always with useTwin.
TaskResult RunToStop(const TaskLibrary& library, const TaskInputs& inputs, int maxCalls,
                     const std::function<void(const CallReport&)>& onCall = {}, bool countEvaluations = true,
                     bool useTwin = false);

}  // namespace tarvesk::host
