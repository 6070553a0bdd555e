#include "SweepRunner.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>

#include "Inputs.h"
#include "Library.h"
#include "Processors.h"
#include "ResultsFile.h"
#include "SweepPlan.h"
#include "WorkerPool.h"

namespace tarvesk::host::sweep {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Shard {
  int index = 1, count = 1;
};

Shard ParseShard(const std::string& text) {
  Shard s;
  if (text.empty()) return s;
  const std::size_t slash = text.find('/');
  bool ok = slash != std::string::npos;
  if (ok) {
    try {
      std::size_t a = 0, b = 0;
      s.index = std::stoi(text.substr(0, slash), &a);
      s.count = std::stoi(text.substr(slash + 1), &b);
      ok = a == slash && b == text.size() - slash - 1;
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok || s.count < 1 || s.index < 1 || s.index > s.count) {
    throw UsageError(fmt::format("--shard: '{}' is not I/N with 1 <= I <= N", text));
  }
  return s;
}

void CheckOptions(const SweepRunOptions& o) {
  if (o.onBadLine != "skip" && o.onBadLine != "stop") {
    throw UsageError(fmt::format("--on-bad-line: '{}' is neither skip nor stop", o.onBadLine));
  }
  if (o.jobs < 0 || o.jobs > 4096) throw UsageError(fmt::format("--jobs: {} is outside 1..4096", o.jobs));
  if (!(o.taskTimeout > 0)) throw UsageError("--task-timeout: must be above 0 seconds");
}

// The shard's tasks. Bad lines are reported with their numbers: those of
// the shard, to be skipped, or with --on-bad-line stop those of the whole
// plan, which is then refused.
Plan ReadShard(const SweepRunOptions& o, const Shard& shard, const std::string& name) {
  Plan whole;
  if (o.plan == "-") {
    whole = ReadPlan(std::cin);
  } else {
    std::ifstream in(o.plan);
    if (!in) throw UsageError(fmt::format("cannot read the plan {}: {}", o.plan, std::strerror(errno)));
    whole = ReadPlan(in);
  }
  if (o.onBadLine == "stop" && !whole.bad.empty()) {
    for (const BadLine& b : whole.bad) {
      std::fprintf(stderr, "tarvesk: %s line %d: %s\n", name.c_str(), b.line, b.reason.c_str());
    }
    throw UsageError(
        fmt::format("{}: {} bad line(s); nothing was run (--on-bad-line stop)", name, whole.bad.size()));
  }
  Plan plan = SelectShard(whole, shard.index, shard.count);
  for (const BadLine& b : plan.bad) {
    std::fprintf(stderr, "tarvesk: %s line %d: %s; skipped\n", name.c_str(), b.line, b.reason.c_str());
  }
  return plan;
}

// Loads and unloads the library once, so that a path that is no task
// library is refused before any task, and checks that unloading really
// unloads it: every task needs a fresh instance.
void CheckLibrary(const std::string& path) {
  { TaskLibrary check(path); }
  if (TaskLibrary::StillLoaded(path)) {
    throw LibraryError("the task library " + path + " stays loaded after unloading; no task could have a fresh instance");
  }
}

// Positions of the tasks that have no result yet. A result of the same id
// for other inputs means the file belongs to another plan: refused.
std::deque<long> TasksWithoutResults(const Plan& plan, const std::map<std::string, CompletedResult>& completed,
                                     const std::string& out, const std::string& planName) {
  std::deque<long> todo;
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    const PlannedTask& t = plan.tasks[i];
    const auto found = completed.find(t.task.id);
    if (found == completed.end()) {
      todo.push_back(static_cast<long>(i));
    } else if (found->second.task != TaskJson(t.task)) {
      throw UsageError(fmt::format(
          "--out: {} line {} holds task {} with other inputs than {} line {}; write these results to another file",
          out, found->second.line, t.task.id, planName, t.line));
    }
  }
  return todo;
}

std::string Duration(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return fmt::format("{}:{:02} min", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02} h", s / 3600, s / 60 % 60, s % 60);
}

// The progress line on stderr: redrawn in place on a terminal, a line every
// ten seconds into a log.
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
    if (!last && Since(shown_) < (tty_ ? 0.5 : 10)) return;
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
    if (tty_) {
      std::fprintf(stderr, "\r%s\033[K%s", text.c_str(), last ? "\n" : "");
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
    }
    std::fflush(stderr);
  }

  int failed() const { return failed_; }

 private:
  int total_, done_, run_ = 0, failed_ = 0;
  bool quiet_, tty_;
  Clock::time_point start_ = Clock::now(), shown_ = Clock::now();
};

}  // namespace

int SweepRun(const SweepRunOptions& o) {
  CheckOptions(o);
  const Shard shard = ParseShard(o.shard);
  const std::string planName = o.plan == "-" ? "plan" : o.plan;
  const Plan plan = ReadShard(o, shard, planName);

  WorkerOptions worker;
  worker.library = o.library.empty() ? DefaultLibraryPath() : o.library;
  worker.histories = o.histories;
  worker.countSolves = o.countSolves;
  CheckLibrary(worker.library);

  ResultsFile results(o.out);
  const std::deque<long> todo = TasksWithoutResults(plan, results.ReadCompleted(), o.out, planName);
  const int total = static_cast<int>(plan.tasks.size());
  const int already = total - static_cast<int>(todo.size());
  const int jobs = std::min(o.jobs > 0 ? o.jobs : UsableProcessors(), std::max(1, static_cast<int>(todo.size())));
  if (!o.quiet) {
    const std::string of = shard.count > 1 ? fmt::format(" (shard {}/{})", shard.index, shard.count) : "";
    std::fprintf(stderr, "sweep: %d tasks%s, %d already with results, %zu to run on %d workers\n", total, of.c_str(),
                 already, todo.size(), todo.empty() ? 0 : jobs);
  }

  // A worker that has died must not end the sweep when it is next written to.
  signal(SIGPIPE, SIG_IGN);
  Progress progress(total, already, o.quiet);
  std::vector<int> keep;
  if (results.Descriptor() != STDOUT_FILENO) keep.push_back(results.Descriptor());
  WorkerPool pool(plan.tasks, worker, o.taskTimeout, keep, [&](const std::string& line, bool failed) {
    results.Append(line);
    progress.TaskDone(failed);
  });
  pool.Run(todo, jobs, [&] { progress.Show(false); });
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
