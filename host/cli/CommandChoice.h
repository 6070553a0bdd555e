// The commands a build of tarvesk offers, for the messages that name them.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tarvesk::host {

// True when name is a command of this build.
bool HasCommand(CLI::App& app, const std::string& name);

// Why name is not a command, with the commands this build has: "unknown
// command 'x': use run, compare or gradcheck (see tarvesk --help)". A
// command of the Linux build that this build lacks (the Windows build has
// no serve or sweep) is named as such.
std::string UnknownCommandText(CLI::App& app, const std::string& name);

}  // namespace tarvesk::host
