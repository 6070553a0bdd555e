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
  bool dryRun = false;         // write the tasks that would run, {"line", "id"} a line, and run none
  std::string retry;           // "failed": run again the tasks whose last result line has no result of the library
  std::string timesFrom;       // an earlier results file whose task times order the dispatch
  std::string claims;          // a folder of claims shared with other sweeps of the plan (Claims.h)
};

// Exit status: 0 every task of the plan (or shard) has a result of the
// library (Outcome.h's IsStudyFailure, by the last line of each task id),
// whatever the result: a task the library stopped with a message is counted
// on stderr, not in the status; 1 some plan lines were skipped, some tasks
// got no result (time limit, failed worker, ...), or dispatching stopped
// after a run of infrastructure failures; bad options,
// a plan refused with --on-bad-line stop, an unusable library or output
// throw UsageError or LibraryError before any task runs.
int SweepRun(const SweepRunOptions& options);

// Infrastructure failures in a row (Outcome.h) after which a sweep on
// this many workers starts no further task: every worker failing twice.
int InfrastructureRunLimit(int jobs);

}  // namespace tarvesk::host::sweep
