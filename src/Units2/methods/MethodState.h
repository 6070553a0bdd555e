// Working state that the minimization methods keep from one call to the next.
#pragma once

#include "Units2/NumberTypes.h"

namespace tarvesk {

// Polak-Ribiere recurrence of the conjugate-gradient methods 1 and 5.
struct ConjugateState {
  Real PreviousGradientSquare = 0;  // <g, g>_T of the previous update; 0 before the first
  Real ConjugacyNumerator = 0;      // <g, g - g_prev>_T of the latest coefficient formed
  Real ConjugacyCoefficient = 0;    // beta of the latest update
};

// Method 3: number of completed conjugate-gradient steps of the latest direction.
struct NewtonState {
  std::int32_t NewtonCgSteps = 0;
};

// Method 6: the search for a point whose gradient is parallel to g0.
struct ParallelState {
  NodeVector ParallelResidual{};          // W of the latest measure
  Real ParallelResidualNorm = 0;          // ||W||_T
  NodeVector PreviousParallelResidual{};  // W when the current inner step began
  Real PreviousParallelResidualNorm = 0;
  Real GradientSign = 0;                  // sign of <g0, v>_T of the latest measure
  Real InnerStepScale = 0;                // S, the step factor of the inner moves
  NodeVector MoveStart{};                 // where the latest inner move began
  Real FirstStepLength = 0;
  Real LastStepLength = 0;
  std::int32_t InnerStepCount = 0;
  std::uint8_t InnerSearchDone = 0;
  Real InnerBeta = 0;                     // beta of the inner step being run
};

}  // namespace tarvesk
