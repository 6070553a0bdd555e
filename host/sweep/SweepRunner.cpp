#include "SweepRunner.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include "Inputs.h"
#include "Claims.h"
#include "DispatchOrder.h"
#include "Library.h"
#include "LibrarySnapshot.h"
#include "ListForms.h"
#include "Outcome.h"
#include "Processors.h"
#include "ResultLine.h"
#include "ResultsFile.h"
#include "SweepPlan.h"
#include "WorkerPool.h"

namespace tarvesk::host::sweep {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock, which a change of the system time does not move.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The default, 1 of 1, is the whole plan.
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
      // stoi stops at the first character it cannot use, so the consumed lengths are compared with
      // the texts: "2/4x" consumes 1 of 2 characters and is refused. An empty or overflowing
      // number throws and ends in the same error.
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
  if (!o.claims.empty() && !o.shard.empty()) {
    throw UsageError("--claims: takes the tasks as they go, from the whole plan; give it without --shard");
  }
  if (!o.retry.empty() && o.retry != "failed") {
    throw UsageError(fmt::format("--retry: '{}' is not failed (the one kind of task run again){}", o.retry,
                                 DidYouMean(o.retry, {"failed"})));
  }
}

// A results file that is the plan itself would append results to the
// plan: refused before either is touched.
void CheckNotThePlan(const SweepRunOptions& o) {
  if (o.plan == "-" || o.out == "-") return;
  struct stat plan {}, out {};
  if (stat(o.plan.c_str(), &plan) != 0 || stat(o.out.c_str(), &out) != 0) return;
  if (plan.st_dev == out.st_dev && plan.st_ino == out.st_ino) {
    throw UsageError(fmt::format("--out: {} is the plan itself; write the results to another file", o.out));
  }
}

// A line with no result of the library for its task (or a word no version
// wrote): the study's own failure, run again by --retry failed.
bool FailedStatus(const std::string& word) {
  const std::optional<Outcome> outcome = ReadOutcome(word);
  return !outcome || IsStudyFailure(*outcome);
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
  // Tested on the whole plan before the shard is selected, so every shard of a bad plan is refused
  // alike.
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
  // The block above has already destroyed its TaskLibrary, so this asks about the state after
  // unloading.
  if (TaskLibrary::StillLoaded(path)) {
    throw LibraryError("the task library " + path + " stays loaded after unloading; no task could have a fresh instance");
  }
}

struct Todo {
  std::deque<long> tasks;  // positions in the plan
  int retried = 0;         // of them, tasks whose last line was a failure
  int failedLeft = 0;      // tasks whose last line is a failure, not run again
};

// Positions of the tasks that have no result yet, and with retry those
// whose last line is a failure. A result of the same id for other inputs
// means the file belongs to another plan: refused.
Todo TasksToRun(const Plan& plan, const std::map<std::string, CompletedResult>& completed, const std::string& out,
                const std::string& planName, bool retry) {
  Todo todo;
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    const PlannedTask& t = plan.tasks[i];
    const auto found = completed.find(t.task.id);
    if (found == completed.end()) {
      todo.tasks.push_back(static_cast<long>(i));
      continue;
    }
    if (found->second.task != TaskJson(t.task)) {
      throw UsageError(fmt::format(
          "--out: {} line {} holds task {} with other inputs than {} line {}; write these results to another file",
          out, found->second.line, t.task.id, planName, t.line));
    }
    if (FailedStatus(found->second.status)) {
      if (retry) {
        todo.tasks.push_back(static_cast<long>(i));
        ++todo.retried;
      } else {
        ++todo.failedLeft;
      }
    }
  }
  return todo;
}

// "692 failed task(s) (library_not_loaded 690, worker_failed 2)" for the
// noun "failed task(s)".
std::string CountsByWord(const std::map<std::string, int>& counts, const char* noun) {
  int total = 0;
  std::string by;
  for (const auto& [word, n] : counts) {
    total += n;
    by += fmt::format("{}{} {}", by.empty() ? "" : ", ", word, n);
  }
  return fmt::format("{} {} ({})", total, noun, by);
}

// Rounds to the nearest second before choosing the unit, so 59.6 gives "1:00 min" and not "60 s";
// 3725 gives "1:02:05 h".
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
  // done_ starts with the tasks that already had results, while run_ starts at 0 and counts this
  // run alone.
  Progress(int total, int already, bool quiet)
      : total_(total), done_(already), quiet_(quiet), tty_(isatty(STDERR_FILENO) != 0) {}

  void TaskDone(Outcome status) {
    ++done_;
    ++run_;
    if (IsStudyFailure(status)) {
      ++failed_;
      ++byWord_[OutcomeWord(status)];
    } else if (IsFailure(status)) {
      ++libraryFailures_[OutcomeWord(status)];
    }
  }

  void Show(bool last) {
    if (quiet_) return;
    // The last call is always shown. shown_ starts at construction, so the first line also waits
    // for its interval.
    if (!last && Since(shown_) < (tty_ ? 0.5 : 10)) return;
    shown_ = Clock::now();
    const double elapsed = Since(start_);
    // Uses run_, not done_: with 90 results from before and 10 new ones in 5 s the rate is 2
    // tasks/s, and 100 remaining tasks take about 50 s.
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
      // The carriage return goes back to the start of the line, and the escape sequence clears
      // what a longer earlier text left behind.
      std::fprintf(stderr, "\r%s\033[K%s", text.c_str(), last ? "\n" : "");
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
    }
    std::fflush(stderr);
  }

  int failed() const { return failed_; }
  const std::map<std::string, int>& byWord() const { return byWord_; }
  // The tasks of this run that the library stopped with a message, by word.
  const std::map<std::string, int>& libraryFailures() const { return libraryFailures_; }

 private:
  std::map<std::string, int> byWord_, libraryFailures_;
  int total_, done_, run_ = 0, failed_ = 0;
  bool quiet_, tty_;
  Clock::time_point start_ = Clock::now(), shown_ = Clock::now();
};

// The times of tasks in an earlier run: those of --times-from, and over
// them those of the results file itself (a task run again).
std::map<std::string, CompletedResult> KnownTimes(const SweepRunOptions& o,
                                                  const std::map<std::string, CompletedResult>& completed) {
  std::map<std::string, CompletedResult> known;
  if (!o.timesFrom.empty()) {
    std::ifstream probe(o.timesFrom);
    if (!probe) throw UsageError(fmt::format("--times-from: cannot read {}: {}", o.timesFrom, std::strerror(errno)));
    known = ReadResultLines(o.timesFrom);
  }
  for (const auto& [id, r] : completed) known[id] = r;
  return known;
}

// The tasks a run would start, in the order it would start them, with the
// same checks of the results file; nothing is loaded, written or run.
int DryRun(const SweepRunOptions& o, const Plan& plan, const std::string& planName) {
  if (o.out == "-") throw UsageError("--dry-run: needs a results file (--out PATH)");
  std::error_code ec;
  const bool exists = std::filesystem::exists(o.out, ec);
  const std::map<std::string, CompletedResult> completed =
      exists ? ReadResultLines(o.out) : std::map<std::string, CompletedResult>{};
  Todo todo = TasksToRun(plan, completed, o.out, planName, o.retry == "failed");
  todo.tasks = LongestFirst(plan.tasks, std::move(todo.tasks), KnownTimes(o, completed));
  for (long position : todo.tasks) {
    const PlannedTask& t = plan.tasks[static_cast<std::size_t>(position)];
    std::printf("%s\n", Line(Json{{"line", t.line}, {"id", t.task.id}}).c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 4;
}

}  // namespace

int InfrastructureRunLimit(int jobs) { return std::max(10, 2 * jobs); }

int SweepRun(const SweepRunOptions& o) {
  CheckOptions(o);
  const Shard shard = ParseShard(o.shard);
  const std::string planName = o.plan == "-" ? "plan" : o.plan;
  CheckNotThePlan(o);
  const Plan plan = ReadShard(o, shard, planName);
  if (o.dryRun) return DryRun(o, plan, planName);

  // The library is read once, here: every task of every worker loads this copy.
  const LibrarySnapshot library(o.library.empty() ? DefaultLibraryPath() : o.library);
  WorkerOptions worker;
  worker.library = library.LoadPath();
  worker.identity = library.Identity();
  worker.histories = o.histories;
  worker.countSolves = o.countSolves;
  CheckLibrary(worker.library);

  ResultsFile results(o.out);
  const std::map<std::string, CompletedResult> completed = results.ReadCompleted();
  Todo todo = TasksToRun(plan, completed, o.out, planName, o.retry == "failed");
  todo.tasks = LongestFirst(plan.tasks, std::move(todo.tasks), KnownTimes(o, completed));
  const int total = static_cast<int>(plan.tasks.size());
  const int already = total - static_cast<int>(todo.tasks.size());
  const int jobs =
      std::min(o.jobs > 0 ? o.jobs : UsableProcessors(), std::max(1, static_cast<int>(todo.tasks.size())));
  if (!o.quiet) {
    const std::string of = shard.count > 1 ? fmt::format(" (shard {}/{})", shard.index, shard.count) : "";
    const std::string again = todo.retried > 0 ? fmt::format(" ({} failed, run again)", todo.retried) : "";
    std::fprintf(stderr, "sweep: %d tasks%s, %d already with results, %zu to run%s on %d workers\n", total, of.c_str(),
                 already, todo.tasks.size(), again.c_str(), todo.tasks.empty() ? 0 : jobs);
  }

  // A worker that has died must not end the sweep when it is next written to.
  signal(SIGPIPE, SIG_IGN);
  Progress progress(total, already, o.quiet);
  std::vector<int> keep;
  if (results.Descriptor() != STDOUT_FILENO) keep.push_back(results.Descriptor());
  WorkerPool pool(plan.tasks, worker, o.taskTimeout, InfrastructureRunLimit(jobs), keep,
                  [&](const std::string& line, Outcome status) {
                    results.Append(line);
                    progress.TaskDone(status);
                  });
  std::optional<Claims> claims;
  if (!o.claims.empty()) {
    claims.emplace(o.claims);
    // A task this file already holds a line of is this sweep's own (run
    // again with --retry failed); any other is claimed first.
    pool.SetClaims(
        [&](long p) {
          const PlannedTask& t = plan.tasks[static_cast<std::size_t>(p)];
          return completed.count(t.task.id) > 0 || claims->Claim(t.ordinal);
        },
        [&](long p) { claims->Done(plan.tasks[static_cast<std::size_t>(p)].ordinal); });
  }
  pool.Run(todo.tasks, jobs, [&] { progress.Show(false); });
  progress.Show(true);

  int status = 0;
  if (claims && !o.quiet) {
    std::fprintf(stderr, "sweep: %ld task(s) were claimed by other sweeps (%s)\n", pool.ClaimedElsewhere(),
                 o.claims.c_str());
  }
  if (!pool.StopReason().empty()) {
    std::fprintf(stderr, "tarvesk: the sweep stopped dispatching: %s\n", pool.StopReason().c_str());
    status = 1;
  }
  // A task the library stopped with a message has its result: the study
  // did its work and the exit status does not count it, but the summary
  // says how many ended so, for they have no converged end point.
  if (!progress.libraryFailures().empty()) {
    std::fprintf(stderr, "sweep: %s ended with the library's failure and its message; their lines are results "
                 "(not run again by --retry failed)\n",
                 CountsByWord(progress.libraryFailures(), "task(s) of this run").c_str());
  }
  const int skipped = static_cast<int>(plan.bad.size());
  if (skipped > 0 || progress.failed() > 0) {
    std::fprintf(stderr, "tarvesk: the sweep ended with %s and %d skipped plan line(s)\n",
                 progress.failed() > 0 ? CountsByWord(progress.byWord(), "failed task(s)").c_str() : "0 failed tasks",
                 skipped);
    status = 1;
  }
  if (todo.failedLeft > 0) {
    std::fprintf(stderr, "tarvesk: %s holds %d task(s) of the plan whose last result is a failure; "
                 "--retry failed runs them again\n", o.out.c_str(), todo.failedLeft);
    status = 1;
  }
  return status;
}

}  // namespace tarvesk::host::sweep
