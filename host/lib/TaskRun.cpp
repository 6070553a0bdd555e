#include "TaskRun.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "EvaluationCount.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk::host {

namespace {

// The same task on the unit linked into this program, one call behind the
// other: it tells how many solves and sweeps each of the library's calls
// made, as long as both write the same record.
class CountingTwin {
 public:
  explicit CountingTwin(const TaskRecord& start) : task_(std::make_unique<TaskState>()), record_(start) {}

  CallCost Call() {
    const EvaluationCounts before = CountsBeforeCall(*task_, record_);
    RunHostCall(*task_, record_);
    const EvaluationCounts made = task_->Evaluations - before;
    return {made.flowSolves, made.adjointSweeps};
  }

  // Every byte the library writes, the message by its text (its address
  // differs between the two).
  bool Matches(const TaskRecord& library) const {
    if (std::memcmp(&library, &record_, offsetof(TaskRecord, Message)) != 0) return false;
    std::string a, b;
    const bool hasA = ReadMessage(library, a), hasB = ReadMessage(record_, b);
    return hasA == hasB && a == b;
  }

  // The nodes behind the twin's last record, which is the library's.
  const ReportedPoint& Reported() const { return task_->ReportedAtWrite; }

 private:
  std::unique_ptr<TaskState> task_;
  TaskRecord record_;
};

// The library's own counts, read after each call: what the call made is
// the difference from the counts after the call before (none before the
// first, which resets them).
class LibraryCounts {
 public:
  explicit LibraryCounts(const TaskLibrary& library) : library_(library) {}

  bool Call(CallCost& cost) {
    TarveskTaskCounts now{};
    if (!library_.ReadTaskCounts(now)) return false;
    cost = {now.FlowSolves - before_.FlowSolves, now.AdjointSweeps - before_.AdjointSweeps};
    before_ = now;
    return true;
  }

 private:
  const TaskLibrary& library_;
  TarveskTaskCounts before_{};
};

}  // namespace

std::optional<std::array<long double, kNodes>> TaskEndPointOf(const TaskLibrary& library) {
  TarveskTaskEndPoint point{};
  if (!library.ReadTaskEndPoint(point)) return std::nullopt;
  std::array<long double, kNodes> nodes{};
  for (int j = 0; j < kNodes; ++j) nodes[j] = point.Roughness[j];
  return nodes;
}

TaskResult RunToStop(const TaskLibrary& library, const TaskInputs& inputs, int maxCalls,
                     const std::function<void(const CallReport&)>& onCall, bool countEvaluations, bool useTwin) {
  TaskResult result;
  TaskRecord record = MakeStartRecord(inputs);
  result.countsKnown = countEvaluations;
  result.countedByTwin = countEvaluations && (useTwin || !library.HasTaskCounts());
  std::unique_ptr<CountingTwin> twin = result.countedByTwin ? std::make_unique<CountingTwin>(record) : nullptr;
  LibraryCounts counts(library);
  double seconds = 0;
  for (int call = 1; call <= maxCalls; ++call) {
    const auto start = std::chrono::steady_clock::now();
    if (call == 1) {
      library.StartFirst(record);
    } else {
      library.StartNext(record);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.countsKnown && twin) {
      result.costs.push_back(twin->Call());
      result.countsKnown = twin->Matches(record);
    } else if (result.countsKnown) {
      CallCost cost;
      result.countsKnown = counts.Call(cost);
      result.costs.push_back(cost);
    }
    result.calls.push_back(ReadReport(record, call));
    if (result.countsKnown) {
      CallReport& report = result.calls.back();
      report.nfev = (call > 1 ? *result.calls[call - 2].nfev : -kObservationSolves) + result.costs.back().solves;
      report.njev = (call > 1 ? *result.calls[call - 2].njev : 0) + result.costs.back().sweeps;
    }
    if (onCall) onCall(result.calls.back());
    if (record.StopFlag != 0) {
      const bool message = result.calls.back().hasMessage;
      result.outcome = !message ? Outcome::Converged : call == 1 ? Outcome::FailedToStart : Outcome::Stopped;
      break;
    }
  }
  if (!result.countsKnown) {
    result.costs.clear();
    for (CallReport& report : result.calls) report.nfev = report.njev = std::nullopt;
  }
  // The task's nodes: from the library, or from the twin that wrote the
  // same record in every call.
  if (!result.calls.empty()) result.endPoint = TaskEndPointOf(library);
  if (!result.endPoint && !result.calls.empty() && twin && result.countsKnown && twin->Reported().written) {
    std::array<long double, kNodes> nodes{};
    for (int j = 0; j < kNodes; ++j) nodes[j] = twin->Reported().roughness[j];
    result.endPoint = nodes;
  }
  result.seconds = seconds;
  return result;
}

}  // namespace tarvesk::host
