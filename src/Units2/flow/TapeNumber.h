// A real recorded on a tape, for reverse-mode differentiation of the flow
// solver: a solve in tape reals forms every value exactly as the extended
// real would (so its depths are those of an extended-real solve to the bit)
// and writes, for every operation whose result depends on the roughness,
// one entry with the partial derivatives of the result by its operands.
// Sweeping the tape backward from the derivative of a functional by the
// depths gives its derivative by every roughness at once, at a cost that
// does not grow with their number: the discrete adjoint of the solve as it
// is written, exact to rounding.
//
// A number that does not depend on the roughness is a constant: it writes
// nothing. A sum or difference with a constant has the derivative of its
// operand and shares its entry. Comparisons look at the value alone, so a
// branch of the solver takes the same way as for its value.
//
// Each number carries the tape it was recorded on, so that several tapes
// may record at once on different threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "Units2/NumberTypes.h"
#include "Units2/kernels/ExtendedMath.h"

namespace tarvesk {

// The record of one solve: entry 0 takes what flows to constants and is
// never read; every other entry is an independent variable (no operands)
// or the result of one operation on one or two earlier entries.
//
// The x87 loads and stores of the 80-bit format are microcoded, several
// times slower than those of doubles, and a tape is mostly loads and
// stores: each partial is kept as two doubles whose sum is it exactly, and
// the second partial of an entry of one operand is neither written nor read.
class Tape {
 public:
  // An extended real as hi, the double nearest to it, and lo, the exact
  // rest (at most 12 significant bits): exact for every value in the normal
  // range of doubles, and no partial of the solve comes near its ends.
  struct Split {
    double hi, lo;
    Split() = default;
    explicit Split(Real x) : hi(static_cast<double>(x)), lo(static_cast<double>(x - static_cast<Real>(hi))) {}
    Real Get() const { return static_cast<Real>(hi) + static_cast<Real>(lo); }
  };
  struct Entry {
    Split partial[2];         // d result / d operand
    std::int32_t operand[2];  // the operands' entries (0 for none)
  };

  Tape() { Clear(); }

  // Forgets every entry but the sink; the memory stays for the next record.
  void Clear() {
    if (entries_.empty()) entries_.resize(1 << 12);
    entries_[0] = Entry{{Split(0), Split(0)}, {0, 0}};
    size_ = 1;
  }

  // A new independent variable: its entry.
  std::int32_t NewVariable() { return Push(0, 0); }

  // The result of one operation on entry a (and b).
  std::int32_t Push(Real partialA, std::int32_t a) {
    Entry& e = Next();
    e.partial[0] = Split(partialA);
    e.operand[0] = a;
    e.operand[1] = 0;
    return size_++;
  }
  std::int32_t Push(Real partialA, std::int32_t a, Real partialB, std::int32_t b) {
    Entry& e = Next();
    e.partial[0] = Split(partialA);
    e.partial[1] = Split(partialB);
    e.operand[0] = a;
    e.operand[1] = b;
    return size_++;
  }

  std::size_t Size() const { return static_cast<std::size_t>(size_); }

  // Sweeps the tape backward: adjoint holds, on entry, d F / d (each entry)
  // as seeded from the results (Size() values, 0 where unseeded); on
  // return, for every entry, the derivative of F by it through everything
  // recorded after it.
  //
  // What an entry adds to the one just before it through its first operand
  // (the common case: a chain of operations) is carried in a register, not
  // stored and loaded again at once: it is that entry's last addition.
  void Reverse(std::vector<Real>& adjoint) const {
    Real carried = 0;  // to entry e - 1
    for (std::int32_t e = size_ - 1; e > 0; --e) {
      const Entry& entry = entries_[static_cast<std::size_t>(e)];
      const Real a = adjoint[static_cast<std::size_t>(e)] + carried;
      carried = 0;
      const Real first = entry.partial[0].Get() * a;
      if (entry.operand[0] == e - 1) {
        carried = first;
      } else {
        adjoint[static_cast<std::size_t>(entry.operand[0])] += first;
      }
      if (entry.operand[1] != 0) adjoint[static_cast<std::size_t>(entry.operand[1])] += entry.partial[1].Get() * a;
    }
  }

 private:
  // The entry to write next: the storage doubles when it is full.
  Entry& Next() {
    if (static_cast<std::size_t>(size_) == entries_.size()) entries_.resize(2 * entries_.size());
    return entries_[static_cast<std::size_t>(size_)];
  }

  std::vector<Entry> entries_;  // storage; the first size_ are the record
  std::int32_t size_ = 0;
};

struct TapeReal {
  Real value = 0;
  std::int32_t entry = 0;  // 0: a constant
  Tape* tape = nullptr;

  TapeReal() = default;
  // A constant.
  TapeReal(Real v) : value(v) {}  // NOLINT(google-explicit-constructor): constants mix with tape reals
  TapeReal(Real v, std::int32_t e, Tape* t) : value(v), entry(e), tape(t) {}

  // A new independent variable of value v on tape t.
  static TapeReal Variable(Real v, Tape& t) { return TapeReal(v, t.NewVariable(), &t); }

  bool IsConstant() const { return entry == 0; }

  // The result r of one operation on a and b with the partials da, db.
  [[gnu::always_inline]] static TapeReal Binary(Real r, const TapeReal& a, Real da, const TapeReal& b, Real db) {
    if (a.IsConstant()) return Unary(r, b, db);
    if (b.IsConstant()) return Unary(r, a, da);
    return TapeReal(r, a.tape->Push(da, a.entry, db, b.entry), a.tape);
  }
  [[gnu::always_inline]] static TapeReal Unary(Real r, const TapeReal& a, Real da) {
    if (a.IsConstant()) return TapeReal(r);
    return TapeReal(r, a.tape->Push(da, a.entry), a.tape);
  }

  friend TapeReal operator+(const TapeReal& a, const TapeReal& b) {
    if (b.IsConstant()) return TapeReal(a.value + b.value, a.entry, a.tape);
    if (a.IsConstant()) return TapeReal(a.value + b.value, b.entry, b.tape);
    return Binary(a.value + b.value, a, 1, b, 1);
  }
  friend TapeReal operator-(const TapeReal& a, const TapeReal& b) {
    if (b.IsConstant()) return TapeReal(a.value - b.value, a.entry, a.tape);
    return Binary(a.value - b.value, a, 1, b, -1);
  }
  friend TapeReal operator-(const TapeReal& a) { return Unary(-a.value, a, -1); }
  friend TapeReal operator*(const TapeReal& a, const TapeReal& b) {
    return Binary(a.value * b.value, a, b.value, b, a.value);
  }
  // d(a/b) = da / b - (a/b) db / b
  friend TapeReal operator/(const TapeReal& a, const TapeReal& b) {
    const Real r = a.value / b.value;
    if (b.IsConstant()) return Unary(r, a, 1 / b.value);
    const Real inverse = 1 / b.value;
    return Binary(r, a, inverse, b, -r * inverse);
  }

  // With an extended-real constant: the same values, no test of its entry.
  friend TapeReal operator+(const TapeReal& a, Real b) { return TapeReal(a.value + b, a.entry, a.tape); }
  friend TapeReal operator+(Real a, const TapeReal& b) { return TapeReal(a + b.value, b.entry, b.tape); }
  friend TapeReal operator-(const TapeReal& a, Real b) { return TapeReal(a.value - b, a.entry, a.tape); }
  friend TapeReal operator-(Real a, const TapeReal& b) { return Unary(a - b.value, b, -1); }
  friend TapeReal operator*(const TapeReal& a, Real b) { return Unary(a.value * b, a, b); }
  friend TapeReal operator*(Real a, const TapeReal& b) { return Unary(a * b.value, b, a); }
  friend TapeReal operator/(const TapeReal& a, Real b) { return Unary(a.value / b, a, 1 / b); }

  friend bool operator>(const TapeReal& a, const TapeReal& b) { return a.value > b.value; }
  friend bool operator<(const TapeReal& a, const TapeReal& b) { return a.value < b.value; }
  friend bool operator==(const TapeReal& a, const TapeReal& b) { return a.value == b.value; }
};

// d sqrt(x) = dx / (2 sqrt x)
inline TapeReal ExtendedSqrt(const TapeReal& x) {
  const Real r = ExtendedSqrt(x.value);
  if (x.IsConstant()) return TapeReal(r);
  return TapeReal::Unary(r, x, 0.5L / r);
}

// d ln(x) = dx / x
inline TapeReal ExtendedLn(const TapeReal& x) {
  const Real r = ExtendedLn(x.value);
  if (x.IsConstant()) return TapeReal(r);
  return TapeReal::Unary(r, x, 1 / x.value);
}

// d exp(x) = exp(x) dx
inline TapeReal ExtendedExp(const TapeReal& x) {
  const Real r = ExtendedExp(x.value);
  return TapeReal::Unary(r, x, r);
}

// |x|: -x below 0, else x (the derivative at 0 taken from the right, where
// the solver never asks for it).
inline TapeReal Abs(const TapeReal& x) { return x.value < 0 ? -x : x; }

inline Real ValueOf(const TapeReal& x) { return x.value; }

}  // namespace tarvesk
