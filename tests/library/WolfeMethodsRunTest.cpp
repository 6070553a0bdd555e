#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/LibraryHost.h"

namespace tarvesk::testing {
namespace {

// The reference curve of the unit tests (roughness 0.0262 .. 0.034).
constexpr std::array<double, 7> kVariedCurve = {100, 150, 170, 120, 60, 90, 140};
// Far more calls than any of these methods needs on that curve.
constexpr int kCallBound = 2000;

long double RelativeChange(long double value, long double previous) {
  return std::fabs(value - previous) / previous;
}

class WolfeMethodRun : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(WolfeMethodRun, RunsFromTheFirstCallToAConvergedStop) {
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(GetParam(), kVariedCurve, 0.9L);
  lib.StartFirst(r);
  ASSERT_EQ(r.Count(), 1);
  ASSERT_EQ(r.Stop(), 0);
  const long double initialError = r.ErrorNorm();
  const long double initialFunctional = r.Functional();

  int calls = 1, stepsNotTaken = 0;
  long double error = initialError, functional = initialFunctional;
  while (!r.Stop() && calls < kCallBound) {
    const long double previousError = error, previousFunctional = functional;
    lib.StartNext(r);
    ++calls;
    error = r.ErrorNorm();
    functional = r.Functional();
    // After the k-th call the record holds count k and k - 1 iterations.
    ASSERT_EQ(r.Count(), calls);
    ASSERT_EQ(r.Message(), "") << "call " << calls;
    ASSERT_TRUE(std::isfinite(error) && std::isfinite(functional)) << "call " << calls;
    ASSERT_GT(error, 0);
    // The stopping rule of the iteration this call reports. A stop needs
    // both relative changes below 0.000001. Without a stop they can only
    // both be that small when the iteration took no step (a conjugate
    // direction that does not descend): then nothing moved at all, and the
    // rule compared with the functional from before the previous iteration.
    const bool unchanged = RelativeChange(error, previousError) < 0.000001L &&
                           RelativeChange(functional, previousFunctional) < 0.000001L;
    if (r.Stop()) {
      ASSERT_TRUE(unchanged) << "call " << calls;
    } else if (unchanged) {
      ASSERT_EQ(error, previousError) << "call " << calls;
      ASSERT_EQ(functional, previousFunctional) << "call " << calls;
      ++stepsNotTaken;
    }
  }
  ASSERT_EQ(r.Stop(), 1) << "no stop within " << kCallBound << " calls";
  RecordProperty("calls", calls);
  RecordProperty("steps_not_taken", stepsNotTaken);

  EXPECT_LT(error, initialError / 10);
  EXPECT_LT(functional, initialFunctional * 1e-4L);
  // A stopped task only writes back.
  const RawRecord stopped = r;
  lib.StartNext(r);
  EXPECT_EQ(r.bytes, stopped.bytes);
}

INSTANTIATE_TEST_SUITE_P(Methods, WolfeMethodRun, ::testing::Values(0, 1, 4, 5),
                         [](const auto& info) { return "Method" + std::to_string(info.param); });

}  // namespace
}  // namespace tarvesk::testing
