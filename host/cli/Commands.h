// The subcommands of tarvesk. Each returns the process exit status
// (ExitStatus.h); bad arguments throw UsageError (status 2) before any
// task runs.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "Record.h"
#include "RunFiles.h"
#include "TaskInputs.h"

namespace tarvesk::host {

enum class TableFormat { Text, Json, Csv };

// Runs a parsed subcommand and returns the exit status.
using CommandHandler = std::function<int()>;
// Each adds its options to its subcommand and returns what runs it
// (Subcommands.h lists them).
CommandHandler AddRunCommand(CLI::App* cmd);
CommandHandler AddCompareCommand(CLI::App* cmd);
CommandHandler AddGradCheckCommand(CLI::App* cmd);
CommandHandler AddInputsCommand(CLI::App* cmd);

// The options every subcommand has.
struct OutputOptions {
  std::string library;  // empty: the library built beside the executable
  TableFormat format = TableFormat::Text;
  std::string out;      // directory for plots and tables; empty: none (compare: tarvesk-plots)
};

// The task inputs as given on the command line, before the table
// (TaskInputs.h) checks them: every input but the method (each command
// takes that in its own form), each starting as the table's default.
struct TaskOptions {
  std::map<Input, std::string> texts = DefaultTexts();
  XAxis xAxis = XAxis::Iterations;

  const std::string& Text(Input id) const { return texts.at(id); }
  static std::map<Input, std::string> DefaultTexts();
};

// The task options as the table checks them. The method is the table's default.
struct CheckedTask {
  TaskInputs inputs;
  int maxCalls = 0;
};
CheckedTask CheckTaskOptions(const TaskOptions& options);
// A method code as the table checks it; throws UsageError.
std::int32_t CheckMethod(const std::string& text);
// The library path to load: the option, or the default beside the executable.
std::string LibraryPath(const OutputOptions& options);

struct RunOptions {
  OutputOptions output;
  TaskOptions task;
  std::string method = InputOf(Input::Method).defaultText;
};
int RunCommand(const RunOptions& options);

struct CompareOptions {
  OutputOptions output;
  TaskOptions task;
  std::vector<int> methods = {0, 1, 2, 3, 4, 5, 6};
  bool countSolves = true;  // false: no counts, and no twin for a library without TaskCounts
  bool leastSquares = false;  // a row for the Levenberg-Marquardt solve on the system's design
};
int CompareCommand(const CompareOptions& options);

struct GradCheckOptions {
  OutputOptions output;
  std::string curve = InputOf(Input::Curve).defaultText;
  std::string roughness;  // uniform roughness of the point of the check; empty: 0.035
  std::string at;         // or a host curve for that point
  std::string step = "1e-6";
  std::string direction = "random";
  unsigned seed = 1;
};
int GradCheckCommand(const GradCheckOptions& options);

}  // namespace tarvesk::host
