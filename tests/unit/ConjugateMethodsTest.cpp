#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/ConjugateDirection.h"
#include "Units2/methods/MethodSteps.h"
#include "Units2/methods/StepBound.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::PrepareTask;
using testing::PreparedTask;
using testing::TaskInputs;

// A gradient of mixed signs whose halves, doubles and combinations below are
// exact in binary.
NodeVector MixedGradient() {
  NodeVector g{};
  for (int i = 1; i <= 11; ++i) g[i] = 0.5L * i - 2.75L;  // -2.25 .. 2.75, never 0
  return g;
}

NodeVector PreviousDirection() {
  NodeVector d;
  for (int i = 0; i < kNodeCount; ++i) d[i] = 1 + 0.25L * i;
  return d;
}

NodeVector Scaled(const NodeVector& v, Real f) {
  NodeVector r;
  for (int i = 0; i < kNodeCount; ++i) r[i] = f * v[i];
  return r;
}

// ---------------------------------------------------------------------------
// ConjugateDirectionUpdate

TEST(ConjugateDirectionUpdate, TheFirstIterationRestartsWithTheGradient) {
  TaskState task;
  task.IterationCount = 1;
  task.current.Gradient = MixedGradient();
  task.previous.Gradient = Scaled(task.current.Gradient, 2);
  task.conjugate.PreviousGradientSquare = 5;  // left from an earlier task
  task.conjugate.ConjugacyNumerator = 123;
  NodeVector d = PreviousDirection();
  ConjugateDirectionUpdate(task, d);
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(d[i], task.current.Gradient[i]) << i;
  EXPECT_EQ(d[0], PreviousDirection()[0]);  // end nodes left as they are
  EXPECT_EQ(d[12], PreviousDirection()[12]);
  EXPECT_EQ(task.conjugate.ConjugacyCoefficient, 0);
  EXPECT_EQ(task.conjugate.ConjugacyNumerator, 123);  // no coefficient formed
  EXPECT_EQ(task.conjugate.PreviousGradientSquare, TrapezoidInner(task.current.Gradient, task.current.Gradient));
}

struct UpdateCase {
  const char* name;
  std::int32_t iteration;
  Real previousFactor;  // g_prev = factor * g
  Real beta;            // coefficient used
  Real numeratorFactor; // numerator formed, as a multiple of <g, g>_T
};

class ConjugateUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(ConjugateUpdate, PolakRibiereCoefficientAndItsRestarts) {
  const UpdateCase c = GetParam();
  TaskState task;
  const NodeVector g = MixedGradient();
  const NodeVector previous = Scaled(g, c.previousFactor);
  // The previous call saw g_prev and stored its square.
  task.IterationCount = c.iteration - 1;
  task.current.Gradient = previous;
  NodeVector d = PreviousDirection();
  task.conjugate.PreviousGradientSquare = TrapezoidInner(previous, previous);
  task.conjugate.ConjugacyNumerator = 123;

  task.IterationCount = c.iteration;
  task.current.Gradient = g;
  task.previous.Gradient = previous;
  ConjugateDirectionUpdate(task, d);

  EXPECT_EQ(task.conjugate.ConjugacyCoefficient, c.beta);
  EXPECT_EQ(task.conjugate.ConjugacyNumerator, c.numeratorFactor * TrapezoidInner(g, g));
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(d[i], c.beta * PreviousDirection()[i] + g[i]) << i;
  EXPECT_EQ(task.conjugate.PreviousGradientSquare, TrapezoidInner(g, g));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConjugateUpdate,
    ::testing::Values(
        // g_prev = 2g: <g, -g> / <2g, 2g> = -1/4, used as it is
        UpdateCase{"NegativeCoefficient", 2, 2, -0.25L, -1},
        // g_prev = g/2: <g, g/2> / <g/2, g/2> = 2
        UpdateCase{"PositiveCoefficient", 7, 0.5L, 2, 0.5L},
        // no step was made: the same gradient twice gives a zero numerator
        UpdateCase{"UnchangedGradient", 5, 1, 0, 0},
        UpdateCase{"Iteration19", 19, 2, -0.25L, -1},
        // every 20th iteration restarts, but the numerator is still formed
        UpdateCase{"Restart20", 20, 2, 0, -1},
        UpdateCase{"Iteration21", 21, 2, -0.25L, -1},
        UpdateCase{"Restart40", 40, 0.5L, 0, 0.5L},
        UpdateCase{"Restart60", 60, 2, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConjugateDirectionUpdate, APreviousGradientOfZeroRestartsWithoutFormingTheNumerator) {
  TaskState task;
  task.IterationCount = 4;
  task.current.Gradient = NodeVector{};
  task.current.Gradient[0] = 9;  // end nodes take no part in the square
  task.current.Gradient[12] = 9;
  NodeVector d = PreviousDirection();
  ConjugateDirectionUpdate(task, d);
  EXPECT_EQ(task.conjugate.PreviousGradientSquare, 0);

  task.IterationCount = 5;
  task.previous.Gradient = task.current.Gradient;
  task.current.Gradient = MixedGradient();
  task.conjugate.ConjugacyNumerator = 123;
  ConjugateDirectionUpdate(task, d);
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(d[i], task.current.Gradient[i]) << i;
  EXPECT_EQ(task.conjugate.ConjugacyCoefficient, 0);
  EXPECT_EQ(task.conjugate.ConjugacyNumerator, 123);
}

// ---------------------------------------------------------------------------
// Method steps of codes 0, 1, 4 and 5 on the reference task

PreparedTask MethodTask(std::int32_t method) {
  TaskInputs in;
  in.method = method;
  PreparedTask p = PrepareTask(in);
  p.task->StepLength = 1;
  p.task->LineSearchDone = 0;
  return p;
}

// The direction that the line search of the method searched along.
const NodeVector& SearchedDirection(const TaskState& t) {
  return t.MethodCode == 5 ? t.ScaledDirection : (t.MethodCode == 0 ? t.current.Gradient : t.Direction);
}

class FirstIteration : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(FirstIteration, StepBoundFollowsTheMethodsDirectionAndNorm) {
  const std::int32_t method = GetParam();
  auto p = MethodTask(method);
  TaskState& t = *p.task;
  const NodeVector x = t.current.Roughness, g = t.current.Gradient;
  // Steepest descent and conjugate gradients start along g; the scaled
  // methods along 0.0175 Sign(g_j).
  NodeVector d{};
  for (int j = 1; j <= 11; ++j) d[j] = (method >= 4) ? (0.0175L / std::fabs(g[j])) * g[j] : g[j];
  const Real expected = ComputeStepBound(x, d, t.StepLimit, TrapezoidNorm(d));
  EXPECT_EQ(RunMethodStep(t), StepOutcome::Searched);
  EXPECT_EQ(t.StepBound, expected);
  EXPECT_NE(t.current.Roughness, x);  // a step was committed
}

INSTANTIATE_TEST_SUITE_P(Methods, FirstIteration, ::testing::Values(0, 1, 4, 5),
                         [](const auto& info) { return "Method" + std::to_string(info.param); });

class ScaledMethods : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ScaledMethods, TheFirstDirectionIsTheSignOfTheGradientTimes0175) {
  auto p = MethodTask(GetParam());
  TaskState& t = *p.task;
  // One component of the other sign, so that the sign shows.
  t.current.Gradient[4] = -t.current.Gradient[4];
  // End nodes that an earlier method step of the library left in Direction.
  t.Direction[0] = 0.25L;
  t.Direction[12] = -0.25L;
  const NodeVector g = t.current.Gradient;
  RunMethodStep(t);
  const NodeVector& searched = SearchedDirection(t);
  for (int j = 1; j <= 11; ++j) {
    EXPECT_NEAR(searched[j], 0.0175L * Sign(g[j]), 0.0175L * 1e-18L) << j;
    EXPECT_EQ(t.DiagonalScale[j], 0.0175L / std::fabs(g[j])) << j;
  }
  EXPECT_LT(searched[4], 0);
  // Nodes 0 and 12 of the directions are never written.
  EXPECT_EQ(t.Direction[0], 0.25L);
  EXPECT_EQ(t.Direction[12], -0.25L);
  EXPECT_EQ(t.ScaledDirection[0], 0);
  EXPECT_EQ(t.ScaledDirection[12], 0);
  // No node leaves the range at the trial length (each moves by about
  // 0.0175), so node 0 of the searched direction decides the bound: a / b
  // for method 4's leftover 0.25, 0.1 a / b for method 5's 0.
  const Real b = TrapezoidNorm(searched);
  EXPECT_EQ(t.StepBound, GetParam() == 4 ? t.StepLimit / b : 0.1L * t.StepLimit / b);
  if (GetParam() == 5) {
    // The recurrence runs on the unscaled gradient.
    for (int j = 1; j <= 11; ++j) EXPECT_EQ(t.Direction[j], g[j]) << j;
  }
}

TEST_P(ScaledMethods, TheWeightsStayThoseOfTheFirstIteration) {
  auto p = MethodTask(GetParam());
  TaskState& t = *p.task;
  const NodeVector g1 = t.current.Gradient;
  RunTask(t, p.record);  // iteration 1
  ASSERT_EQ(t.IterationCount, 2);
  const NodeVector weights = t.DiagonalScale;
  for (int iteration = 2; iteration <= 6; ++iteration) {
    ASSERT_EQ(t.StopFlag, 0);
    const NodeVector g = t.current.Gradient;
    const NodeVector previousDirection = t.Direction;
    ASSERT_NE(g, g1);
    RunTask(t, p.record);
    EXPECT_EQ(t.DiagonalScale, weights) << iteration;
    if (GetParam() == 4) {
      for (int j = 1; j <= 11; ++j) EXPECT_EQ(t.Direction[j], weights[j] * g[j]) << iteration << " " << j;
    } else {
      // The scaled direction weights the unscaled conjugate direction.
      for (int j = 1; j <= 11; ++j) EXPECT_EQ(t.ScaledDirection[j], weights[j] * t.Direction[j]) << j;
      EXPECT_NE(t.Direction, previousDirection);
    }
  }
}

TEST_P(ScaledMethods, AGradientThatChangesSignOrSizeKeepsItsWeight) {
  auto p = MethodTask(GetParam());
  TaskState& t = *p.task;
  RunTask(t, p.record);  // iteration 1 fixes the weights
  ASSERT_EQ(t.IterationCount, 2);
  const NodeVector weights = t.DiagonalScale;
  t.current.Gradient[4] = -t.current.Gradient[4];
  t.current.Gradient[6] = 10 * t.current.Gradient[6];
  const NodeVector g = t.current.Gradient;
  RunMethodStep(t);
  EXPECT_EQ(t.DiagonalScale, weights);
  if (GetParam() == 4) {
    for (int j = 1; j <= 11; ++j) EXPECT_EQ(t.Direction[j], weights[j] * g[j]) << j;
  } else {
    for (int j = 1; j <= 11; ++j) EXPECT_EQ(t.ScaledDirection[j], weights[j] * t.Direction[j]) << j;
  }
}

TEST_P(ScaledMethods, AGradientComponentOfZeroTakesTheSmallestWeightAndStaysFinite) {
  auto p = MethodTask(GetParam());
  TaskState& t = *p.task;
  t.current.Gradient[5] = 0;
  Real largest = 0;
  for (int j = 1; j <= 11; ++j) largest = std::fmax(largest, std::fabs(t.current.Gradient[j]));
  RunTask(t, p.record);  // iteration 1 on the gradient with a zero component
  EXPECT_EQ(t.DiagonalScale[5], 0.0175L / largest);
  for (int j = 1; j <= 11; ++j) {
    EXPECT_TRUE(std::isfinite(t.DiagonalScale[j])) << j;
    EXPECT_LE(t.DiagonalScale[5], t.DiagonalScale[j]) << j;
    EXPECT_TRUE(std::isfinite(SearchedDirection(t)[j])) << j;
  }
  EXPECT_EQ(SearchedDirection(t)[5], 0);
  RunTask(t, p.record);  // iteration 2 on the true gradient: node 5 moves too
  EXPECT_EQ(t.StopFlag, 0);
  EXPECT_NE(SearchedDirection(t)[5], 0);
  for (int j = 0; j < kNodeCount; ++j) {
    EXPECT_TRUE(std::isfinite(SearchedDirection(t)[j])) << j;
    EXPECT_TRUE(std::isfinite(t.current.Roughness[j])) << j;
  }
  EXPECT_TRUE(std::isfinite(t.current.Functional));
}

INSTANTIATE_TEST_SUITE_P(Methods, ScaledMethods, ::testing::Values(4, 5),
                         [](const auto& info) { return "Method" + std::to_string(info.param); });

class ConjugateRuns : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ConjugateRuns, RestartsAtIterations1And20And40WithTheNumeratorStillFormed) {
  auto p = MethodTask(GetParam());
  TaskState& t = *p.task;
  for (int iteration = 1; iteration <= 41; ++iteration) {
    ASSERT_EQ(t.StopFlag, 0) << iteration;
    ASSERT_EQ(t.IterationCount, iteration);
    const NodeVector g = t.current.Gradient, previous = t.previous.Gradient, direction = t.Direction;
    const Real square = t.conjugate.PreviousGradientSquare;
    RunTask(t, p.record);
    const Real beta = t.conjugate.ConjugacyCoefficient;
    if (iteration == 1 || iteration % 20 == 0) {
      EXPECT_EQ(beta, 0) << iteration;
      for (int j = 1; j <= 11; ++j) EXPECT_EQ(t.Direction[j], g[j]) << iteration << " " << j;
    } else {
      EXPECT_EQ(beta, t.conjugate.ConjugacyNumerator / square) << iteration;
      EXPECT_NE(beta, 0) << iteration;
      for (int j = 1; j <= 11; ++j) EXPECT_EQ(t.Direction[j], beta * direction[j] + g[j]) << iteration << " " << j;
    }
    if (iteration > 1) {
      // Formed at the restarts too, from the gradient that the last commit
      // moved into the previous gradient.
      EXPECT_EQ(t.conjugate.ConjugacyNumerator, TrapezoidInnerDifference(g, g, previous)) << iteration;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ConjugateRuns, ::testing::Values(1, 5),
                         [](const auto& info) { return "Method" + std::to_string(info.param); });

}  // namespace
}  // namespace tarvesk
