#include "CommandChoice.h"

#include <algorithm>
#include <vector>

#include "ListForms.h"

namespace tarvesk::host {

namespace {

// Commands of the Linux build only, and why: sweep and serve run their
// tasks in worker processes of their own (fork, pipes, signals), design
// uses the model library.
struct LinuxOnlyCommand {
  const char* name;
  const char* why;
};
const std::vector<LinuxOnlyCommand> kLinuxOnlyCommands = {
    {"sweep", "runs its tasks in worker processes"},
    {"serve", "runs its tasks in worker processes"},
    {"design", "uses the model library"},
};

std::vector<std::string> CommandNames(CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

// Every name an option of the command answers to, with its dashes; the
// program's own --help and --version too.
std::vector<std::string> OptionNames(CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : option->get_snames()) names.push_back("-" + n);
  }
  return names;
}

std::string ChoiceList(CLI::App& app) {
  const std::vector<std::string> names = CommandNames(app);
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
  const auto linuxOnly = std::find_if(kLinuxOnlyCommands.begin(), kLinuxOnlyCommands.end(),
                                      [&](const LinuxOnlyCommand& c) { return name == c.name; });
  const std::string why = linuxOnly != kLinuxOnlyCommands.end()
                              ? "'" + name + "' " + linuxOnly->why + " and is in the Linux build only"
                              : "unknown command '" + name + "'";
  return why + ": use " + ChoiceList(app) + DidYouMean(name, CommandNames(app)) + " (see tarvesk --help)";
}

std::vector<CLI::App*> ChosenCommands(CLI::App& app) {
  std::vector<CLI::App*> chosen;
  CLI::App* at = &app;
  while (true) {
    const std::vector<CLI::App*> parsed = at->get_subcommands();
    if (parsed.empty()) return chosen;
    at = parsed.front();
    chosen.push_back(at);
  }
}

std::string CommandPath(CLI::App& app) {
  std::string path = "tarvesk";
  for (const CLI::App* command : ChosenCommands(app)) path += " " + command->get_name();
  return path;
}

std::string ParseErrorText(CLI::App& app, const CLI::ParseError& error) {
  const std::vector<CLI::App*> chosen = ChosenCommands(app);
  CLI::App& command = chosen.empty() ? app : *chosen.back();
  const std::string path = CommandPath(app);
  const std::string help = " (see " + path + " --help)";
  // The message starts with the subcommand's own words: "compare: ...".
  const std::string who = chosen.empty() ? std::string() : path.substr(std::string("tarvesk ").size()) + ": ";
  const std::vector<std::string> extras = app.remaining(true);
  const bool hasSubcommands = !command.get_subcommands({}).empty();
  for (const std::string& given : extras) {
    if (given.size() > 1 && given[0] == '-') {
      const std::string name = given.substr(0, given.find('='));
      return who + "unknown option '" + name + "'" + DidYouMean(name, OptionNames(command)) + help;
    }
    if (hasSubcommands) {
      return who + "unknown command '" + given + "': use " + ChoiceList(command) +
             DidYouMean(given, CommandNames(command)) + help;
    }
    return who + "unexpected argument '" + given + "'" + help;
  }
  if (hasSubcommands && command.get_subcommands().empty() && !chosen.empty()) {
    return who + "a command is needed: use " + ChoiceList(command) + help;
  }
  // An option taken once given again, under its own name or its older one.
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_multi_option_policy() != CLI::MultiOptionPolicy::Throw || option->count() < 2) continue;
    // Which names were used is not kept: the words hold for either case.
    const std::vector<std::string> names = option->get_lnames();
    if (names.empty()) continue;
    const std::string also = names.size() > 1 ? " (or --" + names[1] + ", which names the same input)" : "";
    return who + "--" + names[0] + also + " is given more than once: give it once" + help;
  }
  std::string what = error.what();
  for (char& c : what) {
    if (c == '\n') c = ' ';
  }
  return what + help;
}

}  // namespace tarvesk::host
