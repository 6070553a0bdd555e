// The adjoint's square root of a negative depth, through the exports: the
// gradient of the initial guess is NaN, and the task stops in its first call
// with a message that says so, showing the initial guess, whatever the method.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/LibraryHost.h"

namespace tarvesk::testing {
namespace {

const std::array<double, 7> kAdjointNan{53.5, 268.91, 268.91, 268.91, 157.2, 240.56, 240.64};

TEST(NonFiniteValues, ANaNGradientStopsEveryMethodInItsFirstCallWithItsOwnMessage) {
  for (int method = 0; method <= 6; ++method) {
    SCOPED_TRACE(method);
    LoadedLibrary lib;
    RawRecord r = TaskRecordFor(method, kAdjointNan);
    lib.StartFirst(r);
    EXPECT_EQ(r.Stop(), 1);
    EXPECT_EQ(r.Count(), 1);
    EXPECT_EQ(r.Message(), "Error! The gradient is not a finite number at x=11.667 km.");
    EXPECT_TRUE(std::isfinite(r.Functional()));
    EXPECT_TRUE(std::isfinite(r.ErrorNorm()));
    for (int i = 1; i <= 7; ++i) EXPECT_NEAR(r.PointY(i), (0.035 - 0.015) / 0.00011236, 1e-9);  // the guess
    const RawRecord first = r;
    lib.StartNext(r);
    EXPECT_EQ(r.bytes, first.bytes);  // stopped: the same record again
  }
}

}  // namespace
}  // namespace tarvesk::testing
