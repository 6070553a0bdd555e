// Counts of the flow solves and adjoint sweeps made by the unit linked into
// this program. The linker routes every call of SolveFlow and
// AdjointGradient between the unit's files through the counters (see
// CMakeLists.txt: --wrap); the loaded task library is not touched.
#pragma once

namespace tarvesk::host::sweep {

struct SolveCounts {
  long flow = 0;
  long adjoint = 0;
};

// The counts since the last reset, in this process.
SolveCounts CurrentSolveCounts();
void ResetSolveCounts();

}  // namespace tarvesk::host::sweep
