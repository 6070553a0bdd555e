// Standard normal deviates by Box-Muller on a 64-bit Mersenne twister, both
// fixed by the standard: the same noise on every machine for a seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "Units2/NumberTypes.h"

namespace tarvesk::field {

class NormalDeviates {
 public:
  explicit NormalDeviates(std::uint64_t seed) : engine_(seed) {}
  Real operator()() {
    if (spare_) {
      spare_ = false;
      return next_;
    }
    const Real u = Uniform(), v = Uniform();
    const Real r = std::sqrt(-2 * std::log(u));
    constexpr Real kTwoPi = 6.28318530717958647692528676655900577L;
    next_ = r * std::sin(kTwoPi * v);
    spare_ = true;
    return r * std::cos(kTwoPi * v);
  }

 private:
  // Uniform on (0, 1): 53 random bits and a half.
  Real Uniform() { return (static_cast<Real>(engine_() >> 11) + 0.5L) / 9007199254740992.0L; }
  std::mt19937_64 engine_;
  bool spare_ = false;
  Real next_ = 0;
};

}  // namespace tarvesk::field
