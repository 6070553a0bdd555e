// tarvesk compare: several methods on one reference, a table and plots.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "Commands.h"
#ifdef TARVESK_WITH_DESIGN
#include "DesignCommand.h"
#include "LeastSquaresHistory.h"
#endif
#include "Inputs.h"
#include "Library.h"
#include "ListForms.h"
#include "ResultObject.h"
#include "RunFiles.h"
#include "RunResult.h"
#include "SolveCosts.h"
#include "TaskRun.h"
#include "Version.h"

namespace tarvesk::host {

namespace {

// Words for the progress line. At the call limit the task's own message is left out here;
// PrintTable shows it after a note.
std::string OutcomeText(const RunResult& r) {
  if (r.status == Outcome::CallLimit) return "no stop within --max-calls";
  return r.message.empty() ? OutcomeWord(r.status) : r.message;
}

// A dash stands for a count that was not taken, which differs from a count of 0.
std::string Count(const std::optional<long long>& n) { return n ? fmt::format("{}", *n) : std::string("-"); }

// The worst of the runs: call limit, then a stop with a message, then converged.
int CombinedStatus(const std::vector<ReportedRun>& runs) {
  int status = 0;
  for (const ReportedRun& run : runs) {
    const int s = ExitStatus(run.result.status);
    // A 3 replaces whatever came before and a 1 replaces only a 0, so the statuses 0, 1, 3, 1
    // combine to 3 in any order.
    if (s == 3 || (s == 1 && status == 0)) status = s;
  }
  return status;
}

// The columns of a row: method, calls, final error norm, final functional,
// time, status, nit, nfev, njev, cost, message.
constexpr const char* kRowFormat = "{:<34} {:>6} {:>17.10e} {:>17} {:>9.3f}  {:<20} {:>5} {:>6} {:>6} {:>9}  {}";

std::string CostText(const std::optional<double>& cost) { return cost ? fmt::format("{:.1f}", *cost) : "-"; }
// A final functional, "none" for a task that computed none (RunResult.h).
std::string FunctionalText(const std::optional<long double>& fun) {
  return fun ? fmt::format("{:.10e}", *fun) : "none";
}

#ifdef TARVESK_WITH_DESIGN
constexpr const char* kLeastSquaresName = "LS Levenberg-Marquardt";
// A least-squares solve on one of the two problems (kSolveProblems: the
// task's tied one, like the seven methods', then the free one).
struct ProblemLeastSquares {
  const char* problem;
  DefaultLeastSquares ls;
};

// What a least-squares solve gives its row and its result object.
LeastSquaresFacts FactsOf(const ProblemLeastSquares& p) {
  const DefaultLeastSquares& ls = p.ls;
  const design::LeastSquaresResult& s = ls.solve;
  LeastSquaresFacts facts;
  // A solve counts as converged only if no failure was recorded around it. The failure text also
  // takes the place of the solver's own message.
  facts.status = s.converged && ls.failure.empty() ? Outcome::Converged : Outcome::Stopped;
  facts.message = ls.failure.empty() ? s.message : ls.failure;
  facts.problem = p.problem;
  facts.nit = s.iterations;
  facts.nfev = s.solves;
  facts.njev = s.jacobians;
  // The solve works in extended reals; its results are narrowed to double here, for the table and
  // JSON alike.
  facts.fun = static_cast<double>(ls.functional);
  facts.errorNorm = static_cast<double>(ls.errorNorm);
  // The solve holds the sum of squares; a result's cost is half of it.
  facts.cost = static_cast<double>(s.cost / 2);
  facts.seconds = ls.seconds;
  for (int j = 0; j < kNodes; ++j) facts.x[j] = static_cast<double>(s.roughness[j]);
  return facts;
}

// The row of a least-squares solve: no library calls; nit its accepted
// steps, nfev its trial solves in extended reals, njev its Jacobians (solves
// in dual numbers).
std::string LeastSquaresRow(const ProblemLeastSquares& p) {
  const LeastSquaresFacts f = FactsOf(p);
  // The calls column takes a dash, which the row format allows because it fixes only width and
  // alignment there. The error norm and the time must stay floating-point numbers.
  return fmt::format(kRowFormat, fmt::format("{} ({})", kLeastSquaresName, p.problem), "-", f.errorNorm,
                     FunctionalText(f.fun),
                     f.seconds, OutcomeWord(f.status), f.nit, f.nfev, f.njev,
                     CostText(SolveEquivalents(f.nfev, 0, f.njev)), f.message);
}

nlohmann::ordered_json LeastSquaresJson(const ProblemLeastSquares& p) {
  const design::LeastSquaresResult& s = p.ls.solve;
  const LeastSquaresFacts facts = FactsOf(p);
  nlohmann::ordered_json j;
  j["method"] = {{"name", kLeastSquaresName}};
  // Held in a named variable because items() refers to the object it is called on, and a temporary
  // would be gone before the loop ran. The ordered JSON keeps insertion order, so "method" comes
  // first and the history last.
  const nlohmann::ordered_json result = LeastSquaresObject(facts);
  for (const auto& [key, value] : result.items()) j[key] = value;
  j[least_squares_key::kHistory] = LeastSquaresHistoryJson(s);
  return j;
}
#endif

// Prints the settings, the units and one row for each run with its warnings beneath. extraRow
// holds the finished least-squares rows, or is empty when there are none.
void PrintTable(const std::vector<ReportedRun>& runs, const TaskInputs& base, const CompareOptions& options,
                const std::string& extraRow) {
  std::printf("Reference %s; %s; tarvesk %s\n", DescribeCurve(base.curve).c_str(),
              SettingsText(base, options.methods).c_str(), TARVESK_VERSION);
  std::printf("Functional in %s, error norm in %s; nfev flow solves, njev adjoint sweeps; cost in %s (a solve 1, "
              "a sweep %g, a Jacobian %g). The seven methods solve the task's tied problem (nodes 0 and 12 follow "
              "1 and 11).\n\n",
              kFunctionalUnit, kErrorNormUnit, kCostUnit, kAdjointSweepCost, kJacobianCost);
  // The widths repeat those of kRowFormat, without its number formats, since the headings are
  // strings. Change the two together or the columns no longer line up.
  std::printf("%s\n", fmt::format("{:<34} {:>6} {:>17} {:>17} {:>9}  {:<20} {:>5} {:>6} {:>6} {:>9}  {}", "method",
                                  "calls", "final error norm", "final functional", "time (s)", "status", "nit", "nfev",
                                  "njev", "cost", "message")
                          .c_str());
  for (const ReportedRun& run : runs) {
    const RunResult& r = run.result;
    std::string message = r.message;
    if (r.status == Outcome::CallLimit) message = "(no stop within --max-calls) " + message;
    // The row is formatted first and printed through "%s", so a percent sign in a message is not
    // taken as a printf conversion.
    std::printf("%s\n", fmt::format(kRowFormat,
                                    fmt::format("{} {}", r.settings.inputs.method, MethodName(r.settings.inputs.method)),
                                    r.calls, r.errorNorm, FunctionalText(r.functional), r.seconds, OutcomeWord(r.status), r.nit,
                                    Count(r.nfev), Count(r.njev), CostText(SolveEquivalents(r.nfev, r.njev)), message)
                            .c_str());
    for (const std::string& w : r.warnings) std::printf("    warning: %s\n", w.c_str());
  }
  if (!extraRow.empty()) {
    // Each row in extraRow already ends in a newline, so the one after it leaves a blank line
    // before the legend.
    std::printf("%s\nLS: the residuals' least-squares solve on the two end gauges, every level, on the task's tied "
                "problem (where its minimiser lies, not at the reference) and on the free one (13 nodes); nfev its "
                "trial flow solves, njev its exact Jacobians.\n",
                extraRow.c_str());
  }
}

}  // namespace

// Runs the methods one after another on the same reference and settings, writes the plots and
// tables, then prints the chosen format. The options, library file and output directory are
// checked first, so that a wrong path is found before time is spent on the runs. Progress goes to
// stderr, which leaves stdout to the table, JSON or CSV.
int CompareCommand(const CompareOptions& options) {
  const CheckedTask checked = CheckTaskOptions(options.task);
  const TaskInputs& base = checked.inputs;
  const std::string path = LibraryPath(options.output);
  CheckLibraryFile(path);
  const std::string out = options.output.out.empty() ? "tarvesk-plots" : options.output.out;
  CheckOutputDirectory("--out", out);

  // The running call count rewrites its line with a carriage return, so it is shown only when
  // stderr is a terminal. A log file gets just the closing line of each method.
  const bool interactive = isatty(fileno(stderr)) != 0;
  const int total = static_cast<int>(options.methods.size());
  std::vector<ReportedRun> runs;
  bool warnedLoaded = false;
  int index = 0;
  for (int method : options.methods) {
    ++index;
    RunSettings settings;
    settings.inputs = base;
    // base carries the table's default method, so each run must set its own.
    settings.inputs.method = method;
    settings.maxCalls = checked.maxCalls;
    settings.library = path;
    // Declared outside the inner block because the library ends with that block while the record
    // of the run is still needed for the summary.
    ReportedRun run;
    {
      // A freshly loaded library for every method: no state, and no message,
      // of an earlier task reaches this one.
      TaskLibrary library(path);
      run.task = RunToStop(library, settings.inputs, checked.maxCalls, [&](const CallReport& r) {
        // Shows calls 5, 10, 15 and so on, and the call that stops the task, whatever its number.
        if (interactive && (r.call % 5 == 0 || r.stopFlag)) {
          std::fprintf(stderr, "\r[%d/%d] method %d %-30s call %d", index, total, method, MethodName(method), r.call);
          std::fflush(stderr);
        }
      }, options.countSolves);
    }
    run.result = SummarizeRun(settings, run.task);
    // This has to come after the block above, since inside it the library is still in use. The
    // path is the same for every method, so one warning is enough.
    if (!warnedLoaded && TaskLibrary::StillLoaded(path)) {
      std::fprintf(stderr, "tarvesk: warning: %s stayed loaded; a message of one method may reach the next\n",
                   path.c_str());
      warnedLoaded = true;
    }
    // The carriage return puts this line over the running count of the same method.
    std::fprintf(stderr, "%s[%d/%d] method %d %-30s %5d calls  %7.3f s  %s\n", interactive ? "\r" : "", index, total,
                 method, MethodName(method), run.result.calls, run.result.seconds, OutcomeText(run.result).c_str());
    std::fflush(stderr);
    // run is empty of its data after the move, so the summary and the progress line must come
    // before it.
    runs.push_back(std::move(run));
  }

  std::string leastSquaresRow, leastSquaresCsv;
  // Stays null without --least-squares, or in a build without the design part, and the JSON then
  // has no "least_squares" key.
  nlohmann::ordered_json leastSquares;
#ifdef TARVESK_WITH_DESIGN
  if (options.leastSquares) {
    for (const SolveProblem& problem : kSolveProblems) {
      // Both problems start from the same base inputs and differ only in the tied flag. Each
      // result feeds the table row, the CSV row and the JSON, so the solve is done once for all
      // three.
      const ProblemLeastSquares p{problem.name, SolveDefaultLeastSquares(base, problem.tied)};
      leastSquaresRow += LeastSquaresRow(p) + "\n";
      leastSquaresCsv += LeastSquaresSummaryRow(fmt::format("{} ({})", kLeastSquaresName, p.problem), FactsOf(p));
      leastSquares[problem.name] = LeastSquaresJson(p);
      std::fprintf(stderr, "%s (%s) %d iterations  %7.3f s  %s\n", kLeastSquaresName, problem.name,
                   p.ls.solve.iterations, p.ls.seconds, (p.ls.failure.empty() ? p.ls.solve.message : p.ls.failure).c_str());
    }
  }
#endif

  // The files are written whatever the output format is. The text output below relies on their
  // order: three plots, then two tables.
  const std::vector<std::string> files = WriteRunFiles(out, runs, base.curve, options.task.xAxis, leastSquaresCsv);
  switch (options.output.format) {
    case TableFormat::Text:
      PrintTable(runs, base, options, leastSquaresRow);
      std::printf("\nPlots: %s, %s, %s\nTables: %s, %s\n", files[0].c_str(), files[1].c_str(), files[2].c_str(),
                  files[3].c_str(), files[4].c_str());
      break;
    case TableFormat::Json: {
      nlohmann::ordered_json results = nlohmann::ordered_json::array();
      for (const ReportedRun& run : runs) results.push_back(RunResultJson(run.result));
      nlohmann::ordered_json j;
      j["results"] = results;
      if (!leastSquares.is_null()) j["least_squares"] = leastSquares;
      j["files"] = files;
      // The -1 keeps the object on one line. With the replace handler, bytes in a message that are
      // not valid UTF-8 become replacement characters; by default dump would throw, after all the
      // runs were done.
      std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
      break;
    }
    // The least-squares rows follow the methods' rows under the same header, so both must keep the
    // same columns.
    case TableFormat::Csv: std::printf("%s%s", SummaryCsv(runs).c_str(), leastSquaresCsv.c_str()); break;
  }
  // Only the methods decide the exit status; a least-squares solve that stops early shows in its
  // row alone.
  return CombinedStatus(runs);
}

CommandHandler AddCompareCommand(CLI::App* cmd) {
  // The method list stays text through the parse and is turned into numbers in the handler, where
  // a bad list can be reported under the option's name.
  struct Options {
    CompareOptions compare;
    std::string methods = "0-6";
  };
  // The options below are bound to fields of this object, which must outlive this function. The
  // handler shares its ownership.
  auto o = std::make_shared<Options>();
  cmd->add_option("--method,--methods", o->methods, "methods to compare: " + MethodListForms())
      ->capture_default_str()
      ->type_name("LIST");
  AddTaskOptions(cmd, o->compare.task);
  AddOutputOptions(cmd, o->compare.output, "directory for the plots and tables (default tarvesk-plots), created with any missing parent folders");
  // The flag is worded as a negative while the field is positive, so giving it sets countSolves to
  // false.
  cmd->add_flag("--no-solve-counts", [o](std::int64_t) { o->compare.countSolves = false; },
                "do not count flow solves and adjoint sweeps (matters for a library without TaskCounts, such as "
                "the Windows one, where counting runs each task twice)");
#ifdef TARVESK_WITH_DESIGN
  cmd->add_flag("--least-squares", o->compare.leastSquares,
                "add rows for the Levenberg-Marquardt solve of the residuals (exact Jacobian, 80-bit reals) on the "
                "system's design (the two end gauges, every level) from the initial guess, on the task's tied "
                "problem and on the free one");
#endif
  return [cmd, o] {
    // The list must be parsed before the warnings, which depend on the chosen methods.
    o->compare.methods = ParseMethodList("--method", o->methods);
    // Called only for the error it throws, so that a bad value is refused before any warning is
    // printed. CompareCommand repeats the check to get the values.
    CheckTaskOptions(o->compare.task);
    WarnAboutUnusedOptions(cmd, o->compare.methods);
    return CompareCommand(o->compare);
  };
}

}  // namespace tarvesk::host
