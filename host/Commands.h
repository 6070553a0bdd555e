// The subcommands of tarvesk. Each returns the process exit status:
// 0 the task converged, 1 it stopped with a message, 3 it reached the
// host's call limit; bad arguments throw UsageError (status 2).
#pragma once

#include <string>

#include "Record.h"

namespace tarvesk::host {

// The task inputs as given on the command line, before they are checked.
struct TaskOptions {
  std::string library;  // empty: the library built beside the executable
  std::string curve = "varied";
  std::string curvature = "0.9";
  std::string forcing = "0.5";
  std::int32_t history = 5;
  std::int32_t inner = 10;
  int maxCalls = 5000;
};

// Checks the options and converts them into record inputs (method left 0).
TaskInputs CheckTaskOptions(const TaskOptions& options);
// The library path to load: the option, or the default beside the executable.
std::string LibraryPath(const TaskOptions& options);

enum class TableFormat { Text, Json, Csv };

struct RunOptions {
  TaskOptions task;
  std::int32_t method = 1;
  TableFormat format = TableFormat::Text;
};
int RunCommand(const RunOptions& options);

struct CompareOptions {
  TaskOptions task;
  std::string out = "tarvesk-plots";
};
int CompareCommand(const CompareOptions& options);

struct GradCheckOptions {
  std::string curve = "varied";
  std::string roughness;  // uniform roughness of the point of the check; empty: 0.035
  std::string at;         // or a host curve for that point
  std::string step = "1e-6";
  std::string direction = "random";
  unsigned seed = 1;
  bool json = false;
};
int GradCheckCommand(const GradCheckOptions& options);

}  // namespace tarvesk::host
