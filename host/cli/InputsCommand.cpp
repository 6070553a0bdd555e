// tarvesk inputs: the table of task inputs, as every host takes it.

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "CliOptions.h"
#include "Commands.h"
#include "TaskInputs.h"

namespace tarvesk::host {

namespace {

// The methods that read an input: "all", or their codes, "0,1,2,3,4,5".
std::string MethodsColumn(const TaskInput& input) {
  if (input.methods.empty()) return "all";
  return fmt::format("{}", fmt::join(input.methods, ","));
}

void PrintTable() {
  const char* const row = "{:<12} {:<14} {:<12} {:<9} {:<12} {}";
  std::printf("%s\n", fmt::format(row, "key", "option", "python", "default", "methods", "range").c_str());
  for (const TaskInput& input : TaskInputTable()) {
    std::printf("%s\n", fmt::format(row, input.key, input.option, input.python, input.defaultText,
                                    MethodsColumn(input), RangeText(input))
                            .c_str());
  }
}

}  // namespace

CommandHandler AddInputsCommand(CLI::App* cmd) {
  auto json = std::make_shared<bool>(false);
  cmd->add_flag("--json", *json, "the whole table as JSON, as the browser host and the Python package read it");
  return [json] {
    if (*json) {
      std::printf("%s\n", TaskInputTableJson().dump(2).c_str());
    } else {
      PrintTable();
    }
    return std::fflush(stdout) == 0 ? kConvergedStatus : kInternalErrorStatus;
  };
}

}  // namespace tarvesk::host
