// The finaliser of SplitMix64: a bijection of 64-bit words that sends
// neighbouring inputs to unrelated outputs. Fixed by its definition, so
// the curves and shard deals built on it are the same on every machine.
#pragma once

#include <cstdint>

namespace tarvesk::host::sweep {

inline std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace tarvesk::host::sweep
