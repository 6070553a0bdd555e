// tarvesk design: what the observations of a design can tell, and the
// least-squares solve on it.
#pragma once

#include <string>

#include "Commands.h"
#include "design/LeastSquares.h"

namespace tarvesk::host {

CommandHandler AddDesignCommand(CLI::App* cmd);

// The Levenberg-Marquardt solve of the unit's task on the system's own
// design (the two end gauges, every level, no noise) from the initial
// guess, beside the seven methods in compare. The functional is the
// system's, at the final roughness; failure is empty when all went well.
struct DefaultLeastSquares {
  design::LeastSquaresResult solve;
  Real functional = 0;
  Real errorNorm = 0;
  double seconds = 0;  // wall_time: the solve alone, not the model's set-up
  std::string failure;
};
// On the task's tied problem (nodes 0 and 12 following 1 and 11) or on the
// free one (13 nodes).
DefaultLeastSquares SolveDefaultLeastSquares(const TaskInputs& inputs, bool tied);

}  // namespace tarvesk::host
