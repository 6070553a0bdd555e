// tarvesk inputs: the table of task inputs, as every host takes it.

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "CliOptions.h"
#include "Commands.h"
#include "TaskInputs.h"

namespace tarvesk::host {

namespace {

// The header and the rows repeat the same column widths in two format strings, so a change to one
// must be made in the other.
void PrintTable() {
  std::printf("%s\n", fmt::format("{:<12} {:<14} {:<12} {:<9} {}", "key", "option", "python", "default", "range")
                          .c_str());
  for (const TaskInput& input : TaskInputTable()) {
    std::printf("%s\n", fmt::format("{:<12} {:<14} {:<12} {:<9} {}", input.key, input.option, input.python,
                                    input.defaultText, RangeText(input))
                            .c_str());
  }
}

}  // namespace

CommandHandler AddInputsCommand(CLI::App* cmd) {
  // CLI11 writes the flag while parsing, after this function has returned, so flag and handler
  // share ownership of it.
  auto json = std::make_shared<bool>(false);
  cmd->add_flag("--json", *json, "the whole table as JSON, as the browser host and the Python package read it");
  return [json] {
    if (*json) {
      std::printf("%s\n", TaskInputTableJson().dump(2).c_str());
    } else {
      PrintTable();
    }
    // Standard output is buffered, so a full disk or a closed pipe may surface only at this flush.
    return std::fflush(stdout) == 0 ? kConvergedStatus : kInternalErrorStatus;
  };
}

}  // namespace tarvesk::host
