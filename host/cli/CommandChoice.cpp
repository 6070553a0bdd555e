#include "CommandChoice.h"

#include <algorithm>
#include <vector>

namespace tarvesk::host {

namespace {

// Commands that run their tasks in worker processes of their own (fork,
// pipes, signals) and so exist in the POSIX build only.
const std::vector<std::string> kPosixOnlyCommands = {"sweep", "serve"};

std::string ChoiceList(CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

bool HasCommand(CLI::App& app, const std::string& name) {
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->get_name() == name) return true;
  }
  return false;
}

std::string UnknownCommandText(CLI::App& app, const std::string& name) {
  const bool posixOnly = std::find(kPosixOnlyCommands.begin(), kPosixOnlyCommands.end(), name) != kPosixOnlyCommands.end();
  const std::string why = posixOnly ? "'" + name + "' runs its tasks in worker processes and is in the Linux build only"
                                    : "unknown command '" + name + "'";
  return why + ": use " + ChoiceList(app) + " (see tarvesk --help)";
}

}  // namespace tarvesk::host
