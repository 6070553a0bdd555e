// tarvesk run: one task, the record shown after every call, then its result.

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "CallReportJson.h"
#include "CliOptions.h"
#include "Commands.h"
#include "Inputs.h"
#include "Library.h"
#include "RunFiles.h"
#include "RunResult.h"
#include "TaskRun.h"
#include "Version.h"

namespace tarvesk::host {

namespace {

// Errors from the check name the option as the command line spells it.
long long Whole(Input id, const std::string& text) {
  const TaskInput& input = InputOf(id);
  return CheckWhole(input, input.option, text);
}

}  // namespace

// Method has no entry because it is kept outside the task options, in a field of its own in
// RunOptions.
std::map<Input, std::string> TaskOptions::DefaultTexts() {
  std::map<Input, std::string> texts;
  for (const TaskInput& input : TaskInputTable()) {
    if (input.id != Input::Method) texts[input.id] = input.defaultText;
  }
  return texts;
}

// Turns the option texts into typed values by walking the input table, so an input added there is
// picked up by its kind. The method is not set here: the caller must fill inputs.method itself.
CheckedTask CheckTaskOptions(const TaskOptions& o) {
  CheckedTask task;
  for (const TaskInput& input : TaskInputTable()) {
    if (input.id == Input::Method) continue;
    const std::string& text = o.Text(input.id);
    if (input.kind == InputKind::Curve) {
      task.inputs.curve = ParseCurve(input.option, text);
    } else if (input.id == Input::MaxCalls) {
      // MaxCalls is tested before the general whole-number branch because it goes to the host's
      // own call limit, not into the task's inputs.
      task.maxCalls = static_cast<int>(CheckWhole(input, input.option, text));
    } else if (input.kind == InputKind::Whole) {
      SetInputValue(task.inputs, input.id, static_cast<long double>(CheckWhole(input, input.option, text)));
    } else {
      // What is neither a curve nor a whole number is checked as a number in an open unit
      // interval.
      SetInputValue(task.inputs, input.id, CheckOpenUnit(input, input.option, text));
    }
  }
  return task;
}

std::int32_t CheckMethod(const std::string& text) { return static_cast<std::int32_t>(Whole(Input::Method, text)); }

// A library given on the command line wins over the default path.
std::string LibraryPath(const OutputOptions& o) { return o.library.empty() ? DefaultLibraryPath() : o.library; }

namespace {

// Nine fixed columns come first, then an X,Y pair for each point, then the message. The order has
// to match CallCsvHeader, which prints the header for these rows.
std::string CsvRow(const CallReport& r) {
  // A count that the report lacks becomes an empty cell, so it can't be mistaken for zero.
  auto count = [](const std::optional<long long>& n) { return n ? fmt::format("{}", *n) : std::string(); };
  std::string row = fmt::format("{},{},{},{},{},{},{},{},{}", r.call, r.iterationCount, count(r.nfev), count(r.njev),
                                ExactText(r.functional), ExactText(r.errorNorm), r.stopFlag, r.iterateComplete, r.pointCount);
  for (const ControlPoint& p : r.points) row += fmt::format(",{},{}", p.X, p.Y);
  // The comma is written even without a message, which keeps the last column present in the row.
  return row + "," + (r.hasMessage ? CsvQuote(r.message) : std::string());
}

// The widths 5, 9, 17, 17 and 4 repeat those of the header line in RunCommand; change both
// together.
std::string TextRow(const CallReport& r) {
  return fmt::format("{:>5}  {:>9}  {:>17.10e}  {:>17.10e}  {:>4}", r.call, r.iterationCount, r.functional,
                     r.errorNorm, r.stopFlag);
}

// Host X comes from the last call's record, everything else from the summarized result. Points are
// numbered from 1 for the reader. By the printed relation, a Y of 100 is n = 0.011236 + 0.015 =
// 0.026236.
void PrintFinalCurve(const RunResult& r, const CallReport& last) {
  std::printf("\nRoughness at the control points (reference as passed, final as the last record holds it):\n");
  std::printf("%s\n", fmt::format("{:>5}  {:>6}  {:>7}  {:>11}  {:>11}  {:>11}  {:>11}  {:>11}", "point", "x km",
                                  "host X", "reference Y", "final Y", "reference n", "final n", "final-ref n")
                          .c_str());
  for (int i = 0; i < kControlPoints; ++i) {
    const CurvePoint& ref = r.reference[i];
    const CurvePoint& fin = r.final[i];
    std::printf("%s\n", fmt::format("{:>5}  {:>6.3f}  {:>7.2f}  {:>11.4f}  {:>11.4f}  {:>11.6f}  {:>11.6f}  {:>+11.2e}",
                                    i + 1, ref.xKm, last.points[i].X, ref.hostY, fin.hostY, ref.roughness,
                                    fin.roughness, fin.roughness - ref.roughness)
                            .c_str());
  }
  std::printf("n in %s; x in km along the reach; Y in host units (n = 0.00011236 Y + 0.015).\n\n", kRoughnessUnit);
}

}  // namespace

// Runs one task from checked options to exit status. Option values, the library file and the
// output directory are all checked before the library is loaded and before anything is printed, so
// a bad argument doesn't cost a run or leave a header without rows.
int RunCommand(const RunOptions& options) {
  const CheckedTask checked = CheckTaskOptions(options.task);
  TaskInputs inputs = checked.inputs;
  inputs.method = CheckMethod(options.method);
  const int maxCalls = checked.maxCalls;
  const std::string path = LibraryPath(options.output);
  CheckLibraryFile(path);
  if (!options.output.out.empty()) CheckOutputDirectory("--out", options.output.out);
  TaskLibrary library(path);
  RunSettings settings;
  settings.inputs = inputs;
  settings.maxCalls = maxCalls;
  // The path is taken from the loaded library, so the settings and the heading name the same file.
  settings.library = library.Path();
  const TableFormat format = options.output.format;

  if (format == TableFormat::Text) {
    std::printf("Method %d (%s), reference %s; tarvesk %s\n", inputs.method, MethodName(inputs.method),
                DescribeCurve(inputs.curve).c_str(), TARVESK_VERSION);
    std::printf("%s; library %s\n", SettingsText(inputs).c_str(), library.Path().c_str());
    std::printf("Each record reports the iterate before the call's own iteration (iteration count - 1).\n");
    std::printf("Functional in %s, error norm in %s.\n\n", kFunctionalUnit, kErrorNormUnit);
    std::printf("%s\n", fmt::format("{:>5}  {:>9}  {:>17}  {:>17}  {:>4}", "call", "iteration", "functional",
                                    "error norm", "stop")
                          .c_str());
  } else if (format == TableFormat::Csv) {
    std::printf("%s\n", CallCsvHeader().c_str());
  }
  // The heading goes out before the first call, which may take a while.
  std::fflush(stdout);

  // The callback prints a record as soon as its call is reported, and flushes so that a reader on
  // a pipe can follow the run.
  const TaskResult task = RunToStop(library, inputs, maxCalls, [&](const CallReport& r) {
    std::string line;
    switch (format) {
      case TableFormat::Text: line = TextRow(r); break;
      case TableFormat::Json: line = JsonLine(CallReportJson(r)); break;
      case TableFormat::Csv: line = CsvRow(r); break;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  const RunResult result = SummarizeRun(settings, task);

  if (format == TableFormat::Text) {
    // back() needs at least one recorded call.
    PrintFinalCurve(result, task.calls.back());
    std::printf("%s", RunResultText(result).c_str());
  } else if (format == TableFormat::Json) {
    // The result follows the call records as one more JSON line, told apart by its "result" key.
    std::printf("%s\n", JsonLine({{"result", RunResultJson(result)}}).c_str());
  }
  // In JSON and CSV the outcome goes to standard error, which leaves standard output parseable.
  // The call limit has its own wording so that it can name the option to raise.
  if (format != TableFormat::Text) {
    if (result.status == Outcome::CallLimit) {
      std::fprintf(stderr, "tarvesk: no stop flag after %d calls (--max-calls)\n", maxCalls);
    } else if (!result.success) {
      std::fprintf(stderr, "tarvesk: the task %s: %s\n", OutcomeWord(result.status), result.message.c_str());
    }
  }
  // Files are written whatever the outcome, so a run that failed or hit the limit still leaves its
  // history. Their names are listed in text format only, since the line would break the other two.
  if (!options.output.out.empty()) {
    const std::vector<std::string> files =
        WriteRunFiles(options.output.out, {ReportedRun{task, result}}, inputs.curve, options.task.xAxis);
    if (format == TableFormat::Text) {
      std::printf("\nFiles:");
      for (const std::string& f : files) std::printf(" %s", f.c_str());
      std::printf("\n");
    }
  }
  return ExitStatus(result.status);
}

// Registers the options and returns the handler that runs after parsing. The shared RunOptions
// outlives this function because the handler holds it.
CommandHandler AddRunCommand(CLI::App* cmd) {
  auto run = std::make_shared<RunOptions>();
  AddInputOption(cmd, Input::Method, run->method);
  AddTaskOptions(cmd, run->task);
  AddOutputOptions(cmd, run->output, "also write plots, summary.csv and history.csv of the run into DIR, created with any missing parent folders");
  return [cmd, run] {
    // RunCommand repeats these checks; they are done here first because the warning about unused
    // options needs a valid method code.
    const int method = CheckMethod(run->method);
    CheckTaskOptions(run->task);  // bad values are refused before any warning
    WarnAboutUnusedOptions(cmd, {method});
    // count() tells whether the user gave the option, which its value alone could not show when it
    // equals the default.
    if (cmd->count("--x-axis") && run->output.out.empty()) Warn("--x-axis applies to the plots of --out only");
    return RunCommand(*run);
  };
}

}  // namespace tarvesk::host
