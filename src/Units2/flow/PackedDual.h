// A dual number for the Jacobian: an extended real with N tangents, the
// tangents packed for speed. Every operation forms its value exactly as the
// extended real would (the depths of a solve in it are those of an
// extended-real solve to the bit) and its partial derivatives by its
// operands once, in extended precision; the tangents then take one
// combination t = da ta + db tb of the operands' tangents, with no division
// per tangent.
//
// The tangent type is long double (every tangent an extended real, one per
// instruction) or double (two tangents per SSE2 instruction; the partials
// rounded to double for the combination). A Jacobian needs no more than
// double: its entries come out to a relative 1e-14 of their column's
// largest, far below what a Gauss-Newton step or a posterior reads of them.
//
// Comparisons look at the value alone, as for Dual.
#pragma once

#include <array>

#include "Units2/NumberTypes.h"
#include "Units2/kernels/ExtendedMath.h"

namespace tarvesk {

namespace packed {

// The tangents of one number: lanes of the tangent type, Width tangents to
// a lane, N tangents rounded up to whole lanes (the lanes past N carry 0).
template <typename Tangent>
struct LaneOf {
  using type = Tangent;
  static constexpr int width = 1;
};
template <>
struct LaneOf<double> {
  typedef double type __attribute__((vector_size(16)));
  static constexpr int width = 2;
};

template <typename Tangent, int N>
struct Tangents {
  using Lane = typename LaneOf<Tangent>::type;
  static constexpr int kWidth = LaneOf<Tangent>::width;
  static constexpr int kLanes = (N + kWidth - 1) / kWidth;
  Lane lane[kLanes];

  Tangent Get(int i) const { return lane[i / kWidth][i % kWidth]; }
  void Set(int i, Tangent v) { lane[i / kWidth][i % kWidth] = v; }
};
template <int N>
struct Tangents<long double, N> {
  static constexpr int kLanes = N;
  long double lane[N];
  long double Get(int i) const { return lane[i]; }
  void Set(int i, long double v) { lane[i] = v; }
};

}  // namespace packed

template <typename Tangent, int N>
struct PackedDual {
  using Pack = packed::Tangents<Tangent, N>;
  static constexpr int kLanes = Pack::kLanes;

  Real value = 0;
  Pack tangent{};

  PackedDual() = default;
  // A constant: all derivatives 0.
  PackedDual(Real v) : value(v) {}  // NOLINT(google-explicit-constructor): constants mix with duals

  // The independent variable i of N, with the value v.
  static PackedDual Variable(Real v, int i) {
    PackedDual d(v);
    d.tangent.Set(i, 1);
    return d;
  }

  Tangent Derivative(int i) const { return tangent.Get(i); }

  // r with tangents da ta + db tb.
  static PackedDual Combine(Real r, Real da, const PackedDual& a, Real db, const PackedDual& b) {
    PackedDual out(r);
    const Tangent ca = static_cast<Tangent>(da), cb = static_cast<Tangent>(db);
    for (int l = 0; l < kLanes; ++l) out.tangent.lane[l] = a.tangent.lane[l] * ca + b.tangent.lane[l] * cb;
    return out;
  }
  // r with tangents da ta.
  static PackedDual Scale(Real r, Real da, const PackedDual& a) {
    PackedDual out(r);
    const Tangent ca = static_cast<Tangent>(da);
    for (int l = 0; l < kLanes; ++l) out.tangent.lane[l] = a.tangent.lane[l] * ca;
    return out;
  }

  friend PackedDual operator+(const PackedDual& a, const PackedDual& b) {
    PackedDual r(a.value + b.value);
    for (int l = 0; l < kLanes; ++l) r.tangent.lane[l] = a.tangent.lane[l] + b.tangent.lane[l];
    return r;
  }
  friend PackedDual operator-(const PackedDual& a, const PackedDual& b) {
    PackedDual r(a.value - b.value);
    for (int l = 0; l < kLanes; ++l) r.tangent.lane[l] = a.tangent.lane[l] - b.tangent.lane[l];
    return r;
  }
  friend PackedDual operator-(const PackedDual& a) {
    PackedDual r(-a.value);
    for (int l = 0; l < kLanes; ++l) r.tangent.lane[l] = -a.tangent.lane[l];
    return r;
  }
  friend PackedDual operator*(const PackedDual& a, const PackedDual& b) {
    return Combine(a.value * b.value, b.value, a, a.value, b);
  }
  // d(a/b) = da / b - (a/b) db / b
  friend PackedDual operator/(const PackedDual& a, const PackedDual& b) {
    const Real r = a.value / b.value;
    const Real inverse = 1 / b.value;
    return Combine(r, inverse, a, -r * inverse, b);
  }

  friend PackedDual operator+(const PackedDual& a, Real b) {
    PackedDual r(a);
    r.value = a.value + b;
    return r;
  }
  friend PackedDual operator+(Real a, const PackedDual& b) {
    PackedDual r(b);
    r.value = a + b.value;
    return r;
  }
  friend PackedDual operator-(const PackedDual& a, Real b) {
    PackedDual r(a);
    r.value = a.value - b;
    return r;
  }
  friend PackedDual operator-(Real a, const PackedDual& b) {
    PackedDual r(a - b.value);
    for (int l = 0; l < kLanes; ++l) r.tangent.lane[l] = -b.tangent.lane[l];
    return r;
  }
  friend PackedDual operator*(const PackedDual& a, Real b) { return Scale(a.value * b, b, a); }
  friend PackedDual operator*(Real a, const PackedDual& b) { return Scale(a * b.value, a, b); }
  friend PackedDual operator/(const PackedDual& a, Real b) { return Scale(a.value / b, 1 / b, a); }

  friend bool operator>(const PackedDual& a, const PackedDual& b) { return a.value > b.value; }
  friend bool operator<(const PackedDual& a, const PackedDual& b) { return a.value < b.value; }
  friend bool operator==(const PackedDual& a, const PackedDual& b) { return a.value == b.value; }
};

// d sqrt(x) = dx / (2 sqrt x)
template <typename Tangent, int N>
PackedDual<Tangent, N> ExtendedSqrt(const PackedDual<Tangent, N>& x) {
  const Real r = ExtendedSqrt(x.value);
  return PackedDual<Tangent, N>::Scale(r, 0.5L / r, x);
}

// d ln(x) = dx / x
template <typename Tangent, int N>
PackedDual<Tangent, N> ExtendedLn(const PackedDual<Tangent, N>& x) {
  return PackedDual<Tangent, N>::Scale(ExtendedLn(x.value), 1 / x.value, x);
}

// d exp(x) = exp(x) dx
template <typename Tangent, int N>
PackedDual<Tangent, N> ExtendedExp(const PackedDual<Tangent, N>& x) {
  const Real r = ExtendedExp(x.value);
  return PackedDual<Tangent, N>::Scale(r, r, x);
}

template <typename Tangent, int N>
PackedDual<Tangent, N> Abs(const PackedDual<Tangent, N>& x) {
  return x.value < 0 ? -x : x;
}

template <typename Tangent, int N>
Real ValueOf(const PackedDual<Tangent, N>& x) {
  return x.value;
}

// The Jacobian's duals: one tangent per model node, in double, and the same
// in extended reals (to measure what double costs in accuracy).
using JacobianDual = PackedDual<double, kNodeCount>;
using ExtendedJacobianDual = PackedDual<long double, kNodeCount>;

}  // namespace tarvesk
