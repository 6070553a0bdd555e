// Worker processes of a sweep: each is forked from the sweep, runs the
// tasks it is sent, one at a time, and answers each with its result line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Outcome.h"
#include "SweepPlan.h"
#include "TaskWorker.h"

namespace tarvesk::host::sweep {

class WorkerPool {
 public:
  // onResult receives every result line, complete, with whether the task
  // failed; it is called from Run only.
  using ResultSink = std::function<void(const std::string& line, bool failed)>;

  WorkerPool(const std::vector<PlannedTask>& tasks, const WorkerOptions& options, double taskTimeout,
             std::vector<int> keepFromWorkers, ResultSink onResult);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the tasks at these positions on up to `jobs` workers and returns
  // when every one has a result line. A worker that dies, or whose task
  // runs past the wall limit (it is killed), gives its task a failed line
  // and is replaced while tasks remain. onTick runs a few times a second.
  void Run(std::deque<long> todo, int jobs, const std::function<void()>& onTick);

 private:
  struct Worker {
    pid_t pid = -1;
    int toWorker = -1;    // task positions, one a line
    int fromWorker = -1;  // result lines
    std::string pending;  // part of a result line read so far
    long task = -1;       // position of the task it runs; -1 when idle
    std::chrono::steady_clock::time_point started;
  };

  Worker Spawn();
  void Assign(Worker& w);
  void Close(Worker& w);
  // Reads what the worker wrote; false when it has died.
  bool Drain(Worker& w);
  // How long the next poll may wait: until the nearest wall limit, at most 200 ms.
  int PollMilliseconds() const;
  // Ends the worker at i, with a failed line for its task; a new worker
  // takes its place while tasks remain.
  void Replace(std::size_t i, Outcome status, const std::string& why);
  void Retire(std::size_t i);

  const std::vector<PlannedTask>& tasks_;
  const WorkerOptions& options_;
  double taskTimeout_;
  std::vector<int> keepFromWorkers_;  // descriptors a worker closes first (the results file)
  ResultSink onResult_;
  std::deque<long> todo_;
  std::vector<Worker> workers_;
  pid_t sweep_;
};

// Why a worker process ended, from its wait status.
std::string DeathReason(int status);

}  // namespace tarvesk::host::sweep
