// tarvesk sweep: plan, run and report studies of many tasks.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace tarvesk::host::sweep {

// Adds the subcommands plan, run and report to `sweep`. The returned
// function runs whichever of them was parsed and returns the exit status.
std::function<int()> AddSweepCommand(CLI::App* sweep);

}  // namespace tarvesk::host::sweep
