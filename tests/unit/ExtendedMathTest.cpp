#include "Units2/kernels/ExtendedMath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvesk {
namespace {

// Distance in units in the last place between two extended reals of the same sign.
long long UlpDistance(Real a, Real b) {
  int ea = 0;
  std::frexp(a, &ea);
  const Real ulp = std::ldexp(1.0L, ea - 64);
  return std::llround(std::fabs(a - b) / ulp);
}

TEST(ExtendedMath, SqrtLnAndCosAgreeWithTheCLibraryWithinOneUlp) {
  for (Real x : {0.035L, 0.5L, 1.0L, 1.5L, 2.0L, 4.5L, 9.8156L * 4.69L, 1666.66667L, 294.468L, 1e-7L, 3.0e5L}) {
    EXPECT_LE(UlpDistance(ExtendedSqrt(x), std::sqrt(x)), 1) << "sqrt " << static_cast<double>(x);
    if (x != 1) {
      EXPECT_LE(UlpDistance(ExtendedLn(x), std::log(x)), 1) << "ln " << static_cast<double>(x);
    }
  }
  // fcos reduces its argument with a 66-bit pi: close to pi/2 it loses
  // relative accuracy, so the check keeps to the angles the model uses.
  for (Real x : {0.0L, 0.1L, 1.0L, 1.2L, 1.5184364492350668L, 3.0L}) {
    EXPECT_LE(UlpDistance(ExtendedCos(x), std::cos(x)), 1) << "cos " << static_cast<double>(x);
  }
  EXPECT_EQ(ExtendedLn(1), 0);
  EXPECT_EQ(ExtendedSqrt(4), 2);
}

TEST(ExtendedMath, ExpAgreesWithTheCLibraryWithinAFewUlpOverTheModelsArguments) {
  // The powers of the model: exponents 2, 4/3, -2/3 and -4/3 of hydraulic
  // radii, depths, ratios Q/h and friction products.
  for (Real base : {0.0262L, 0.035L, 0.1L, 2.0L, 3.7L, 4.5L, 7.0L, 23.8L, 1666.66667L}) {
    for (Real exponent : {2.0L, 4.0L / 3.0L, -2.0L / 3.0L, -4.0L / 3.0L}) {
      const Real argument = exponent * std::log(base);
      EXPECT_LE(UlpDistance(ExtendedExp(argument), std::exp(argument)), 4)
          << "exp " << static_cast<double>(argument);
    }
  }
  EXPECT_EQ(ExtendedExp(0), 1);
  EXPECT_EQ(ExtendedExp(std::log(2.0L) * 0), 1);
}

TEST(ExtendedMath, ExpOfInfinitiesIsTheirLimit) {
  EXPECT_EQ(ExtendedExp(__builtin_infl()), __builtin_infl());
  EXPECT_EQ(ExtendedExp(-__builtin_infl()), 0);
  EXPECT_TRUE(std::isnan(ExtendedExp(__builtin_nanl(""))));
}

}  // namespace
}  // namespace tarvesk
