#include "Units2/methods/ParallelGradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Units2/flow/FlowSolver.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskRecordIO.h"
#include "Units2/kernels/ExtendedMath.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/MethodSteps.h"
#include "Units2/methods/ParallelGradientStages.h"
#include "Units2/methods/SavedIterate.h"
#include "support/IterateChecks.h"
#include "support/TaskFixture.h"

namespace tarvesk::testing {
namespace {


void RunSearch(TaskState& t) { ParallelGradientDirection(t, t.Direction); }

NodeVector Uniform(Real v) {
  NodeVector n;
  n.fill(v);
  return n;
}

// Turns the stored gradient g0 away from the gradient of the flow by adding
// eps |g0| times a unit vector orthogonal to it. Nearby gradients then make
// an angle with g0 of about eps radians, and the residual W points nearly at
// right angles to g0.
void TiltStoredGradient(TaskState& t, Real eps) {
  NodeVector u{};
  for (int i = 1; i <= 11; ++i) u[i] = (i % 2) ? 1 : -1;
  const Real k = TrapezoidInner(u, t.current.Gradient) / TrapezoidInner(t.current.Gradient, t.current.Gradient);
  NodeVector w{};
  for (int i = 1; i <= 11; ++i) w[i] = u[i] - k * t.current.Gradient[i];
  const Real s = eps * t.current.GradientNorm / TrapezoidNorm(w);
  for (int i = 1; i <= 11; ++i) t.current.Gradient[i] = t.current.Gradient[i] + s * w[i];
  t.current.GradientNorm = TrapezoidNorm(t.current.Gradient);
}

// The depths of every node at every level that SolveFlow gives for n, on a
// task of its own.
std::vector<Real> DepthsOf(const NodeVector& n) {
  PreparedTask p = PrepareTask({.method = 6});
  SolveFlow(*p.task, n);
  EXPECT_EQ(p.task->StopFlag, 0);
  std::vector<Real> depths;
  const FlowState& f = p.task->flow;
  for (int j = 0; j < kNodeCount; ++j) depths.insert(depths.end(), f.Depth[j], f.Depth[j] + kLevelCount);
  return depths;
}

TEST(ParallelMeasure, ResidualOfTheTwoUnitDirections) {
  PreparedTask p = PrepareTask({.method = 6});
  TaskState& t = *p.task;
  SaveIterate(t);
  const NodeVector g0 = t.current.Gradient;
  TiltStoredGradient(t, 0.01L);  // t.current.Gradient is now g0 turned by about 0.01 radians
  const NodeVector tilted = t.current.Gradient;
  NodeVector twice, reversed;
  for (int i = 0; i < kNodeCount; ++i) {
    twice[i] = 2 * g0[i];
    reversed[i] = -3 * g0[i];
  }
  struct Case {
    const char* what;
    NodeVector v;
    Real sigma;
    bool parallel;
    double norm;  // expected |W|, to 0.0005
  };
  const Case cases[] = {
      {"same sense", twice, 1, true, 0},
      {"opposite sense", reversed, -1, true, 0},
      {"turned by 0.01", tilted, 1, false, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.parallel.InnerSearchDone = 0;
    NodeVector W;
    Real m = -1;
    EXPECT_EQ(ParallelMeasure(t, c.v, W, m, TrapezoidNorm(c.v)), c.parallel);
    EXPECT_EQ(t.parallel.GradientSign, c.sigma);
    EXPECT_EQ(t.parallel.InnerSearchDone, c.parallel ? 1 : 0);
    EXPECT_TRUE(SameBits(m, TrapezoidNorm(W)));
    if (c.parallel) {
      EXPECT_LT(m, 1e-15L);
    } else {
      EXPECT_NEAR(static_cast<double>(m), c.norm, 0.0005);
    }
  }
  // <g0, v> exactly 0 (v lives on node 0 only): sigma 0 and W = -g0 / |g0|.
  NodeVector W;
  Real m = 0;
  NodeVector endOnly{};
  endOnly[0] = 1;
  EXPECT_FALSE(ParallelMeasure(t, endOnly, W, m, 1));
  EXPECT_EQ(t.parallel.GradientSign, 0);
  for (int i = 0; i < kNodeCount; ++i) EXPECT_EQ(W[i], -g0[i] / t.base.GradientNorm) << i;
  EXPECT_NEAR(static_cast<double>(m), 1, 1e-15);
}

TEST(ParallelStep, MovesFromItsOwnCopyOfTheStartPointAndReportsAnAbsorbedMove) {
  PreparedTask p = PrepareTask({.method = 6});
  TaskState& t = *p.task;
  ParallelState& s = t.parallel;
  NodeVector A{};
  for (int i = 1; i <= 11; ++i) A[i] = 0.5L - 0.1L * i;

  // D = beta D - A, x = B + sigma S D projected; the start point is the
  // roughness itself, which the step overwrites: it must work on a copy.
  t.Direction = Uniform(2);
  s.InnerBeta = 0.5L;
  s.GradientSign = -1;
  s.InnerSearchDone = 0;
  const NodeVector start = t.current.Roughness;
  Real len = -1;
  EXPECT_FALSE(ParallelStep(t, A, t.current.Roughness, t.current.Roughness, 0.001L, len));
  for (int i = 0; i < kNodeCount; ++i) EXPECT_TRUE(SameBits(t.Direction[i], 0.5L * 2 - A[i])) << i;
  NodeVector expected;
  for (int i = 0; i < kNodeCount; ++i) expected[i] = start[i] + -1 * 0.001L * t.Direction[i];
  ProjectRoughness(expected);
  EXPECT_TRUE(SameNodes(t.current.Roughness, expected));
  EXPECT_TRUE(SameBits(len, TrapezoidDifferenceNorm(expected, start, -1)));
  EXPECT_GT(len, 0);
  EXPECT_EQ(s.InnerSearchDone, 0);

  // From the upper bound, a move upwards is absorbed whole.
  t.current.Roughness = Uniform(0.1L);
  t.Direction = Uniform(0);
  s.InnerBeta = 0;
  s.GradientSign = 1;
  NodeVector down{};
  for (int i = 1; i <= 11; ++i) down[i] = -1;  // D = -A = +1
  EXPECT_TRUE(ParallelStep(t, down, Uniform(0.1L), t.current.Roughness, 0.01L, len));
  EXPECT_EQ(len, 0);
  EXPECT_EQ(s.InnerSearchDone, 1);
  EXPECT_TRUE(SameNodes(t.current.Roughness, Uniform(0.1L)));
}

TEST(InnerStep, APointAlreadyParallelEndsTheSearchWithoutMoving) {
  for (std::int32_t count : {1, 4}) {
    SCOPED_TRACE(count);
    PreparedTask p = PrepareTask({.method = 6});
    TaskState& t = *p.task;
    SaveIterate(t);
    for (int i = 0; i < kNodeCount; ++i) t.current.Gradient[i] = 2 * t.base.Gradient[i];
    t.current.GradientNorm = 2 * t.base.GradientNorm;
    ParallelState& s = t.parallel;
    s.InnerStepCount = count;
    s.InnerSearchDone = 0;
    s.ParallelResidual = Uniform(0.25L);
    s.ParallelResidualNorm = 0.5L;
    s.FirstStepLength = s.LastStepLength = -1;
    const Iterate entry = Snapshot(t);

    InnerStep(t);

    EXPECT_EQ(s.InnerSearchDone, 1);
    EXPECT_EQ(s.InnerStepCount, count);
    ExpectIterate(t, entry);
    EXPECT_EQ(s.FirstStepLength, -1);
    EXPECT_EQ(s.LastStepLength, -1);
    // The residual the step began with is kept as the previous one.
    EXPECT_TRUE(SameNodes(s.PreviousParallelResidual, Uniform(0.25L)));
    EXPECT_EQ(s.PreviousParallelResidualNorm, 0.5L);
    EXPECT_LT(s.ParallelResidualNorm, 1e-15L);
  }
}

TEST(ParallelGradientDirection, InnerStepLimitTwoRunsOnlyTheFirstInnerStep) {
  struct Case {
    const char* what;
    std::int32_t limit;
    Real probeLength;  // 0: the task's own
    std::int32_t count;
    bool done;
    bool firstStep, laterStep;
  };
  const Case cases[] = {
      {"limit 2", 2, 0, 2, false, true, false},
      {"limit 3", 3, 0, 3, false, true, true},
      // A probe this short stays where the gradient is parallel to g0
      // within the threshold: no inner step at all.
      {"limit 2, probe already parallel", 2, 1e-9L, 1, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreparedTask p = PrepareTask({.method = 6, .innerSteps = c.limit});
    TaskState& t = *p.task;
    if (c.probeLength != 0) t.ProbeLength = c.probeLength;
    ParallelState& s = t.parallel;
    s.FirstStepLength = s.LastStepLength = -1;
    s.InnerStepScale = -1;
    RunSearch(t);
    ASSERT_EQ(t.StopFlag, 0);
    EXPECT_EQ(s.InnerStepCount, c.count);
    EXPECT_EQ(s.InnerSearchDone, c.done ? 1 : 0);
    EXPECT_EQ(s.FirstStepLength > 0, c.firstStep);
    EXPECT_EQ(s.LastStepLength > 0, c.laterStep);
    if (c.firstStep) {
      // The trial move calibrated the step factor.
      EXPECT_GT(s.InnerStepScale, 0);
      EXPECT_NE(s.InnerStepScale, 0.0005L);
    } else {
      EXPECT_EQ(s.InnerStepScale, -1);
    }
  }
}

// The direction, checked by what it must be rather than by running the
// search's stages again: outside the band of 87..93 degrees it is the
// displacement from x0 to the point the search ended on, oriented so that
// it makes an acute angle with g0; inside the band it is g0 itself. The
// search's last flow solve is at its end point, so x0 + d (x0 - d for a
// displacement against g0) must give the flow that the search left behind.
TEST(ParallelGradientDirection, DirectionIsTheOrientedDisplacementOrTheGradientInsideTheRightAngleBand) {
  enum Expect { kAlong, kAgainst, kBand };
  struct Case {
    const char* what;
    std::int32_t limit;
    Real probeLength;  // 0: the task's own
    Real tilt;
    Expect expect;
  };
  const Case cases[] = {
      {"first iteration of a task", 10, 0, 0, kAlong},
      {"probe placed against g0", 2, -0.0226L, 0, kAgainst},
      {"residual steps nearly across g0, below 90 degrees", 2, 1e-12L, 0.01L, kBand},
      {"residual steps nearly across g0, above 90 degrees", 2, -1e-7L, 0.0001L, kBand},
      {"residual steps at 82 degrees", 2, 1e-12L, 0.3L, kAlong},
  };
  const Real threshold = ExtendedCos(1.5184364492350668L);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreparedTask p = PrepareTask({.method = 6, .innerSteps = c.limit});
    TaskState& t = *p.task;
    if (c.probeLength != 0) t.ProbeLength = c.probeLength;
    if (c.tilt != 0) TiltStoredGradient(t, c.tilt);
    const NodeVector x0 = t.current.Roughness;
    const NodeVector g0 = t.current.Gradient;
    const Real g0Norm = t.current.GradientNorm;

    RunSearch(t);

    ASSERT_EQ(t.StopFlag, 0);
    const NodeVector& d = t.Direction;
    // Either way the line search from x0 along -d starts downhill.
    EXPECT_GT(TrapezoidInner(t.current.Gradient, d), 0);
    if (c.expect == kBand) {
      EXPECT_TRUE(SameNodes(d, g0));
      continue;
    }
    EXPECT_GT(TrapezoidInner(g0, d) / g0Norm / TrapezoidNorm(d), threshold);
    NodeVector end;
    const Real sign = c.expect == kAlong ? 1 : -1;
    for (int i = 0; i < kNodeCount; ++i) end[i] = x0[i] + sign * d[i];
    std::vector<Real> left;
    for (int j = 0; j < kNodeCount; ++j) left.insert(left.end(), t.flow.Depth[j], t.flow.Depth[j] + kLevelCount);
    const std::vector<Real> atEnd = DepthsOf(end);
    for (std::size_t i = 0; i < left.size(); ++i) {
      ASSERT_NEAR(static_cast<double>(atEnd[i] / left[i]), 1, 1e-13)
          << "node " << i / kLevelCount << " level " << i % kLevelCount;
    }
  }
}

TEST(ParallelGradientDirection, RestoresTheIterateAndKeepsTheValuesOfTheSearch) {
  PreparedTask p = PrepareTask({.method = 6});
  Advance(p, 2);
  TaskState& t = *p.task;
  const Iterate entry = Snapshot(t);
  const NodeVector direction = t.Direction;
  RunSearch(t);
  ASSERT_EQ(t.StopFlag, 0);
  ExpectIterate(t, entry);
  EXPECT_TRUE(SameNodes(t.base.Roughness, entry.roughness));
  EXPECT_TRUE(SameNodes(t.base.Gradient, entry.gradient));
  EXPECT_TRUE(SameBits(t.base.GradientNorm, entry.gradientNorm));
  EXPECT_TRUE(SameBits(t.base.Functional, entry.functional));
  EXPECT_FALSE(SameNodes(t.Direction, direction));
  // The start point of the last inner step is a visited point, not x0.
  EXPECT_FALSE(SameNodes(t.parallel.MoveStart, entry.roughness));
  EXPECT_GT(t.parallel.ParallelResidualNorm, 0);
  EXPECT_TRUE(SameBits(t.parallel.ParallelResidualNorm, TrapezoidNorm(t.parallel.ParallelResidual)));
}

TEST(ParallelProbe, ProbeLengthFollowsTheGradientNormFromTheSecondIterationOn) {
  struct Case {
    const char* what;
    int iterations;
    Real previousNormFactor;  // 0: the task's own PreviousGradientNorm
    bool capped;
  };
  const Case cases[] = {
      {"first iteration keeps T", 0, 0.5L, false},
      {"second iteration scales T", 1, 0, false},
      {"never above StepLimit", 1, 1e-6L, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreparedTask p = PrepareTask({.method = 6});
    Advance(p, c.iterations);
    TaskState& t = *p.task;
    if (c.previousNormFactor != 0) t.previous.GradientNorm = c.previousNormFactor * t.current.GradientNorm;
    const Real before = t.ProbeLength;
    Real expected = before;
    if (t.IterationCount > 1)
      expected = Minimum(t.StepLimit, before * t.current.GradientNorm / t.previous.GradientNorm);
    RunSearch(t);
    ASSERT_EQ(t.StopFlag, 0);
    EXPECT_TRUE(SameBits(t.ProbeLength, expected));
    if (c.iterations == 0) {
      EXPECT_TRUE(SameBits(t.ProbeLength, 0.01L * t.StepLimit));
    } else {
      EXPECT_NE(t.ProbeLength, before);
    }
    EXPECT_EQ(SameBits(t.ProbeLength, t.StepLimit), c.capped);
  }
}

TEST(ParallelProbe, AMoveLostInRoundingIsEnlargedTenfoldUntilItMoves) {
  PreparedTask p = PrepareTask({.method = 6});
  TaskState& t = *p.task;
  const Real start = 1e-30L;  // T g0_i / |g0| is far below the spacing of reals near 0.035
  t.ProbeLength = start;
  RunSearch(t);
  ASSERT_EQ(t.StopFlag, 0);
  Real power = start;
  int enlargements = 0;
  while (!SameBits(power, t.ProbeLength) && enlargements <= kMaxProbeEnlargements) {
    power = power * 10;
    ++enlargements;
  }
  EXPECT_GE(enlargements, 1);
  EXPECT_LT(enlargements, kMaxProbeEnlargements);
  EXPECT_LT(t.ProbeLength, 1e-15L);
}

TEST(ParallelProbe, ABasePointOnTheBoundsTowardsWhichG0PointsStopsTheTask) {
  PreparedTask p = PrepareTask({.method = 6});
  TaskState& t = *p.task;
  for (int i = 1; i <= 11; ++i) {
    ASSERT_GT(t.current.Gradient[i], 0) << i;
    t.current.Roughness[i] = 0.1L;
  }
  ProjectRoughness(t.current.Roughness);
  const Iterate entry = Snapshot(t);
  const Real start = t.ProbeLength;
  t.Direction.fill(7);

  RunSearch(t);

  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_EQ(t.Message.Text(), kProbeStuck);
  EXPECT_NEAR(static_cast<double>(t.ProbeLength / start), 1e40, 1e25);
  ExpectIterate(t, entry);  // the absorbed move is the base point itself
  for (int i = 0; i < kNodeCount; ++i) EXPECT_EQ(t.Direction[i], 7) << i;
}

TEST(ParallelGradientStep, AFlowFailureInTheProbeStopsInsideTheDirectionSearch) {
  // Every node but 6 on the upper bound, towards which g0 points: the
  // gradient move shifts node 6 only, and the flow fails at that point.
  PreparedTask p = PrepareTask({.method = 6});
  TaskState& t = *p.task;
  for (int i = 1; i <= 11; ++i) {
    ASSERT_GT(t.current.Gradient[i], 0) << i;
    if (i != 6) t.current.Roughness[i] = 0.1L;
  }
  ProjectRoughness(t.current.Roughness);
  const Iterate entry = Snapshot(t);
  t.Direction.fill(7);

  RunTask(t, p.record);

  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_EQ(t.Message.Text().rfind("Error! The depth of water is negative at x=", 0), 0u) << t.Message.Text();
  // The point on which the flow failed, with the functional and gradient of
  // the entry (the gradient move is the first evaluation).
  EXPECT_GT(t.current.Roughness[6], entry.roughness[6]);
  for (int i = 1; i <= 11; ++i) {
    if (i != 6) {
      EXPECT_EQ(t.current.Roughness[i], 0.1L) << i;
    }
  }
  EXPECT_TRUE(SameBits(t.current.Functional, entry.functional));
  EXPECT_TRUE(SameNodes(t.current.Gradient, entry.gradient));
  EXPECT_TRUE(SameBits(t.current.GradientNorm, entry.gradientNorm));
  for (int i = 0; i < kNodeCount; ++i) EXPECT_EQ(t.Direction[i], 7) << i;
  // Reported in the same call, iteration not counted, iterate incomplete.
  EXPECT_EQ(t.IterateComplete, 0);
  EXPECT_EQ(p.record.IterateComplete, 0);
  EXPECT_EQ(p.record.StopFlag, 1);
  EXPECT_EQ(ReadIterationCount(p.record), 1);
  EXPECT_EQ(t.CurvatureConstant, 0.9L);
}

TEST(ParallelGradientStep, OneIterationSetsTheCurvatureConstantForTheRestOfTheTask) {
  PreparedTask p = PrepareTask({.method = 6, .curvature = 0.9L});
  TaskState& t = *p.task;
  ASSERT_EQ(t.CurvatureConstant, 0.9L);
  const Real functional = t.current.Functional;
  RunTask(t, p.record);
  ASSERT_EQ(t.StopFlag, 0);
  EXPECT_TRUE(SameBits(t.CurvatureConstant, 0.1L));
  EXPECT_EQ(t.IterateComplete, 1);
  EXPECT_EQ(t.LineSearchDone, 1);
  EXPECT_LT(t.current.Functional, functional);
  RunTask(t, p.record);
  EXPECT_TRUE(SameBits(t.CurvatureConstant, 0.1L));
  EXPECT_EQ(p.record.IterateComplete, 1);
}

TEST(ParallelGradientDirection, WithoutAUsableHostLimitTheSearchEndsAtTheLibrarysBound) {
  // No limit (below 2) and a limit beyond 1001 end the search at the
  // library's bound, as a host limit of kMaxInnerSteps + 1 ends it by count:
  // same direction, no stop.
  NodeVector byHostLimit{};
  for (std::int32_t limit : {kMaxInnerSteps + 1, 0, 1, -5, 1002, 5000, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(limit);
    PreparedTask p = PrepareTask({.method = 6, .innerSteps = limit});
    TaskState& t = *p.task;
    const Iterate entry = Snapshot(t);
    t.Direction.fill(7);
    RunSearch(t);
    EXPECT_EQ(t.parallel.InnerStepCount, kMaxInnerSteps + 1);
    EXPECT_EQ(t.parallel.InnerSearchDone, 0);
    EXPECT_EQ(t.StopFlag, 0);
    EXPECT_EQ(t.Message.Text(), "");
    // The direction and the restoration still run.
    ExpectIterate(t, entry);
    EXPECT_NE(t.Direction[6], 7);
    if (limit == kMaxInnerSteps + 1) byHostLimit = t.Direction;
    EXPECT_EQ(t.Direction, byHostLimit);
  }
}

TEST(ParallelGradientDirection, AHostLimitUpTo1001IsTheSearchsOwnBound) {
  // The largest usable host limit still runs its 1000 inner steps, beyond
  // the library's bound for unusable limits.
  PreparedTask p = PrepareTask({.method = 6, .innerSteps = kLargestInnerStepLimit});
  TaskState& t = *p.task;
  RunSearch(t);
  EXPECT_EQ(t.parallel.InnerStepCount, kLargestInnerStepLimit);
  EXPECT_EQ(t.StopFlag, 0);
}

}  // namespace
}  // namespace tarvesk::testing
