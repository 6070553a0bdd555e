// The floor loops of the benchmark: the square roots, logarithms and
// exponentials of the solvers timed alone. They are compiled in a file of
// their own with the unit's flags, so that the yardstick is built the way
// the timed solvers are.
#pragma once

#include <utility>
#include <vector>

#include "Units2/NumberTypes.h"

namespace tarvesk::bench {

// Arguments of the model's range for the floors: depths times g under the
// roots, hydraulic radii to the powers 4/3 and -4/3.
struct FloorArguments {
  std::vector<Real> roots;
  std::vector<std::pair<Real, Real>> powers;
};

FloorArguments MakeFloorArguments(long long roots, long long powers);

// The sum of every root and every power, each evaluated on its own: the
// throughput of the instructions.
Real IndependentFloor(const FloorArguments& a);

// The roots, then the powers, as a chain, each argument depending on the
// previous result: the latency of the instructions. The first 2 * shared
// powers come in pairs that share one logarithm.
Real ChainedFloor(const FloorArguments& a, long long shared);

}  // namespace tarvesk::bench
