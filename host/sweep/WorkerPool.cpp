#include "WorkerPool.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <optional>
#include <string>

#include "LineChannel.h"
#include "ResultLine.h"
#include "JsonDepth.h"

namespace tarvesk::host::sweep {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The body of a worker process: reads task positions and answers each with
// the task's result line; ends when its input closes.
[[noreturn]] void WorkerMain(const std::vector<PlannedTask>& tasks, const WorkerOptions& options, int in, int out) {
  FILE* input = fdopen(in, "r");
  char buffer[64];
  while (input != nullptr && std::fgets(buffer, sizeof buffer, input) != nullptr) {
    const SweepTask& task = tasks.at(std::strtoul(buffer, nullptr, 10)).task;
    std::string line;
    try {
      line = Line(RunTaskFresh(task, options));
    } catch (const std::exception& e) {
      line = Line(FailedLine(task, options, Outcome::WorkerFailed, std::string("the worker failed: ") + e.what(), 0));
    }
    if (!WriteLine(out, line)) _exit(3);
  }
  _exit(0);
}

}  // namespace

std::string DeathReason(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return fmt::format("killed by signal {} ({})", sig, strsignal(sig));
  }
  if (WIFEXITED(status)) return fmt::format("exited with status {}", WEXITSTATUS(status));
  return "ended";
}

std::optional<Outcome> LineStatus(const std::string& line) {
  const Json j = host::JsonDepthWithin(line) ? Json::parse(line, nullptr, false) : Json(Json::value_t::discarded);
  if (j.is_discarded() || !j.is_object() || !j.contains(result_key::kStatus) || !j[result_key::kStatus].is_string()) {
    return std::nullopt;
  }
  return ReadOutcome(j[result_key::kStatus].get<std::string>());
}

WorkerPool::WorkerPool(const std::vector<PlannedTask>& tasks, const WorkerOptions& options, double taskTimeout,
                       int stopAfter, std::vector<int> keepFromWorkers, ResultSink onResult)
    : tasks_(tasks),
      options_(options),
      taskTimeout_(taskTimeout),
      stopAfter_(stopAfter),
      keepFromWorkers_(std::move(keepFromWorkers)),
      onResult_(std::move(onResult)),
      sweep_(getpid()) {}

WorkerPool::~WorkerPool() {
  for (Worker& w : workers_) {
    kill(w.pid, SIGKILL);
    Close(w);
    waitpid(w.pid, nullptr, 0);
  }
}

WorkerPool::Worker WorkerPool::Spawn() {
  int down[2], up[2];
  if (pipe2(down, O_CLOEXEC) != 0) throw std::runtime_error(fmt::format("cannot make a pipe: {}", std::strerror(errno)));
  if (pipe2(up, O_CLOEXEC) != 0) {
    close(down[0]);
    close(down[1]);
    throw std::runtime_error(fmt::format("cannot make a pipe: {}", std::strerror(errno)));
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(fmt::format("cannot start a worker: {}", std::strerror(errno)));
  if (pid == 0) {
    // A worker dies with its sweep, so that a killed sweep leaves no task running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != sweep_) _exit(1);
    signal(SIGPIPE, SIG_DFL);
    // Ctrl-C is for the sweep: a worker ends with it, not before it, so an
    // interrupted sweep writes no failed lines for the tasks it leaves.
    signal(SIGINT, SIG_IGN);
    close(down[1]);
    close(up[0]);
    for (int fd : keepFromWorkers_) close(fd);
    // The other workers' pipes: a worker that dies must leave no one
    // holding the far end of its own.
    for (const Worker& other : workers_) {
      close(other.toWorker);
      close(other.fromWorker);
    }
    WorkerMain(tasks_, options_, down[0], up[1]);
  }
  close(down[0]);
  close(up[1]);
  Worker w;
  w.pid = pid;
  w.toWorker = down[1];
  w.fromWorker = up[0];
  return w;
}

void WorkerPool::Assign(Worker& w) {
  while (!todo_.empty() && mayStart_ && !mayStart_(todo_.front())) {
    todo_.pop_front();
    ++claimedElsewhere_;
  }
  if (todo_.empty()) return;
  if (!WriteLine(w.toWorker, std::to_string(todo_.front()))) return;  // it died; Drain will see it
  w.task = todo_.front();
  w.started = Clock::now();
  todo_.pop_front();
}

void WorkerPool::Close(Worker& w) {
  if (w.toWorker >= 0) close(w.toWorker);
  if (w.fromWorker >= 0) close(w.fromWorker);
  w.toWorker = w.fromWorker = -1;
}

bool WorkerPool::Drain(Worker& w) {
  char buffer[1 << 16];
  ssize_t n;
  do {
    n = read(w.fromWorker, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  w.pending.append(buffer, static_cast<std::size_t>(n));
  std::size_t nl;
  while ((nl = w.pending.find('\n')) != std::string::npos) {
    const std::string line = w.pending.substr(0, nl);
    w.pending.erase(0, nl + 1);
    // A line the worker wrote is counted by its status word, whichever
    // it is; a line without one is a failed worker.
    Result(line, LineStatus(line).value_or(Outcome::WorkerFailed));
    if (finished_ && w.task >= 0) finished_(w.task);
    w.task = -1;
    Assign(w);
  }
  return true;
}

void WorkerPool::Retire(std::size_t i) {
  Worker& w = workers_[i];
  Close(w);  // its input closes, and it ends
  waitpid(w.pid, nullptr, 0);
  workers_.erase(workers_.begin() + static_cast<long>(i));
}

void WorkerPool::Replace(std::size_t i, Outcome status, const std::string& why) {
  Worker& w = workers_[i];
  if (w.task >= 0) {
    Result(Line(FailedLine(tasks_[w.task].task, options_, status, why, Since(w.started))), status);
    if (finished_) finished_(w.task);
  }
  Close(w);
  workers_.erase(workers_.begin() + static_cast<long>(i));
  if (todo_.empty()) return;
  workers_.push_back(Spawn());
  Assign(workers_.back());
}

void WorkerPool::Result(const std::string& line, Outcome status) {
  onResult_(line, status);
  if (!IsInfrastructureFailure(status)) {
    infrastructureRun_ = 0;
    return;
  }
  if (++infrastructureRun_ < stopAfter_ || todo_.empty()) return;
  notRun_ = static_cast<long>(todo_.size());
  todo_.clear();
  const Json j = host::JsonDepthWithin(line) ? Json::parse(line, nullptr, false) : Json(Json::value_t::discarded);
  const std::string message = j.is_object() && j.value("message", Json()).is_string() ? j["message"].get<std::string>() : "";
  stopReason_ = fmt::format("{} tasks in a row ended without a result of the library, the last {}: {}; {} tasks were "
                            "not started (run the sweep again to run them)",
                            infrastructureRun_, OutcomeWord(status), message, notRun_);
}

int WorkerPool::PollMilliseconds() const {
  // Wake at the nearest wall limit of a running task, and at least every
  // 200 ms for the progress line.
  double seconds = 0.2;
  for (const Worker& w : workers_) {
    if (w.task >= 0) seconds = std::min(seconds, taskTimeout_ - Since(w.started));
  }
  return std::max(0, static_cast<int>(std::ceil(seconds * 1000)));
}

void WorkerPool::Run(std::deque<long> todo, int jobs, const std::function<void()>& onTick) {
  todo_ = std::move(todo);
  while (static_cast<int>(workers_.size()) < jobs && !todo_.empty()) {
    workers_.push_back(Spawn());
    Assign(workers_.back());
  }
  while (!workers_.empty()) {
    // A worker left without a task (the rest were claimed by other sweeps)
    // ends now: it would write nothing to wake the poll.
    for (std::size_t i = workers_.size(); i-- > 0;) {
      if (workers_[i].task < 0 && todo_.empty()) Retire(i);
    }
    if (workers_.empty()) break;
    std::vector<pollfd> fds;
    for (const Worker& w : workers_) fds.push_back({w.fromWorker, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), PollMilliseconds());
    if (ready < 0 && errno != EINTR) throw std::runtime_error(fmt::format("poll: {}", std::strerror(errno)));
    // From the back, so that removing a worker leaves the others' places.
    for (std::size_t i = workers_.size(); i-- > 0;) {
      Worker& w = workers_[i];
      if (ready > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (!Drain(w)) {
          int status = 0;
          waitpid(w.pid, &status, 0);
          Replace(i, Outcome::WorkerFailed, "the worker died: " + DeathReason(status));
        } else if (w.task < 0 && todo_.empty()) {
          Retire(i);
        }
        continue;
      }
      if (w.task >= 0 && Since(w.started) > taskTimeout_) {
        kill(w.pid, SIGKILL);
        waitpid(w.pid, nullptr, 0);
        Replace(i, Outcome::TimeLimit, fmt::format("the task ran past the wall limit of {} s (--task-timeout); its worker was killed",
                               taskTimeout_));
      }
    }
    onTick();
  }
}

}  // namespace tarvesk::host::sweep
