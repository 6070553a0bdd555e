/*
 * Builds the table from which main registers the subcommands. Before parsing, main calls the
 * function in each row to declare that command's options, and keeps the handler it returns to run
 * if the command was chosen. The build conditions drop a row together with the header or
 * declaration its function needs, so a command that is not built is not offered either.
 */
#include "Subcommands.h"

#if !defined(_WIN32)
#include "SweepCommand.h"
#endif
#if defined(TARVESK_WITH_DESIGN)
#include "DesignCommand.h"
#endif
#if defined(TARVESK_WITH_CALIBRATE)
#include "FieldCommands.h"
#endif

namespace tarvesk::host {

#if !defined(_WIN32)
// Defined in ServeOptions.cpp. The signature must stay the same in both places and fit
// Subcommand::add, or the program does not link or compile.
CommandHandler AddServeCommand(CLI::App* cmd);
#endif

const std::vector<Subcommand>& Subcommands() {
  static const std::vector<Subcommand> table = {
      {"run", "run one task to its stop, printing the record after every call", AddRunCommand},
      {"compare", "run several methods on one reference and plot them", AddCompareCommand},
#if defined(TARVESK_WITH_GRADCHECK)
      {"gradcheck", "compare the adjoint gradient with finite differences of the functional", AddGradCheckCommand},
#endif
#if defined(TARVESK_WITH_DESIGN)
      {"design", "what the observations of a design can tell, and the least-squares solve on it", AddDesignCommand},
#endif
#if defined(TARVESK_WITH_CALIBRATE)
      {"calibrate", "calibrate the roughness of a reach of your own to observed depths", AddCalibrateCommand},
      {"simulate", "run a reach of your own and write the depths at chosen gauges as observations", AddSimulateCommand},
#endif
#if !defined(_WIN32)
      {"sweep", "plan, run and report sweeps over many tasks", sweep::AddSweepCommand},
      {"serve", "serve the interactive host: draw the reference curve, run methods and watch them in a browser",
       AddServeCommand},
#endif
      {"inputs", "the table of task inputs: names, defaults, ranges and the methods that read them",
       AddInputsCommand},
  };
  return table;
}

}  // namespace tarvesk::host
