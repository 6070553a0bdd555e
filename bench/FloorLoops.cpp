/*
 * Fills argument lists that vary slightly from entry to entry and runs the extended-precision
 * kernels over them, either summed one by one or chained through a carried result. Each loop
 * returns a value built from its evaluations.
 */
#include "FloorLoops.h"

#include <cstddef>

#include "Units2/flow/Hydraulics.h"
#include "Units2/kernels/ExtendedMath.h"

namespace tarvesk::bench {

FloorArguments MakeFloorArguments(long long roots, long long powers) {
  FloorArguments a;
  for (long long i = 0; i < roots; ++i) a.roots.push_back(9.8156L * (4.4L + 0.0001L * (i % 3000)));
  const Real exponents[] = {4.0L / 3.0L, -4.0L / 3.0L};
  for (long long i = 0; i < powers; ++i)
    a.powers.emplace_back(3.7L + 0.00001L * (i % 5000), exponents[i % 2]);
  return a;
}

Real IndependentFloor(const FloorArguments& a) {
  Real sum = 0;
  for (Real x : a.roots) sum += ExtendedSqrt(x);
  for (const auto& [base, exponent] : a.powers) sum += PowerAbs(base, exponent);
  return sum;
}

Real ChainedFloor(const FloorArguments& a, long long shared) {
  Real carry = 0;
  for (Real x : a.roots) carry = ExtendedSqrt(x + carry * 1e-30L);
  Real ln = 0;
  const long long powers = static_cast<long long>(a.powers.size());
  for (long long i = 0; i < powers; ++i) {
    const auto& [base, exponent] = a.powers[static_cast<std::size_t>(i)];
    // With shared = 2, i = 0 and 2 form a logarithm that i = 1 and 3 reuse; from i = 4 each power
    // forms its own. The carry term is negligible in size and serves only to create the
    // dependence.
    if (i >= 2 * shared || i % 2 == 0) ln = ExtendedLn(base + carry * 1e-30L);
    carry = ExtendedExp(exponent * ln);
  }
  return carry;
}

}  // namespace tarvesk::bench
