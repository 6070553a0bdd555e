// Non-finite values in the evaluation of an iterate. A comparison with NaN
// is false, so a NaN functional, gradient or direction passes every test of
// the methods unnoticed and the task runs on with it; wherever such a value
// first appears the task stops at once with a message that says what is not
// finite and where, and the record keeps showing the last finite iterate.
#pragma once

#include <cmath>
#include <string>

#include "Units2/NumberTypes.h"

namespace tarvesk {

constexpr const char* kMisfitNotFinite = "Error! The misfit of the depth of water is not a finite number at x=";
constexpr const char* kGradientNotFinite = "Error! The gradient is not a finite number at x=";
constexpr const char* kDirectionNotFinite = "Error! The search direction is not a finite number at x=";
constexpr const char* kStepBoundNotFinite = "Error! The initial step of the line search is not a finite number.";

inline bool IsFinite(Real value) { return std::isfinite(value); }

// The first interior node whose value is not finite, or 0 when all are.
inline int FirstNonFiniteNode(const NodeVector& v) {
  for (int j = 1; j <= 11; ++j) {
    if (!IsFinite(v[j])) return j;
  }
  return 0;
}

// The interior node of largest magnitude: where a norm of finite values
// overflowed.
inline int LargestNode(const NodeVector& v) {
  int m = 1;
  for (int j = 2; j <= 11; ++j) {
    if (std::fabs(v[j]) > std::fabs(v[m])) m = j;
  }
  return m;
}

}  // namespace tarvesk
