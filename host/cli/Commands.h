// The subcommands of tarvesk. Each returns the process exit status
// (ExitStatus.h); bad arguments throw UsageError (status 2) before any
// task runs.
#pragma once

#include <string>
#include <vector>

#include "ExitStatus.h"
#include "Record.h"
#include "RunFiles.h"

namespace tarvesk::host {

enum class TableFormat { Text, Json, Csv };

// The options every subcommand has.
struct OutputOptions {
  std::string library;  // empty: the library built beside the executable
  TableFormat format = TableFormat::Text;
  std::string out;      // directory for plots and tables; empty: none (compare: tarvesk-plots)
};

// The task inputs as given on the command line, before they are checked.
struct TaskOptions {
  std::string curve = "varied";
  std::string curvature = "0.9";
  std::string forcing = "0.5";
  std::int32_t history = 5;
  std::int32_t inner = 10;
  int maxCalls = 5000;
  XAxis xAxis = XAxis::Iterations;
};

// Checks the options and converts them into record inputs (method left 0).
TaskInputs CheckTaskOptions(const TaskOptions& options);
// The library path to load: the option, or the default beside the executable.
std::string LibraryPath(const OutputOptions& options);

struct RunOptions {
  OutputOptions output;
  TaskOptions task;
  std::int32_t method = 1;
};
int RunCommand(const RunOptions& options);

struct CompareOptions {
  OutputOptions output;
  TaskOptions task;
  std::vector<int> methods = {0, 1, 2, 3, 4, 5, 6};
  bool countSolves = true;  // false: no counts, and no twin for a library without TaskCounts
};
int CompareCommand(const CompareOptions& options);
// "0,2,5" as method codes, each 0..6 and none twice; throws UsageError.
std::vector<int> ParseMethodList(const std::string& option, const std::string& text);

struct GradCheckOptions {
  OutputOptions output;
  std::string curve = "varied";
  std::string roughness;  // uniform roughness of the point of the check; empty: 0.035
  std::string at;         // or a host curve for that point
  std::string step = "1e-6";
  std::string direction = "random";
  unsigned seed = 1;
};
int GradCheckCommand(const GradCheckOptions& options);

}  // namespace tarvesk::host
