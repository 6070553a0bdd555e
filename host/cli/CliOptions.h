// The options that several subcommands share, and how the command line
// reports what it refuses and warns about.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "Commands.h"
#include "TaskInputs.h"

namespace tarvesk::host {

// CLI11's help with option descriptions wrapped beside the option column.
class WrappingFormatter : public CLI::Formatter {
 public:
  WrappingFormatter();
  std::string make_option_desc(const CLI::Option* opt) const override;
};

// A whole number that fits an int32, then lo..hi, for the options that are
// not task inputs (ports, counts of runs).
CLI::Validator Integer();
CLI::Validator InRange(long long lo, long long hi);

// The help of a task input: what it is, its range and the methods that read it.
std::string InputHelp(const TaskInput& input);
// The option of a task input, given as text and checked by the table later.
CLI::Option* AddInputOption(CLI::App* app, Input id, std::string& text);

void AddOutputOptions(CLI::App* app, OutputOptions& o, const std::string& outHelp);
void AddTaskOptions(CLI::App* app, TaskOptions& o);

void Warn(const std::string& text);
// Options given for methods that do not read them: each names its methods.
void WarnAboutUnusedOptions(CLI::App* app, const std::vector<int>& methods);

}  // namespace tarvesk::host
