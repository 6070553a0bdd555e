#include "SweepRunner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <vector>

#include "Commands.h"
#include "Inputs.h"
#include "Library.h"
#include "ResultLine.h"
#include "ResultsFile.h"
#include "SweepPlan.h"
#include "TaskWorker.h"

namespace tarvesk::host::sweep {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void ParseShard(const std::string& text, int& index, int& count) {
  index = count = 1;
  if (text.empty()) return;
  const std::size_t slash = text.find('/');
  bool ok = slash != std::string::npos;
  if (ok) {
    try {
      std::size_t a = 0, b = 0;
      index = std::stoi(text.substr(0, slash), &a);
      count = std::stoi(text.substr(slash + 1), &b);
      ok = a == slash && b == text.size() - slash - 1;
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok || count < 1 || index < 1 || index > count) {
    throw UsageError(fmt::format("--shard: '{}' is not I/N with 1 <= I <= N", text));
  }
}

Plan LoadPlan(const std::string& path) {
  if (path == "-") return ReadPlan(std::cin);
  std::ifstream in(path);
  if (!in) throw UsageError(fmt::format("cannot read the plan {}: {}", path, std::strerror(errno)));
  return ReadPlan(in);
}

// A worker process: reads task positions from its pipe and answers each
// with the task's result line; ends when the pipe closes.
[[noreturn]] void WorkerMain(const std::vector<PlannedTask>& tasks, const WorkerOptions& options, int in, int out) {
  FILE* input = fdopen(in, "r");
  char buffer[64];
  while (input != nullptr && std::fgets(buffer, sizeof buffer, input) != nullptr) {
    const std::size_t index = std::strtoul(buffer, nullptr, 10);
    std::string line;
    try {
      line = Line(RunTaskFresh(tasks.at(index).task, options));
    } catch (const std::exception& e) {
      line = Line(FailedJson(tasks.at(index).task, std::string("the worker failed: ") + e.what(), 0));
    }
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
      const ssize_t n = write(out, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(3);
      written += static_cast<std::size_t>(n);
    }
  }
  _exit(0);
}

struct Worker {
  pid_t pid = -1;
  int toWorker = -1;    // task positions
  int fromWorker = -1;  // result lines
  std::string pending;  // part of a result line read so far
  long task = -1;       // position of the task it runs, -1 when idle
  Clock::time_point started;
};

class Pool {
 public:
  Pool(const std::vector<PlannedTask>& tasks, const WorkerOptions& options, int resultsFd)
      : tasks_(tasks), options_(options), resultsFd_(resultsFd) {}

  Worker Spawn() {
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
      throw std::runtime_error(fmt::format("cannot make a pipe for a worker: {}", std::strerror(errno)));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(fmt::format("cannot start a worker: {}", std::strerror(errno)));
    if (pid == 0) {
      // A worker dies with its sweep, so that a killed sweep leaves no task running.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() == 1) _exit(1);
      signal(SIGPIPE, SIG_DFL);
      // Ctrl-C is for the sweep: a worker ends with it, not before it, so an
      // interrupted sweep writes no failed lines for the tasks it leaves.
      signal(SIGINT, SIG_IGN);
      close(down[1]);
      close(up[0]);
      if (resultsFd_ != STDOUT_FILENO) close(resultsFd_);
      for (int fd : others_) close(fd);
      WorkerMain(tasks_, options_, down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    Worker w;
    w.pid = pid;
    w.toWorker = down[1];
    w.fromWorker = up[0];
    others_.push_back(w.toWorker);
    others_.push_back(w.fromWorker);
    return w;
  }

  void Forget(const Worker& w) {
    for (int fd : {w.toWorker, w.fromWorker}) {
      close(fd);
      for (auto it = others_.begin(); it != others_.end(); ++it) {
        if (*it == fd) {
          others_.erase(it);
          break;
        }
      }
    }
  }

 private:
  const std::vector<PlannedTask>& tasks_;
  const WorkerOptions& options_;
  int resultsFd_;
  std::vector<int> others_;  // pipe ends of the other workers, closed in a new one
};

std::string DeathReason(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return fmt::format("killed by signal {} ({})", sig, strsignal(sig));
  }
  if (WIFEXITED(status)) return fmt::format("exited with status {}", WEXITSTATUS(status));
  return "ended";
}

std::string Duration(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return fmt::format("{}:{:02} min", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02} h", s / 3600, s / 60 % 60, s % 60);
}

class Progress {
 public:
  Progress(int total, int already, bool quiet)
      : total_(total), done_(already), quiet_(quiet), tty_(isatty(STDERR_FILENO) != 0) {}

  void TaskDone(bool failed) {
    ++done_;
    ++run_;
    if (failed) ++failed_;
  }

  void Show(bool last) {
    if (quiet_) return;
    const double every = tty_ ? 0.5 : 10;
    if (!last && Since(shown_) < every) return;
    shown_ = Clock::now();
    const double elapsed = Since(start_);
    const double rate = elapsed > 0 ? run_ / elapsed : 0;
    std::string text = fmt::format("sweep: {}/{} tasks", done_, total_);
    if (failed_ > 0) text += fmt::format(" ({} failed)", failed_);
    text += fmt::format(", {:.1f} tasks/s", rate);
    if (last) {
      text += fmt::format(", {} elapsed", Duration(elapsed));
    } else if (rate > 0) {
      text += fmt::format(", about {} left", Duration((total_ - done_) / rate));
    }
    std::fprintf(stderr, tty_ && !last ? "\r%s\033[K" : tty_ ? "\r%s\033[K\n" : "%s\n", text.c_str());
    std::fflush(stderr);
  }

  int failed() const { return failed_; }

 private:
  int total_, done_, run_ = 0, failed_ = 0;
  bool quiet_, tty_;
  Clock::time_point start_ = Clock::now(), shown_ = Clock::now();
};

}  // namespace

int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

int SweepRun(const SweepRunOptions& o) {
  int shardIndex = 1, shardCount = 1;
  ParseShard(o.shard, shardIndex, shardCount);
  if (o.onBadLine != "skip" && o.onBadLine != "stop") {
    throw UsageError(fmt::format("--on-bad-line: '{}' is neither skip nor stop", o.onBadLine));
  }
  if (o.jobs < 0 || o.jobs > 4096) throw UsageError(fmt::format("--jobs: {} is outside 1..4096", o.jobs));
  if (!(o.taskTimeout > 0)) throw UsageError("--task-timeout: must be above 0 seconds");

  const Plan whole = LoadPlan(o.plan);
  const std::string planName = o.plan == "-" ? "plan" : o.plan;
  if (o.onBadLine == "stop" && !whole.bad.empty()) {
    for (const BadLine& b : whole.bad) std::fprintf(stderr, "tarvesk: %s line %d: %s\n", planName.c_str(), b.line, b.reason.c_str());
    throw UsageError(fmt::format("{}: {} bad line(s); nothing was run (--on-bad-line stop)", planName,
                                 whole.bad.size()));
  }
  const Plan plan = SelectShard(whole, shardIndex, shardCount);
  for (const BadLine& b : plan.bad) {
    std::fprintf(stderr, "tarvesk: %s line %d: %s; skipped\n", planName.c_str(), b.line, b.reason.c_str());
  }

  WorkerOptions worker;
  worker.library = o.library.empty() ? DefaultLibraryPath() : o.library;
  worker.histories = o.histories;
  worker.countSolves = o.countSolves;
  { TaskLibrary check(worker.library); }
  if (TaskLibrary::StillLoaded(worker.library)) {
    throw LibraryError("the task library stays loaded after unloading it; a worker could not load a fresh instance");
  }

  ResultsFile results(o.out);
  const auto completed = results.ReadCompleted();
  std::deque<long> todo;
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    const PlannedTask& t = plan.tasks[i];
    const auto found = completed.find(t.task.id);
    if (found == completed.end()) {
      todo.push_back(static_cast<long>(i));
      continue;
    }
    if (found->second.task != TaskJson(t.task)) {
      throw UsageError(fmt::format("--out: {} line {} holds task {} with other inputs than {} line {}; "
                                   "write these results to another file",
                                   o.out, found->second.line, t.task.id, planName, t.line));
    }
  }
  const int total = static_cast<int>(plan.tasks.size());
  const int already = total - static_cast<int>(todo.size());
  const int jobs = std::min<int>(o.jobs > 0 ? o.jobs : AvailableProcessors(), std::max<int>(1, todo.size()));
  if (!o.quiet) {
    std::string shard = shardCount > 1 ? fmt::format(" (shard {}/{})", shardIndex, shardCount) : "";
    std::fprintf(stderr, "sweep: %d tasks%s, %d already with results, %zu to run on %d workers\n", total,
                 shard.c_str(), already, todo.size(), todo.empty() ? 0 : jobs);
  }

  signal(SIGPIPE, SIG_IGN);
  Pool pool(plan.tasks, worker, results.Descriptor());
  std::vector<Worker> workers;
  Progress progress(total, already, o.quiet);
  auto record = [&](const std::string& line, bool failed) {
    results.Append(line);
    progress.TaskDone(failed);
  };
  auto assign = [&](Worker& w) {
    if (todo.empty()) return;
    const std::string text = fmt::format("{}\n", todo.front());
    if (write(w.toWorker, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    w.task = todo.front();
    w.started = Clock::now();
    todo.pop_front();
  };
  // Ends a worker that died or overran: its task gets a failed line and a
  // new worker takes its place while tasks remain.
  auto replace = [&](std::size_t i, const std::string& why) {
    Worker& w = workers[i];
    if (w.task >= 0) {
      record(Line(FailedJson(plan.tasks[w.task].task, why, Since(w.started))), true);
    }
    pool.Forget(w);
    if (todo.empty()) {
      workers.erase(workers.begin() + static_cast<long>(i));
      return;
    }
    w = pool.Spawn();
    assign(w);
  };

  for (int i = 0; i < jobs && !todo.empty(); ++i) {
    workers.push_back(pool.Spawn());
    assign(workers.back());
  }
  while (!workers.empty()) {
    std::vector<pollfd> fds;
    for (const Worker& w : workers) fds.push_back({w.fromWorker, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), 200);
    if (ready < 0 && errno != EINTR) throw std::runtime_error(fmt::format("poll: {}", std::strerror(errno)));
    for (std::size_t i = workers.size(); i-- > 0;) {
      Worker& w = workers[i];
      if (ready > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[1 << 16];
        const ssize_t n = read(w.fromWorker, buffer, sizeof buffer);
        if (n > 0) {
          w.pending.append(buffer, static_cast<std::size_t>(n));
          std::size_t nl;
          while ((nl = w.pending.find('\n')) != std::string::npos) {
            const std::string line = w.pending.substr(0, nl);
            w.pending.erase(0, nl + 1);
            const Json j = Json::parse(line, nullptr, false);
            record(line, j.is_discarded() || j.value("outcome", "") == "failed");
            w.task = -1;
            assign(w);
          }
          if (w.task < 0 && todo.empty()) {
            pool.Forget(w);  // closing its pipe ends it
            int status = 0;
            waitpid(w.pid, &status, 0);
            workers.erase(workers.begin() + static_cast<long>(i));
          }
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int status = 0;
        waitpid(w.pid, &status, 0);
        replace(i, "the worker died: " + DeathReason(status));
        continue;
      }
      if (w.task >= 0 && Since(w.started) > o.taskTimeout) {
        kill(w.pid, SIGKILL);
        int status = 0;
        waitpid(w.pid, &status, 0);
        replace(i, fmt::format("the task ran past the wall limit of {} s (--task-timeout); its worker was killed",
                               o.taskTimeout));
      }
    }
    progress.Show(false);
  }
  progress.Show(true);

  const int skipped = static_cast<int>(plan.bad.size());
  if (skipped > 0 || progress.failed() > 0) {
    std::fprintf(stderr, "tarvesk: the sweep ended with %d failed task(s) and %d skipped plan line(s)\n",
                 progress.failed(), skipped);
    return 1;
  }
  return 0;
}

}  // namespace tarvesk::host::sweep
