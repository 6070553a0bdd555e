/*
 * Runs one task against a library loaded for it alone and gives a load failure a JSON line too,
 * both stamped with the library's identity.
 */
#include "TaskWorker.h"

#include <chrono>

#include "Library.h"
#include "ResultLine.h"
#include "TaskRun.h"

namespace tarvesk::host::sweep {

namespace {

Json Stamped(Json line, const WorkerOptions& options) {
  line["library"] = options.identity;
  return line;
}

Json Run(const SweepTask& task, const WorkerOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  if (TaskLibrary::StillLoaded(options.library)) {
    return FailedJson(task, Outcome::LibraryNotLoaded, "the task library is still loaded from an earlier task", elapsed());
  }
  // Declared outside the try block so that it outlives the library object, which is destroyed
  // before the line is built.
  TaskResult result;
  try {
    TaskLibrary library(options.library);
    result = RunToStop(library, task.inputs, task.maxCalls, {}, options.countSolves);
  } catch (const LibraryError& e) {
    // Other exceptions pass through to WorkerMain, which answers with a WorkerFailed line.
    return FailedJson(task, Outcome::LibraryNotLoaded, e.what(), elapsed());
  }
  return ResultJson(task, result, options.histories);
}

}  // namespace

Json RunTaskFresh(const SweepTask& task, const WorkerOptions& options) { return Stamped(Run(task, options), options); }

// The caller supplies the seconds: Replace passes the time since assignment, WorkerMain passes 0.
Json FailedLine(const SweepTask& task, const WorkerOptions& options, Outcome status, const std::string& reason,
                double seconds) {
  return Stamped(FailedJson(task, status, reason, seconds), options);
}

}  // namespace tarvesk::host::sweep
