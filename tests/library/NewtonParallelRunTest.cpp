#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/LibraryHost.h"

namespace tarvesk::testing {
namespace {

// A non-uniform reference curve in host units (roughness 0.0262 .. 0.034).
constexpr std::array<double, 7> kVariedCurve = {100, 150, 170, 120, 60, 90, 140};

struct RunOutcome {
  int calls = 0;
  bool stopped = false;
  RawRecord first;  // the record after the first call
  RawRecord last;
};

// Checks what a host reads after every call: the count goes up by one per
// call, the numbers are finite, and a stop inside method 6's direction
// search comes with a message.
void ExpectSoundRecord(const RawRecord& r, int call) {
  EXPECT_EQ(r.Count(), call);
  EXPECT_LE(r.Stop(), 1);
  EXPECT_TRUE(std::isfinite(r.Functional()));
  EXPECT_GE(r.Functional(), 0);
  EXPECT_TRUE(std::isfinite(r.ErrorNorm()));
  EXPECT_GT(r.ErrorNorm(), 0);
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(std::isfinite(r.PointY(i))) << i;
  const std::uint8_t complete = r.bytes[offset::kIterateComplete];
  EXPECT_LE(complete, 1);
  if (!r.Stop()) {
    EXPECT_EQ(complete, 1);
  }
  if (complete == 0) {
    EXPECT_FALSE(r.Message().empty());
  }
}

// Starts a task and calls on until the record shows the stop flag or
// maxCalls calls have been made, checking the record after every call.
RunOutcome RunChecked(const LoadedLibrary& lib, RawRecord r, int maxCalls) {
  RunOutcome out;
  lib.StartFirst(r);
  out.calls = 1;
  out.first = r;
  for (;;) {
    SCOPED_TRACE(out.calls);
    ExpectSoundRecord(r, out.calls);
    if (::testing::Test::HasFailure() || r.Stop() || out.calls == maxCalls) break;
    lib.StartNext(r);
    ++out.calls;
  }
  out.stopped = r.Stop() == 1;
  out.last = r;
  if (out.stopped) {
    // A stopped task writes back the same values on every later call.
    RawRecord again = r;
    lib.StartNext(again);
    EXPECT_EQ(again.Count(), r.Count());
    EXPECT_EQ(again.Stop(), 1);
    EXPECT_EQ(std::memcmp(again.bytes.data() + offset::kFunctional, r.bytes.data() + offset::kFunctional, 10), 0);
    EXPECT_EQ(std::memcmp(again.bytes.data() + offset::kErrorNorm, r.bytes.data() + offset::kErrorNorm, 10), 0);
    EXPECT_EQ(again.bytes[offset::kIterateComplete], r.bytes[offset::kIterateComplete]);
    EXPECT_EQ(again.Message(), r.Message());
  }
  return out;
}

TEST(NewtonParallelRun, BothMethodsRunToTheirStopOnTheVariedCurve) {
  struct Case {
    std::int32_t method;
    int calls;  // calls up to and including the one that reports the stop
    long double errorNorm, functional;
  };
  const Case cases[] = {
      {3, 186, 9.4474215763e-02L, 1.2905725131e-03L},
      {6, 70, 1.6229186881e-01L, 7.6535481708e-04L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    LoadedLibrary lib;
    const RunOutcome run = RunChecked(lib, TaskRecordFor(c.method, kVariedCurve), 400);
    ASSERT_TRUE(run.stopped);
    EXPECT_EQ(run.calls, c.calls);
    EXPECT_EQ(run.last.Message(), "");
    EXPECT_EQ(run.last.bytes[offset::kIterateComplete], 1);
    EXPECT_NEAR(static_cast<double>(run.last.ErrorNorm() / c.errorNorm), 1, 1e-9);
    EXPECT_NEAR(static_cast<double>(run.last.Functional() / c.functional), 1, 1e-9);
    // Far closer to the observations than the guess, and to the reference.
    EXPECT_LT(run.last.Functional(), run.first.Functional() / 1e5L);
    EXPECT_LT(run.last.ErrorNorm(), run.first.ErrorNorm() / 5);
  }
}

TEST(NewtonParallelRun, TruncatedNewtonWithAForcingLimitOfZeroOrBelowKeepsReturning) {
  // Neither limit lets the residual test pass: every direction ends at the
  // curvature test or after eleven steps, the same for both.
  auto run = [](long double forcing) {
    LoadedLibrary lib;
    return RunChecked(lib, TaskRecordFor(3, kVariedCurve, 0.9L, forcing), 400);
  };
  const RunOutcome zero = run(0.0L);
  const RunOutcome negative = run(-1.0L);
  for (const RunOutcome* run : {&zero, &negative}) {
    EXPECT_TRUE(run->stopped || run->calls == 400);
    EXPECT_LT(run->last.Functional(), run->first.Functional());
  }
  EXPECT_EQ(zero.calls, negative.calls);
  EXPECT_EQ(std::memcmp(zero.last.bytes.data() + offset::kFunctional,
                        negative.last.bytes.data() + offset::kFunctional, 10),
            0);
}

TEST(NewtonParallelRun, ParallelGradientWithoutAUsableInnerStepLimitKeepsReturning) {
  // Each of these limits leaves the inner search to the library's own bound
  // of 100 steps, some 35 ms per iteration: few calls suffice.
  // The task goes on descending, without a message.
  for (std::int32_t limit : {0, 1, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(limit);
    LoadedLibrary lib;
    const RunOutcome run = RunChecked(lib, TaskRecordFor(6, kVariedCurve, 0.9L, 0.5L, 5, limit), 6);
    EXPECT_TRUE(run.stopped || run.calls == 6);
    EXPECT_EQ(run.last.Message(), "");
    EXPECT_LT(run.last.Functional(), run.first.Functional());
  }
}

}  // namespace
}  // namespace tarvesk::testing
