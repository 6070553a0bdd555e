#include "Units2/flow/FlowSensitivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Units2/flow/DepthMessage.h"
#include "Units2/flow/DualNumber.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/flow/GenericFlowSolver.h"
#include "Units2/flow/Hydraulics.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::PrepareTask;

// Each derivative rule against the derivative known in closed form, at a
// point where the tangent of the variable is 1.
TEST(DualNumber, DerivativeRulesOfTheUnitsFunctions) {
  using D = Dual<1>;
  const Real x0 = 2.75L;
  const D x = D::Variable(x0, 0);
  struct Case {
    const char* name;
    D value;
    Real expected;
    Real derivative;
  };
  const Case cases[] = {
      {"sqrt", ExtendedSqrt(x), ExtendedSqrt(x0), 0.5L / ExtendedSqrt(x0)},
      {"ln", ExtendedLn(x), ExtendedLn(x0), 1 / x0},
      {"exp", ExtendedExp(x), ExtendedExp(x0), ExtendedExp(x0)},
      {"power 4/3", generic::PowerAbs(x, channel::kFourThirds), PowerAbs(x0, channel::kFourThirds),
       channel::kFourThirds * PowerAbs(x0, 1.0L / 3.0L)},
      {"power of -x", generic::PowerAbs(-x, 2), PowerAbs(-x0, 2), 2 * x0},
      {"quotient", (x * x + 1) / (x - 1), (x0 * x0 + 1) / (x0 - 1),
       ((2 * x0) * (x0 - 1) - (x0 * x0 + 1)) / ((x0 - 1) * (x0 - 1))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.value, c.expected) << c.name;
    EXPECT_NEAR(static_cast<double>(c.value.tangent[0]), static_cast<double>(c.derivative),
                1e-17 * std::fabs(static_cast<double>(c.derivative)) + 1e-300)
        << c.name;
  }
}

// The dual solve computes the depths of SolveFlow to the bit.
TEST(FlowSensitivity, DepthsAreThoseOfTheSolveToTheBit) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  auto s = std::make_unique<DepthSensitivity>();
  ASSERT_EQ(SolveFlowSensitivity(task.flow, task.current.Roughness, *s), generic::kNoFailedNode);
  SolveFlow(task, task.current.Roughness);
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) ASSERT_EQ(s->depth[j][k], task.flow.Depth[j][k]) << j << " " << k;
  }
  for (int k = 0; k < kLevelCount; ++k) EXPECT_EQ(s->levelTime[k], task.flow.LevelTime[k]);
}

// Every derivative against central differences of the solve in extended
// reals (steps of 1e-7 relative: truncation about 1e-14, rounding about
// 1e-12 of the depth change). Level 0 does not depend on the roughness.
TEST(FlowSensitivity, DerivativesAgreeWithCentralDifferencesOfTheSolve) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  const NodeVector n = task.current.Roughness;
  auto s = std::make_unique<DepthSensitivity>();
  ASSERT_EQ(SolveFlowSensitivity(task.flow, n, *s), generic::kNoFailedNode);
  Real largest = 0;
  for (int i = 0; i < kNodeCount; ++i) {
    const Real h = 1e-7L * n[i];
    NodeVector plus = n, minus = n;
    plus[i] += h;
    minus[i] -= h;
    GridArray up, down;
    SolveFlow(task, plus);
    std::copy(&task.flow.Depth[0][0], &task.flow.Depth[0][0] + kNodeCount * kLevelCount, &up[0][0]);
    SolveFlow(task, minus);
    std::copy(&task.flow.Depth[0][0], &task.flow.Depth[0][0] + kNodeCount * kLevelCount, &down[0][0]);
    for (int j = 0; j < kNodeCount; ++j) {
      EXPECT_EQ(s->derivative[j][0][i], 0);
      for (int k = 1; k < kLevelCount; ++k) {
        const Real central = (up[j][k] - down[j][k]) / (plus[i] - minus[i]);
        const Real exact = s->derivative[j][k][i];
        EXPECT_NEAR(static_cast<double>(exact), static_cast<double>(central), 1e-6 + 1e-7 * std::fabs(double(central)))
            << "node " << j << " level " << k << " roughness " << i;
        largest = std::max(largest, std::fabs(exact));
      }
    }
  }
  EXPECT_GT(largest, 1);  // the depths do respond to the roughness
}

// A depth that fails stops the dual solve at the same node as SolveFlow.
TEST(FlowSensitivity, AFailingDepthNamesTheNodeOfTheSolve) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  NodeVector n;
  n.fill(1.0L);  // far too rough: the flow piles up and a depth fails
  auto s = std::make_unique<DepthSensitivity>();
  const int failed = SolveFlowSensitivity(task.flow, n, *s);
  SolveFlow(task, n);
  ASSERT_EQ(task.StopFlag, 1);
  ASSERT_NE(failed, generic::kNoFailedNode);
  EXPECT_EQ(task.Message.Text(), NegativeDepthMessage(failed));
}

}  // namespace
}  // namespace tarvesk
