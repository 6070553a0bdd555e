// tarvesk design: what the observations of a design can tell, and the
// least-squares solve on it.
#pragma once

#include "Commands.h"

namespace tarvesk::host {

CommandHandler AddDesignCommand(CLI::App* cmd);

}  // namespace tarvesk::host
