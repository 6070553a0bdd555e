#include "TaskWorker.h"

#include <chrono>
#include <memory>
#include <optional>

#include "Library.h"
#include "ResultLine.h"
#include "SolveCounter.h"
#include "TaskRun.h"
#include "interface/IterationDriver.h"
#include "interface/TaskState.h"

namespace tarvesk::host::sweep {

namespace {

// The same task run on a fresh task state of the linked unit, call for
// call as the host ran it in the library. The counts stand only when the
// unit ends where the library ended, to the bit.
std::optional<SolveCounts> CountSolves(const SweepTask& task, const TaskResult& library) {
  auto state = std::make_unique<TaskState>();
  TaskRecord record = MakeStartRecord(task.inputs);
  ResetSolveCounts();
  const int calls = static_cast<int>(library.calls.size());
  for (int call = 1; call <= calls; ++call) StartTask(*state, record);
  const SolveCounts counts = CurrentSolveCounts();
  const CallReport replay = ReadReport(record, calls);
  const CallReport& last = library.calls.back();
  if (replay.iterationCount != last.iterationCount || replay.stopFlag != last.stopFlag ||
      replay.errorNorm != last.errorNorm || replay.functional != last.functional) {
    return std::nullopt;
  }
  return counts;
}

}  // namespace

Json RunTaskFresh(const SweepTask& task, const WorkerOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  if (TaskLibrary::StillLoaded(options.library)) {
    return FailedJson(task, "failed to start: the task library is still loaded from an earlier task", elapsed());
  }
  TaskResult result;
  try {
    TaskLibrary library(options.library);
    result = RunToStop(library, task.inputs, task.maxCalls);
  } catch (const LibraryError& e) {
    return FailedJson(task, std::string("failed to start: ") + e.what(), elapsed());
  }
  std::optional<SolveCounts> counts;
  if (options.countSolves) counts = CountSolves(task, result);
  return ResultJson(task, result, counts, options.histories);
}

}  // namespace tarvesk::host::sweep
