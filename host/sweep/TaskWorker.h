// One task run from start to stop in a library instance of its own.
#pragma once

#include <string>

#include "Outcome.h"
#include "SweepTask.h"

namespace tarvesk::host::sweep {

struct WorkerOptions {
  std::string library;       // path of the task library
  bool histories = false;    // keep the record of every call in the result
  bool countSolves = true;   // count the task's flow solves and adjoint sweeps
  Json identity;             // the library's identity, written into every result line
};

// Loads the library afresh (the library keeps one task per instance, and a
// task may see what the one before left), runs the task to its stop or its
// call limit, unloads the library and returns the result line. A library
// that cannot be loaded, or that is still loaded by someone else, gives a
// failed line. Every line carries options.identity under "library".
Json RunTaskFresh(const SweepTask& task, const WorkerOptions& options);
// The line of a task without a result of the library (ResultLine.h's
// FailedJson), with the library's identity.
Json FailedLine(const SweepTask& task, const WorkerOptions& options, Outcome status, const std::string& reason,
                double seconds);

}  // namespace tarvesk::host::sweep
