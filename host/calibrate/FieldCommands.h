// tarvesk calibrate REACH.toml OBS.csv and tarvesk simulate REACH.toml.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace tarvesk::host {

std::function<int()> AddCalibrateCommand(CLI::App* cmd);
std::function<int()> AddSimulateCommand(CLI::App* cmd);

}  // namespace tarvesk::host
