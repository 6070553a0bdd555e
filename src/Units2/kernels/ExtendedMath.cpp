#include "kernels/ExtendedMath.h"

// Each routine is a separate out-of-line function: on entry the x87 register
// stack holds nothing of the caller's, so the instructions below may use the
// two registers they need without overflowing it.

namespace tarvesk {

Real ExtendedSqrt(Real x) {
  Real result;
  __asm__("fsqrt" : "=t"(result) : "0"(x));
  return result;
}

Real ExtendedLn(Real x) {
  Real ln2;
  __asm__("fldln2" : "=t"(ln2));
  Real result;
  // fyl2x: st(1) * log2(st(0)), popping st(1).
  __asm__("fyl2x" : "=t"(result) : "0"(x), "u"(ln2) : "st(1)");
  return result;
}

Real ExtendedExp(Real x) {
  // The sequence below turns an infinite argument into 2^(inf - inf);
  // the limits are known exactly.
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
  // fscale: st(0) * 2^trunc(st(1)); st(1) stays and is popped by the compiler.
  __asm__("fscale" : "=t"(result) : "0"(mantissa), "u"(n));
  return result;
}

Real ExtendedCos(Real x) {
  Real result;
  __asm__("fcos" : "=t"(result) : "0"(x));
  return result;
}

}  // namespace tarvesk
