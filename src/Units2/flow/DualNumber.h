// A dual number: an extended real with the derivatives of it along N
// directions (tangents), for forward-mode differentiation of the flow
// solver. Every operation forms the value exactly as the extended real
// would, and the tangents by the derivative rule of the operation, so a
// solve in dual numbers gives the depths of a solve in extended reals to the
// bit and, beside them, their derivatives exact to rounding.
//
// Comparisons look at the value alone: a branch of the solver takes the
// same way for the dual number as for its value.
#pragma once

#include <array>
#include <cmath>

#include "Units2/NumberTypes.h"
#include "Units2/kernels/ExtendedMath.h"

namespace tarvesk {

template <int N>
struct Dual {
  Real value = 0;
  std::array<Real, N> tangent{};

  Dual() = default;
  // A constant: all derivatives 0.
  Dual(Real v) : value(v) {}  // NOLINT(google-explicit-constructor): constants mix with duals

  // The independent variable i of N, with the value v.
  static Dual Variable(Real v, int i) {
    Dual d(v);
    d.tangent[i] = 1;
    return d;
  }

  friend Dual operator+(const Dual& a, const Dual& b) {
    Dual r(a.value + b.value);
    for (int i = 0; i < N; ++i) r.tangent[i] = a.tangent[i] + b.tangent[i];
    return r;
  }
  friend Dual operator-(const Dual& a, const Dual& b) {
    Dual r(a.value - b.value);
    for (int i = 0; i < N; ++i) r.tangent[i] = a.tangent[i] - b.tangent[i];
    return r;
  }
  friend Dual operator-(const Dual& a) {
    Dual r(-a.value);
    for (int i = 0; i < N; ++i) r.tangent[i] = -a.tangent[i];
    return r;
  }
  // (ab)' = a' b + a b'
  friend Dual operator*(const Dual& a, const Dual& b) {
    Dual r(a.value * b.value);
    for (int i = 0; i < N; ++i) r.tangent[i] = a.tangent[i] * b.value + a.value * b.tangent[i];
    return r;
  }
  // (a/b)' = (a' - (a/b) b') / b
  friend Dual operator/(const Dual& a, const Dual& b) {
    Dual r(a.value / b.value);
    for (int i = 0; i < N; ++i) r.tangent[i] = (a.tangent[i] - r.value * b.tangent[i]) / b.value;
    return r;
  }

  // With a constant: the same values as the rules above with its tangents
  // 0, without the products by those zeros.
  friend Dual operator+(const Dual& a, Real b) {
    Dual r(a);
    r.value = a.value + b;
    return r;
  }
  friend Dual operator+(Real a, const Dual& b) {
    Dual r(b);
    r.value = a + b.value;
    return r;
  }
  friend Dual operator-(const Dual& a, Real b) {
    Dual r(a);
    r.value = a.value - b;
    return r;
  }
  friend Dual operator-(Real a, const Dual& b) {
    Dual r(a - b.value);
    for (int i = 0; i < N; ++i) r.tangent[i] = -b.tangent[i];
    return r;
  }
  friend Dual operator*(const Dual& a, Real b) {
    Dual r(a.value * b);
    for (int i = 0; i < N; ++i) r.tangent[i] = a.tangent[i] * b;
    return r;
  }
  friend Dual operator*(Real a, const Dual& b) {
    Dual r(a * b.value);
    for (int i = 0; i < N; ++i) r.tangent[i] = a * b.tangent[i];
    return r;
  }
  friend Dual operator/(const Dual& a, Real b) {
    Dual r(a.value / b);
    for (int i = 0; i < N; ++i) r.tangent[i] = a.tangent[i] / b;
    return r;
  }

  friend bool operator>(const Dual& a, const Dual& b) { return a.value > b.value; }
  friend bool operator<(const Dual& a, const Dual& b) { return a.value < b.value; }
  friend bool operator==(const Dual& a, const Dual& b) { return a.value == b.value; }
};

// (sqrt x)' = x' / (2 sqrt x)
template <int N>
Dual<N> ExtendedSqrt(const Dual<N>& x) {
  Dual<N> r(ExtendedSqrt(x.value));
  for (int i = 0; i < N; ++i) r.tangent[i] = x.tangent[i] / (2 * r.value);
  return r;
}

// (ln x)' = x' / x
template <int N>
Dual<N> ExtendedLn(const Dual<N>& x) {
  Dual<N> r(ExtendedLn(x.value));
  for (int i = 0; i < N; ++i) r.tangent[i] = x.tangent[i] / x.value;
  return r;
}

// (exp x)' = exp(x) x'
template <int N>
Dual<N> ExtendedExp(const Dual<N>& x) {
  Dual<N> r(ExtendedExp(x.value));
  for (int i = 0; i < N; ++i) r.tangent[i] = r.value * x.tangent[i];
  return r;
}

// |x|' = sign(x) x' (taken as x' at 0, where the solver never asks for it).
template <int N>
Dual<N> Abs(const Dual<N>& x) {
  return x.value < 0 ? -x : x;
}

// |x| of an extended real, the counterpart of Abs above.
inline Real Abs(Real x) { return std::fabs(x); }

// The value of a number that may be dual.
inline Real ValueOf(Real x) { return x; }
template <int N>
Real ValueOf(const Dual<N>& x) {
  return x.value;
}

// Duals carrying one tangent per model node: derivatives with respect to the
// 13 node roughnesses.
using RoughnessDual = Dual<kNodeCount>;

}  // namespace tarvesk
