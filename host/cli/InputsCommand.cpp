// tarvesk inputs: the table of task inputs, as every host takes it.

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "CliOptions.h"
#include "Inputs.h"
#include "Commands.h"
#include "TaskInputs.h"

namespace tarvesk::host {

namespace {

// The methods that read an input: "all", or their codes, "0,1,2,3,4,5".
std::string MethodsColumn(const TaskInput& input) {
  // An empty list stands for every method, not for none; codes 0 and 2 would give "0,2".
  if (input.methods.empty()) return "all";
  return fmt::format("{}", fmt::join(input.methods, ","));
}

std::string TextTable() {
  // The name is the key of JSON bodies, plan lines and results and the
  // Python keyword; the option is the command line's.
  const char* const row = "{:<12} {:<14} {:<16} {:<9} {:<12} {}";
  // Header and rows share one format, so the columns line up. The widths are minimums: a longer
  // value is not cut but pushes the rest of its row to the right.
  std::string text = fmt::format(row, "name", "option", "older name", "default", "methods", "range") + "\n";
  for (const TaskInput& input : TaskInputTable()) {
    // optionAlias is read only when alias is set; a row without an older name shows a dash.
    const std::string older = input.alias ? fmt::format("{},{}", input.alias, input.optionAlias) : "-";
    text += fmt::format(row, input.key, input.option, older, input.defaultText, MethodsColumn(input),
                        RangeText(input)) +
            "\n";
  }
  return text;
}

// The API reference's page: what a host writes into the record, by field.
std::string InputsPage() {
  // The page text does not pass through fmt, so the braces of the anchor reach Doxygen unchanged.
  return "Task inputs {#task_inputs}\n"
         "===========\n\n"
         "The inputs a host writes into the record before the call that starts a task, one row each: the name "
         "the Tarvesk hosts (the command line, the browser host, sweep plans, the Python package) give it, the "
         "record field that carries it (`host` for the call limit, which a host keeps itself), its default and "
         "range, the methods that read it, and the value the library computes with where it is not the value "
         "written. Written by the build from the library's own table of parameters.\n\n" +
         InputsMarkdown();
}

}  // namespace

CommandHandler AddInputsCommand(CLI::App* cmd) {
  struct Options {
    bool json = false, markdown = false, page = false;
    std::string out;
  };
  // CLI11 writes into these fields when it parses, after this function has returned; the handler's
  // copy of the pointer keeps them alive until then.
  auto o = std::make_shared<Options>();
  CLI::Option* json =
      cmd->add_flag("--json", o->json, "the whole table as JSON, as the browser host and the Python package read it");
  CLI::Option* markdown =
      cmd->add_flag("--markdown", o->markdown, "the table as the documentation lists it (Markdown)")->excludes(json);
  cmd->add_flag("--page", o->page, "the API reference's page of the task inputs (Markdown for Doxygen)")
      ->excludes(json)
      ->excludes(markdown);
  cmd->add_option("--out", o->out, "write to this file instead of standard output")->type_name("FILE");
  return [o] {
    // The exclusions above let at most one flag be true, so the order of these tests decides
    // nothing; with no flag the text table is the result.
    const std::string text = o->json       ? TaskInputTableJson().dump(2) + "\n"
                             : o->markdown ? InputsMarkdown()
                             : o->page     ? InputsPage()
                                           : TextTable();
    // Flushing here lets a failed write to standard output show in the exit status.
    if (o->out.empty()) {
      std::fputs(text.c_str(), stdout);
      return std::fflush(stdout) == 0 ? kConvergedStatus : kInternalErrorStatus;
    }
    // Binary mode keeps each "\n" a single byte on every platform.
    std::FILE* file = std::fopen(o->out.c_str(), "wb");
    if (file == nullptr) throw UsageError(fmt::format("--out: cannot write {}", o->out));
    // The outcome is kept rather than acted on at once, so that the file is closed first even
    // after a short write; fclose can itself report a failure of buffered data.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
      // A partly written file is removed so that it can't pass for a whole table.
      std::remove(o->out.c_str());
      std::fprintf(stderr, "tarvesk: inputs: writing %s failed\n", o->out.c_str());
      return kInternalErrorStatus;
    }
    return kConvergedStatus;
  };
}

}  // namespace tarvesk::host
