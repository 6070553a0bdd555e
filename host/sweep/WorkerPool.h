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
  // onResult receives every result line, complete, with its status
  // (Outcome.h: a line without a status word counts as a failed worker);
  // it is called from Run only.
  using ResultSink = std::function<void(const std::string& line, Outcome status)>;

  // After stopAfter infrastructure failures in a row (Outcome.h) no
  // further task is started: the tasks running finish, and StopReason
  // says why the rest were left.
  WorkerPool(const std::vector<PlannedTask>& tasks, const WorkerOptions& options, double taskTimeout, int stopAfter,
             std::vector<int> keepFromWorkers, ResultSink onResult);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the tasks at these positions on up to `jobs` workers and returns
  // when every one has a result line. A worker that dies, or whose task
  // runs past the wall limit (it is killed), gives its task a failed line
  // and is replaced while tasks remain. onTick runs a few times a second.
  void Run(std::deque<long> todo, int jobs, const std::function<void()>& onTick);

  // A task is started only when mayStart(position) says so (claims shared
  // with other sweeps); finished(position) follows its result line.
  void SetClaims(std::function<bool(long)> mayStart, std::function<void(long)> finished) {
    mayStart_ = std::move(mayStart);
    finished_ = std::move(finished);
  }
  // Tasks left to other sweeps by their claims.
  long ClaimedElsewhere() const { return claimedElsewhere_; }

  // Why dispatching stopped early; empty when every task was started.
  const std::string& StopReason() const { return stopReason_; }
  // Tasks left unstarted by that stop.
  long NotRun() const { return notRun_; }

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
  // Passes a line on and keeps the run of infrastructure failures.
  void Result(const std::string& line, Outcome status);

  const std::vector<PlannedTask>& tasks_;
  const WorkerOptions& options_;
  double taskTimeout_;
  int stopAfter_;
  std::function<bool(long)> mayStart_;
  std::function<void(long)> finished_;
  long claimedElsewhere_ = 0;
  int infrastructureRun_ = 0;
  long notRun_ = 0;
  std::string stopReason_;
  std::vector<int> keepFromWorkers_;  // descriptors a worker closes first (the results file)
  ResultSink onResult_;
  std::deque<long> todo_;
  std::vector<Worker> workers_;
  pid_t sweep_;
};

// Why a worker process ended, from its wait status.
std::string DeathReason(int status);

}  // namespace tarvesk::host::sweep
