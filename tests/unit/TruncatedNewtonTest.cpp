#include "Units2/methods/TruncatedNewton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskRecordIO.h"
#include "Units2/kernels/ExtendedMath.h"
#include "Units2/kernels/GridKernels.h"
#include "support/IterateChecks.h"
#include "support/TaskFixture.h"

namespace tarvesk::testing {
namespace {

// Reference curves whose initial guess meets non-positive curvature early in
// the conjugate-gradient loop: at the very first product, and at the product
// after one completed step. Both are real states, guess and observations as a
// task sets them up.
constexpr std::array<double, 7> kCurvatureAtFirstProduct = {240, 170, 140, 320, 110, 210, 180};
constexpr std::array<double, 7> kCurvatureAfterOneStep = {300, 150, 240, 90, 280, 140, 250};


void RunDirection(TaskState& t) { NewtonCgDirection(t, t.Direction, t.DirectionNorm); }

TEST(NewtonCgDirection, NonPositiveCurvatureBeforeTwoStepsReturnsTheGradientItself) {
  struct Case {
    std::array<double, 7> curve;
    std::int32_t steps;  // completed steps when the curvature test fails
  };
  for (const Case& c : {Case{kCurvatureAtFirstProduct, 0}, Case{kCurvatureAfterOneStep, 1}}) {
    SCOPED_TRACE(c.steps);
    PreparedTask p = PrepareTask({.method = 3, .curve = c.curve});
    TaskState& t = *p.task;
    const Iterate entry = Snapshot(t);
    t.StepLength = 0;
    t.Direction.fill(7);
    RunDirection(t);
    EXPECT_EQ(t.newton.NewtonCgSteps, c.steps);
    // d = g, not 0 and not the one-step iterate a g.
    EXPECT_TRUE(SameNodes(t.Direction, entry.gradient));
    EXPECT_TRUE(SameBits(t.DirectionNorm, entry.gradientNorm));
    EXPECT_EQ(t.StepLength, 1);
    EXPECT_EQ(t.StopFlag, 0);
    ExpectIterate(t, entry);
  }
}

TEST(NewtonCgDirection, NonPositiveCurvatureAfterLaterStepsFallsBackToTheIterateBeforeTheLastStep) {
  // At the guess for this curve the eighth product has non-positive
  // curvature, and the residual after seven steps is the smallest so far:
  // a forcing limit of 3 (below sqrt|g| = 15.3) stops the loop there by the
  // residual test instead. Both ends must give -z_7.
  constexpr std::array<double, 7> kCurvatureAfterEightSteps = {90, 290, 60, 270, 70, 110, 290};
  auto directionWith = [&](Real eta, std::int32_t& steps) {
    PreparedTask p = PrepareTask({.method = 3, .curve = kCurvatureAfterEightSteps, .forcing = eta});
    RunDirection(*p.task);
    EXPECT_EQ(p.task->StopFlag, 0);
    steps = p.task->newton.NewtonCgSteps;
    return p.task->Direction;
  };
  std::int32_t curvatureSteps = 0, residualSteps = 0;
  const NodeVector byCurvature = directionWith(0.5L, curvatureSteps);
  const NodeVector byResidual = directionWith(3, residualSteps);
  ASSERT_EQ(curvatureSteps, 8);
  ASSERT_EQ(residualSteps, 7);
  EXPECT_TRUE(SameNodes(byCurvature, byResidual));
}

TEST(NewtonCgDirection, RestoresTheIterateBitwiseHoweverTheLoopEnds) {
  struct Case {
    const char* end;
    std::array<double, 7> curve;
    int iterations;  // iterations run before the direction is taken
  };
  const Case cases[] = {
      {"residual test", kVariedCurve, 3},
      {"curvature", kCurvatureAtFirstProduct, 0},
      {"eleven steps", kVariedCurve, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    PreparedTask p = PrepareTask({.method = 3, .curve = c.curve});
    Advance(p, c.iterations);
    TaskState& t = *p.task;
    const Iterate entry = Snapshot(t);
    RunDirection(t);
    ASSERT_EQ(t.StopFlag, 0);
    ExpectIterate(t, entry);
    // The saved copies are those of the entry as well.
    EXPECT_TRUE(SameNodes(t.base.Roughness, entry.roughness));
    EXPECT_TRUE(SameNodes(t.base.Gradient, entry.gradient));
    EXPECT_TRUE(SameBits(t.base.GradientNorm, entry.gradientNorm));
    EXPECT_TRUE(SameBits(t.base.Functional, entry.functional));
  }
}

TEST(NewtonCgDirection, TheResidualTestEndsTheLoopBeforeElevenSteps) {
  // Third iteration on the reference curve: the residual test passes.
  PreparedTask p = PrepareTask({.method = 3});
  Advance(p, 2);
  TaskState& t = *p.task;
  RunDirection(t);
  EXPECT_GT(t.newton.NewtonCgSteps, 1);
  EXPECT_LT(t.newton.NewtonCgSteps, kMaxNewtonCgSteps);
  EXPECT_EQ(t.StepLength, 1);
  EXPECT_GT(TrapezoidInner(t.current.Gradient, t.Direction), 0);  // downhill for x - alpha d
  EXPECT_TRUE(SameBits(t.DirectionNorm, TrapezoidNorm(t.Direction)));
}

TEST(NewtonCgDirection, ForcingLimitAboveTheSquareRootOfTheGradientNormChangesNothing) {
  const Real root = ExtendedSqrt(PrepareTask({.method = 3}).task->current.GradientNorm);
  auto directionWith = [](Real eta, std::int32_t& steps) {
    PreparedTask p = PrepareTask({.method = 3});
    p.task->ForcingLimit = eta;
    RunDirection(*p.task);
    steps = p.task->newton.NewtonCgSteps;
    return p.task->Direction;
  };
  std::int32_t referenceSteps = 0;
  const NodeVector reference = directionWith(root, referenceSteps);
  for (Real eta : {std::nextafter(root, std::numeric_limits<Real>::infinity()), 2 * root, 1e4000L,
                   std::numeric_limits<Real>::infinity()}) {
    SCOPED_TRACE(static_cast<double>(eta));
    std::int32_t steps = 0;
    EXPECT_TRUE(SameNodes(directionWith(eta, steps), reference));
    EXPECT_EQ(steps, referenceSteps);
  }
  // Below the square root the limit does act: a much smaller one asks for
  // more steps.
  std::int32_t smallSteps = 0;
  directionWith(root / 1000, smallSteps);
  EXPECT_GT(smallSteps, referenceSteps);
}

TEST(NewtonCgDirection, TheLoopEndsAfterElevenCompletedSteps) {
  struct Case {
    const char* what;
    Real eta;
    int iterations;
  };
  // The fifth iteration on the reference curve does not pass the residual
  // test within hundreds of steps; with a forcing limit of 0 or below the
  // test can never pass.
  const Case cases[] = {{"fifth iteration", 0.5L, 4}, {"forcing limit 0", 0, 0}, {"forcing limit -1", -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreparedTask p = PrepareTask({.method = 3, .forcing = c.eta});
    Advance(p, c.iterations);
    TaskState& t = *p.task;
    const Iterate entry = Snapshot(t);
    RunDirection(t);
    EXPECT_EQ(t.newton.NewtonCgSteps, 11);
    EXPECT_EQ(t.StopFlag, 0);
    EXPECT_EQ(t.StepLength, 1);
    EXPECT_TRUE(std::isfinite(t.DirectionNorm));
    EXPECT_GT(t.DirectionNorm, 0);
    EXPECT_GT(TrapezoidInner(entry.gradient, t.Direction), 0);
    ExpectIterate(t, entry);
  }
}

TEST(TruncatedNewtonStep, AZeroDirectionTakesNoStepAndTheDriverEvaluatesTheUnchangedRoughness) {
  // A stored gradient of the order of 1e2000 makes every curvature product
  // overflow to +inf: every conjugate-gradient step is 0, the residual test
  // never passes, and after eleven steps the direction is exactly zero.
  PreparedTask p = PrepareTask({.method = 3});
  TaskState& t = *p.task;
  const Iterate entry = Snapshot(t);
  for (int i = 1; i <= 11; ++i) t.current.Gradient[i] = t.current.Gradient[i] * 1e2000L;
  t.current.GradientNorm = TrapezoidNorm(t.current.Gradient);
  const NodeVector crafted = t.current.Gradient;

  RunTask(t, p.record);

  EXPECT_EQ(t.newton.NewtonCgSteps, 11);
  for (int i = 0; i < kNodeCount; ++i) EXPECT_EQ(t.Direction[i], 0) << i;
  EXPECT_EQ(t.DirectionNorm, 0);
  EXPECT_EQ(t.StepLength, 0);
  EXPECT_EQ(t.LineSearchDone, 0);
  // No step: the roughness is where it was, and the driver's own evaluation
  // gives back the functional and gradient of that roughness.
  EXPECT_TRUE(SameNodes(t.current.Roughness, entry.roughness));
  EXPECT_TRUE(SameBits(t.current.Functional, entry.functional));
  EXPECT_TRUE(SameBits(t.previous.Functional, entry.functional));
  EXPECT_TRUE(SameNodes(t.current.Gradient, entry.gradient));
  EXPECT_TRUE(SameBits(t.current.GradientNorm, entry.gradientNorm));
  EXPECT_TRUE(SameNodes(t.previous.Gradient, crafted));
  // Neither the error norm nor the functional changed: the task stops.
  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_EQ(t.IterationCount, 2);
}

TEST(TruncatedNewtonStep, AFlowFailureAtAPerturbedPointIsReportedFromThatPoint) {
  // A huge roughness at node 6 makes the perturbation h p, whose length is
  // 0.00001 of the roughness norm, large enough for the flow to fail at the
  // first perturbed point.
  PreparedTask p = PrepareTask({.method = 3});
  TaskState& t = *p.task;
  t.current.Roughness[6] = 10000;
  const Iterate entry = Snapshot(t);
  t.Direction.fill(7);
  t.DirectionNorm = 7;

  RunTask(t, p.record);

  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_EQ(t.Message.Text().rfind("Error! The depth of water is negative at x=", 0), 0u) << t.Message.Text();
  EXPECT_EQ(t.newton.NewtonCgSteps, 0);
  // Roughness: the perturbed point x - h g of the first pass, not projected.
  for (int i = 1; i <= 11; ++i) {
    ASSERT_NE(entry.gradient[i], 0) << i;
    EXPECT_EQ(t.current.Roughness[i]<entry.roughness[i], entry.gradient[i]> 0) << i;
  }
  EXPECT_TRUE(SameBits(t.current.Roughness[0], entry.roughness[0]));
  EXPECT_TRUE(SameBits(t.current.Roughness[12], entry.roughness[12]));
  EXPECT_EQ(t.current.Functional, 0);
  EXPECT_TRUE(SameNodes(t.current.Gradient, entry.gradient));
  EXPECT_TRUE(SameBits(t.current.GradientNorm, entry.gradientNorm));
  // d holds the loop's iterate z_0 = 0, not turned into a direction; its
  // norm is not written, and the iteration was not counted.
  for (int i = 0; i < kNodeCount; ++i) EXPECT_EQ(t.Direction[i], 0) << i;
  EXPECT_EQ(t.DirectionNorm, 7);
  EXPECT_EQ(t.IterationCount, 1);
  EXPECT_EQ(ReadIterationCount(p.record), 1);
  EXPECT_EQ(p.record.StopFlag, 1);
  EXPECT_EQ(p.record.IterateComplete, 1);
}

}  // namespace
}  // namespace tarvesk::testing
