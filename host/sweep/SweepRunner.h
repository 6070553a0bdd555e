// tarvesk sweep run: the tasks of a plan over worker processes, one result
// line per task appended as each task ends.
#pragma once

#include <string>

namespace tarvesk::host::sweep {

struct SweepRunOptions {
  std::string plan;            // path, or "-" for standard input
  std::string out;             // path, or "-" for standard output
  std::string library;         // empty: the library beside the program
  int jobs = 0;                // 0: one per processor this process may run on
  std::string shard;           // "I/N", empty for the whole plan
  std::string onBadLine = "skip";
  bool histories = false;
  bool countSolves = true;
  double taskTimeout = 600;    // wall seconds a task may take before its worker is killed
  bool quiet = false;
};

// Exit status: 0 every task of the plan (or shard) has a result and none
// failed; 1 some plan lines were skipped or some tasks failed; bad options,
// a plan refused with --on-bad-line stop, an unusable library or output
// throw UsageError or LibraryError before any task runs.
int SweepRun(const SweepRunOptions& options);

}  // namespace tarvesk::host::sweep
