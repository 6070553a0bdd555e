// The commands a build of tarvesk offers, for the messages that name them.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace tarvesk::host {

// True when name is a command of this build.
bool HasCommand(CLI::App& app, const std::string& name);

// Why name is not a command, with the commands this build has: "unknown
// command 'x': use run, compare or gradcheck (see tarvesk --help)". A
// command of the Linux build that this build lacks (the Windows build has
// no serve or sweep) is named as such.
std::string UnknownCommandText(CLI::App& app, const std::string& name);

// The subcommands the user chose, outermost first ("sweep", "run").
std::vector<CLI::App*> ChosenCommands(CLI::App& app);
// "tarvesk sweep run": the command the help of a message points at.
std::string CommandPath(CLI::App& app);

// A parse error on one line, in the user's words: for an argument that
// no option or subcommand takes, what was given, what the command takes
// and the nearest valid name; then the help to see.
std::string ParseErrorText(CLI::App& app, const CLI::ParseError& error);

}  // namespace tarvesk::host
