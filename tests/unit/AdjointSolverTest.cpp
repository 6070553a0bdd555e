#include "Units2/flow/AdjointSolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Units2/flow/FlowSolver.h"
#include "Units2/kernels/GridKernels.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::PrepareTask;

TEST(AdjointGradient, VanishesExactlyAtTheReferenceAndStopsTheTask) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  ASSERT_EQ(SolveFlow(task, task.ReferenceRoughness), 0);
  NodeVector g;
  g.fill(1);
  Real norm = 1;
  AdjointGradient(task, task.ReferenceRoughness, g, norm);
  for (int j = 0; j < kNodeCount; ++j) EXPECT_EQ(g[j], 0) << j;
  EXPECT_EQ(norm, 0);
  EXPECT_EQ(task.StopFlag, 1);
  EXPECT_EQ(task.Message.Text(), "");  // no message of its own
}

TEST(AdjointGradient, EndsWithZeroEndNodesAndTheTrapezoidNormAndLeavesTheTimeStep) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  const Real dt = task.flow.TimeStep;
  SolveFlow(task, task.current.Roughness);
  NodeVector g;
  Real norm = 0;
  AdjointGradient(task, task.current.Roughness, g, norm);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[12], 0);
  EXPECT_EQ(norm, TrapezoidNorm(g));
  EXPECT_GT(norm, 0);
  EXPECT_EQ(task.flow.TimeStep, dt);
  EXPECT_EQ(task.flow.TimeStep, std::fabs(task.flow.LevelTime[0] - task.flow.LevelTime[1]));
  EXPECT_EQ(task.StopFlag, 0);
}

TEST(AdjointGradient, DoesNothingWhileTheStopFlagIsSet) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  SolveFlow(task, task.current.Roughness);
  task.StopFlag = 1;
  NodeVector g;
  g.fill(7);
  Real norm = 3;
  const NodeVector adjointP = task.flow.AdjointP;
  task.flow.TimeStep = 42;
  AdjointGradient(task, task.current.Roughness, g, norm);
  for (int j = 0; j < kNodeCount; ++j) EXPECT_EQ(g[j], 7);
  EXPECT_EQ(norm, 3);
  EXPECT_EQ(task.flow.TimeStep, 42);
  EXPECT_EQ(task.flow.AdjointP, adjointP);
}

// The sweep interpolates in the level parabolas that the solve formed; the
// gradient is the same to the bit as with every parabola formed anew, and a
// solve that fails leaves none to take.
TEST(AdjointGradient, TakesTheSolvesLevelParabolasToTheBit) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  SolveFlow(task, task.current.Roughness);
  ASSERT_TRUE(task.flow.SolvedParabolasValid);
  NodeVector reused, formed;
  Real reusedNorm = 0, formedNorm = 0;
  AdjointGradient(task, task.current.Roughness, reused, reusedNorm);
  task.flow.SolvedParabolasValid = false;
  AdjointGradient(task, task.current.Roughness, formed, formedNorm);
  for (int j = 0; j < kNodeCount; ++j) EXPECT_EQ(std::memcmp(&reused[j], &formed[j], 10), 0) << j;
  EXPECT_EQ(std::memcmp(&reusedNorm, &formedNorm, 10), 0);

  NodeVector dry;
  dry.fill(0.1L);  // the reach runs dry
  SolveFlow(task, dry);
  ASSERT_EQ(task.StopFlag, 1);
  EXPECT_FALSE(task.flow.SolvedParabolasValid);
}

TEST(AdjointSourceCoefficient, TakesTheLimitOfTheDischargeTermAtZeroDischarge) {
  const Real h = 4.5L;
  const Real expected = -0.0441702L;  // F = 0 at Q = 0: only the bed-slope term is left
  EXPECT_EQ(AdjointSourceCoefficient(0.035L, 0, h, 200), expected);
  EXPECT_EQ(AdjointSourceCoefficient(0.035L, -0.0L, h, -150), expected);
  // Close to zero discharge the coefficient tends to the same value.
  EXPECT_NEAR(static_cast<double>(AdjointSourceCoefficient(0.035L, 1e-12L, h, 200)), -0.0441702, 1e-9);
}

// The adjoint discretises the continuous adjoint: it is the gradient
// density of J along the reach, so dJ/dn_j ~ dx * g_j at an interior node.
// Measured on three roughness vectors (the initial guess, halfway to the
// reference, a sine profile) with central differences h = 1e-7:
// dJ/dn_j / (dx g_j) lies in 0.99 .. 1.21 (largest at node 1, whose
// neighbour node 0 is not perturbed), and the angle between the two
// vectors is 2.0 .. 3.4 degrees. The bounds below leave a margin over that
// and fail for a flipped sign or a gradient shifted by one node.
TEST(AdjointGradient, AgreesWithCentralDifferencesOfTheFunctional) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  const Real dx = 1666.66667L;
  NodeVector points[3];
  points[0] = task.current.Roughness;
  for (int j = 0; j < kNodeCount; ++j) {
    points[1][j] = (task.current.Roughness[j] + task.ReferenceRoughness[j]) / 2;
    points[2][j] = 0.03L + 0.002L * std::sin(static_cast<Real>(j));
  }
  for (const NodeVector& x : points) {
    SolveFlow(task, x);
    NodeVector g;
    Real norm = 0;
    AdjointGradient(task, x, g, norm);
    ASSERT_EQ(task.StopFlag, 0);
    Real dot = 0, fdSquare = 0, adjointSquare = 0;
    for (int j = 1; j <= 11; ++j) {
      const Real h = 1e-7L;
      NodeVector up = x, down = x;
      up[j] += h;
      down[j] -= h;
      const Real fd = (SolveFlow(task, up) - SolveFlow(task, down)) / (2 * h);
      const Real ratio = fd / (dx * g[j]);
      EXPECT_GT(ratio, 0.9L) << "node " << j;
      EXPECT_LT(ratio, 1.3L) << "node " << j;
      dot += fd * g[j];
      fdSquare += fd * fd;
      adjointSquare += g[j] * g[j];
    }
    const double angle = std::acos(static_cast<double>(dot / std::sqrt(fdSquare * adjointSquare))) * 180 / M_PI;
    EXPECT_LT(angle, 6.0);
  }
}

}  // namespace
}  // namespace tarvesk
