// Counts of the flow solves and adjoint sweeps that the unit makes.
//
// The library is linked with the unit's SolveFlow, AdjointGradient and
// WriteTaskRecord wrapped (ld --wrap): every call of them from another
// object of the unit (the driver, the line searches, the method steps) and
// from this library passes through the counters of the scope that is open
// on the calling thread. Outside a scope nothing is counted.
#pragma once

#include <cstdint>

namespace tarvesk::model {

struct SolveCounts {
  std::uint64_t flowSolves = 0;
  std::uint64_t adjointSweeps = 0;
  // The counts when the last task record was written back.
  std::uint64_t flowSolvesAtWrite = 0;
  std::uint64_t adjointSweepsAtWrite = 0;
};

// Counts into counts while it lives; scopes do not nest.
class CountingScope {
 public:
  explicit CountingScope(SolveCounts& counts);
  ~CountingScope();
  CountingScope(const CountingScope&) = delete;
  CountingScope& operator=(const CountingScope&) = delete;
};

}  // namespace tarvesk::model
