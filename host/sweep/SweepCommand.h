// tarvesk sweep: plan, run and report studies of many tasks.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace tarvesk::host::sweep {

// Adds `sweep` with its subcommands plan, run and report to the program.
// The returned function runs whichever of them was parsed and returns the
// exit status, or -1 when `sweep` was not on the command line.
std::function<int()> AddSweepCommand(CLI::App& app);

}  // namespace tarvesk::host::sweep
