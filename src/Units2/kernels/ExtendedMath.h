// Square root, natural logarithm, exponential and cosine in extended
// precision, built on the x87 instructions alone, so that every build of the
// library gives the same bits whatever its C runtime.
//
// Every instruction below takes its operands in the registers that the
// constraints name ("t" the top of the x87 stack, "u" the one below it), so
// the compiler keeps track of the register stack around them.
#pragma once

#include "Units2/NumberTypes.h"

#if defined(TARVESK_COUNT_TRANSCENDENTALS)
namespace tarvesk::counting {
// Evaluations since the start of the program; only the benchmark's own
// build of the unit keeps them.
inline long long sqrtCount = 0, lnCount = 0, expCount = 0;
}  // namespace tarvesk::counting
#define TARVESK_COUNT(counter) (++::tarvesk::counting::counter)
#else
#define TARVESK_COUNT(counter) ((void)0)
#endif

namespace tarvesk {

// sqrt(x) by fsqrt.
inline Real ExtendedSqrt(Real x) {
  TARVESK_COUNT(sqrtCount);
  Real result;
  __asm__("fsqrt" : "=t"(result) : "0"(x));
  return result;
}

// ln(x) = ln 2 * log2(x), by fldln2 and fyl2x.
inline Real ExtendedLn(Real x) {
  TARVESK_COUNT(lnCount);
  Real ln2;
  __asm__("fldln2" : "=t"(ln2));
  Real result;
  // fyl2x: st(1) * log2(st(0)), popping st(1).
  __asm__("fyl2x" : "=t"(result) : "0"(x), "u"(ln2) : "st(1)");
  return result;
}

// exp(x) = 2^n * 2^f with y = x * log2(e), n = y rounded to the nearest
// integer and f = y - n, by fldl2e, frndint, f2xm1 and fscale.
inline Real ExtendedExp(Real x) {
  TARVESK_COUNT(expCount);
  // The sequence would turn an infinite argument into 2^(inf - inf); the
  // limits are known exactly.
  if (x == __builtin_infl()) return x;
  if (x == -__builtin_infl()) return 0.0L;
  Real log2e;
  __asm__("fldl2e" : "=t"(log2e));
  const Real y = x * log2e;
  Real n;
  __asm__("frndint" : "=t"(n) : "0"(y));
  const Real f = y - n;
  Real power;  // 2^f - 1, valid for |f| <= 1/2
  __asm__("f2xm1" : "=t"(power) : "0"(f));
  const Real mantissa = power + 1.0L;
  Real result;
  // fscale: st(0) * 2^trunc(st(1)); st(1) stays and the compiler pops it.
  __asm__("fscale" : "=t"(result) : "0"(mantissa), "u"(n));
  return result;
}

// cos(x) by fcos.
inline Real ExtendedCos(Real x) {
  Real result;
  __asm__("fcos" : "=t"(result) : "0"(x));
  return result;
}

}  // namespace tarvesk
