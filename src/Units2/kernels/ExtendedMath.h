// Square root, natural logarithm, exponential and cosine in extended
// precision, built on the x87 instructions alone, so that every build of the
// library gives the same bits whatever its C runtime.
#pragma once

#include "NumberTypes.h"

namespace tarvesk {

// sqrt(x) by fsqrt.
Real ExtendedSqrt(Real x);
// ln(x) = ln 2 * log2(x), by fldln2 and fyl2x.
Real ExtendedLn(Real x);
// exp(x) = 2^n * 2^f with y = x * log2(e), n = y rounded to the nearest
// integer and f = y - n, by fldl2e, frndint, f2xm1 and fscale.
Real ExtendedExp(Real x);
// cos(x) by fcos.
Real ExtendedCos(Real x);

}  // namespace tarvesk
