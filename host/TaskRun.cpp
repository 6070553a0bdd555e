/*
 * Drives one task by passing the same record to StartFirst once and then to StartNext until its
 * stop flag is set or maxCalls is reached, and turns an outcome into an exit status.
 */
#include "TaskRun.h"

#include <chrono>

namespace tarvesk::host {

TaskResult RunToStop(const TaskLibrary& library, const TaskInputs& inputs, int maxCalls,
                     const std::function<void(const CallReport&)>& onCall) {
  TaskResult result;
  TaskRecord record = MakeStartRecord(inputs);
  double seconds = 0;
  for (int call = 1; call <= maxCalls; ++call) {
    const auto start = std::chrono::steady_clock::now();
    if (call == 1) {
      library.StartFirst(record);
    } else {
      library.StartNext(record);
    }
    // Only the library call is timed; reading the report and onCall, which may print, are left
    // out.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.calls.push_back(ReadReport(record, call));
    if (onCall) onCall(result.calls.back());
    if (record.StopFlag != 0) {
      result.outcome = result.calls.back().hasMessage ? Outcome::Failed : Outcome::Converged;
      break;
    }
  }
  result.seconds = seconds;
  return result;
}

int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::Converged:
      return 0;
    case Outcome::Failed:
      return 1;
    case Outcome::CallLimit:
      return 3;
  }
  // Reached only by a value outside the enumerators.
  return 3;
}

}  // namespace tarvesk::host
