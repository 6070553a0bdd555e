// One task run from start to stop in a library instance of its own.
#pragma once

#include <string>

#include "SweepTask.h"

namespace tarvesk::host::sweep {

struct WorkerOptions {
  std::string library;       // path of the task library
  bool histories = false;    // keep the record of every call in the result
  bool countSolves = true;   // count the task's flow solves and adjoint sweeps
};

// Loads the library afresh (the library keeps one task per instance, and a
// task may see what the one before left), runs the task to its stop or its
// call limit, unloads the library and returns the result line. A library
// that cannot be loaded, or that is still loaded by someone else, gives a
// failed line.
Json RunTaskFresh(const SweepTask& task, const WorkerOptions& options);

}  // namespace tarvesk::host::sweep
