// The subcommands of tarvesk, in one table: name, help, and the function
// that adds the subcommand's options and returns what runs it.
#pragma once

#include <vector>

#include "Commands.h"

namespace tarvesk::host {

struct Subcommand {
  const char* name;
  const char* help;
  CommandHandler (*add)(CLI::App* cmd);
};

// In the order --help lists them; serve and sweep only where they build.
const std::vector<Subcommand>& Subcommands();

}  // namespace tarvesk::host
