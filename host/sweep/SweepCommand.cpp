/*
 * Declares the options of the sweep subcommands and passes the parsed values to the code that does
 * the work. AddSweepCommand binds options to fields of one shared SweepOptions, so what a field
 * holds at that moment is its default, and parsing writes straight into it. The function it
 * returns is for after the parsing: it finds the subcommand that was parsed and runs WritePlan,
 * SweepRun or SweepReport on the matching part of the options.
 */
#include "SweepCommand.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "Inputs.h"
#include "ListForms.h"
#include "PlanGenerator.h"
#include "ResultLine.h"
#include "SweepReport.h"
#include "SweepRunner.h"
#include "TaskInputs.h"

namespace tarvesk::host::sweep {

namespace {

// The parser holds references to these fields, so the object must stay at one address from the
// declaration of the options until the chosen subcommand has run.
struct SweepOptions {
  PlanOptions plan;
  std::string planOut = "-";
  SweepRunOptions run;
  ReportOptions report;
};

// The whole text is made before the file is opened, so a plan that MakePlan rejects by throwing
// leaves an existing plan file untouched. A failed flush of standard output gives status 4; a file
// that cannot be written throws UsageError.
int WritePlan(const SweepOptions& o) {
  const std::vector<SweepTask> tasks = MakePlan(o.plan);
  std::string text;
  for (const SweepTask& t : tasks) text += Line(TaskJson(t)) + "\n";
  if (o.planOut == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 4;
  }
  std::ofstream out(o.planOut, std::ios::binary | std::ios::trunc);
  if (!out) throw UsageError(fmt::format("--out: cannot write {}: {}", o.planOut, std::strerror(errno)));
  out << text;
  // Closing flushes what the stream still buffers, so an error such as a full disk may show only
  // now; the test has to follow the close.
  out.close();
  if (!out) throw UsageError(fmt::format("--out: cannot write {}", o.planOut));
  std::fprintf(stderr, "sweep: %zu tasks written to %s\n", tasks.size(), o.planOut.c_str());
  return 0;
}

}  // namespace

std::function<int()> AddSweepCommand(CLI::App* sweep) {
  // The returned function holds the lasting share of this object. The caller must keep that
  // function until parsing is over, or the bound options would refer to freed memory.
  auto o = std::make_shared<SweepOptions>();
  // Exactly one subcommand: none, or two together, is a parse error.
  sweep->require_subcommand(1, 1);

  CLI::App* plan = sweep->add_subcommand(
      "plan", "write a sweep plan (JSON Lines, one task a line): methods x curves x parameter lists");
  PlanOptions& p = o->plan;
  plan->add_option("--method,--methods", p.methods, "methods: " + MethodListForms())
      ->capture_default_str()
      ->type_name("LIST");
  plan->add_option("--curve,--curves", p.curves,
                   "reference curves (repeatable): curve names and random:N, comma-separated (N seeded random "
                   "curves inside the range where the flow stays subcritical and every depth positive), or seven "
                   "host values Y1,...,Y7")
      ->capture_default_str()
      ->type_name("LIST");
  plan->add_option("--seed", p.seed, "seed of the random curves")->capture_default_str();
  // The parameter lists: each input's option, range and default from the table.
  for (auto& [id, values] : p.lists) {
    const TaskInput& input = InputOf(id);
    plan->add_option(OptionNames(input), values,
                     fmt::format("{}, {}, comma-separated", input.about, RangeText(input)))
        ->delimiter(',')
        ->capture_default_str();
  }
  // The call limit has a field of its own outside p.lists, but its option names and range come
  // from the same table.
  const TaskInput& maxCalls = InputOf(Input::MaxCalls);
  plan->add_option(OptionNames(maxCalls), p.maxCalls, fmt::format("{}, {}", maxCalls.about, RangeText(maxCalls)))
      ->capture_default_str();
  plan->add_flag("--every-combination", p.everyCombination,
                 "vary every parameter for every method, also those a method does not read");
  plan->add_option("--out", o->planOut, "plan file; - for standard output")->capture_default_str();

  CLI::App* run = sweep->add_subcommand("run", "run a plan over worker processes, one result line per task");
  SweepRunOptions& r = o->run;
  run->add_option("plan", r.plan, "plan file (JSON Lines); - for standard input")->required();
  run->add_option("--out", r.out, "results file (JSON Lines), appended to; - for standard output")->required();
  run->add_option("--jobs", r.jobs, "worker processes (default: one per processor this process may use)");
  run->add_option("--shard", r.shard, "run shard I of N: the plan's tasks dealt to N shards, method by method in the order of a hash of their ids, so that every shard holds the same mix")
      ->type_name("I/N");
  run->add_option("--on-bad-line", r.onBadLine, "a plan line that cannot be read: skip it, or stop before any task")
      ->capture_default_str()
      ->type_name("skip|stop");
  run->add_flag("--histories", r.histories, "keep the record of every call in each result line");
  // The flag turns a setting off, so a callback stores false; the number of times it was given is
  // not used. The captured r refers into the shared options.
  run->add_flag("--no-solve-counts", [&r](std::int64_t) { r.countSolves = false; },
                "do not count flow solves and adjoint sweeps (matters for a library without TaskCounts, where "
                "counting runs each task twice)");
  run->add_option("--task-timeout", r.taskTimeout, "wall seconds a task may take before its worker is killed")
      ->capture_default_str();
  run->add_option("--library", r.library, "task library to load (default: libTarvesk.so built beside tarvesk)")
      ->type_name("PATH");
  run->add_flag("--quiet", r.quiet, "no progress line on stderr");
  run->add_option("--claims", r.claims,
                  "a folder shared by several sweeps of the plan, each with its own --out: a task runs where it is "
                  "claimed first, so the sweeps take the plan's tasks as they go (instead of --shard)")
      ->type_name("DIR");
  run->add_option("--times-from", r.timesFrom,
                  "an earlier results file of the plan: its task times order the dispatch, longest first (without "
                  "it, tasks that may stall at their call limit start first, by method, call limit and parameters)")
      ->type_name("PATH");
  run->add_flag("--dry-run", r.dryRun,
                "check the plan against the results file and write the tasks that would run, one JSON line each "
                "({\"line\": plan line, \"id\": task id}), in the order they would start; run none");
  run->add_option("--retry", r.retry,
                  "failed: run again the tasks whose last result line is a failure (time_limit, user_stopped, "
                  "worker_failed, library_not_loaded), appending their new lines")
      ->type_name("failed");

  CLI::App* report = sweep->add_subcommand("report", "tables and SVG plots of a results file");
  report->add_option("results", o->report.results, "results file (JSON Lines)")->required();
  report->add_option("--out", o->report.out, "directory for the tables and plots")->capture_default_str();
  report->add_option("--plan", o->report.plan,
                     "the plan of the results: only its tasks are reported, and those without a result line are "
                     "named")
      ->type_name("PATH");

  // The status 2 at the end is reached only when no subcommand was parsed, which
  // require_subcommand already refuses during a parse.
  return [o, plan, run, report]() -> int {
    if (plan->parsed()) return WritePlan(*o);
    if (run->parsed()) return SweepRun(o->run);
    if (report->parsed()) return SweepReport(o->report);
    return 2;
  };
}

}  // namespace tarvesk::host::sweep
