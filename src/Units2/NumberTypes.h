// Number types of the task: every model quantity is an x87 extended real.
#pragma once

#include <array>
#include <cfloat>
#include <cstdint>
#include <vector>

static_assert(LDBL_MANT_DIG == 64, "long double must be the x87 80-bit extended format");

namespace tarvesk {

// Extended real: 64-bit significand, 15-bit exponent.
using Real = long double;
// 64-bit real, the IEEE double of the record and of the control curve.
using Real64 = double;

// Model nodes 0..12; node j lies at x = j * kNodeSpacing.
constexpr int kNodeCount = 13;
constexpr int kLastNode = kNodeCount - 1;
// dx (m) between neighbouring nodes: the extended real nearest to
// 1666.66667, not 20000 / 12. It is also the weight of the trapezoid inner
// product and the factor by which method 2 scales the gradient.
constexpr Real kNodeSpacing = 1666.66667L;
// Time levels 0..21 of one flow solve.
constexpr int kLevelCount = 22;
constexpr int kLastLevel = kLevelCount - 1;

// One extended real per model node.
using NodeVector = std::array<Real, kNodeCount>;

// Resizable array of extended reals: resizing keeps the elements that stay
// and sets new ones to zero.
using MyArray = std::vector<Real>;

}  // namespace tarvesk
