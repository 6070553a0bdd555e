/*
 * Checks the flow solve, the interpolation between nodes and the text reported for a failed depth.
 * The solve tests prepare a task of their own, pass a roughness vector to SolveFlow and get the
 * misfit back, while depths, level times, stop flag and message are read from the task. A solve
 * writes into that shared state, so values needed for comparison are copied before the next one.
 * The message tests depend on the numeric locale of the process, which one test changes and then
 * has to restore.
 */
#include "Units2/flow/FlowSolver.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "Units2/flow/DepthMessage.h"
#include "Units2/flow/Hydraulics.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::PrepareTask;

TEST(SolveFlow, TheReferenceRoughnessReproducesTheObservationsExactly) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  EXPECT_EQ(SolveFlow(task, task.ReferenceRoughness), 0);
  // A failed solve returns 0 as well, so only the flag tells a perfect fit from a failure.
  EXPECT_EQ(task.StopFlag, 0);
  // The initial guess misfits, and only through levels 1..21.
  const Real J = SolveFlow(task, task.current.Roughness);
  EXPECT_GT(J, 0);
  EXPECT_EQ(task.flow.Depth[0][0], task.flow.ObservedDepthUpstream[0]);
  EXPECT_EQ(task.flow.Depth[12][0], task.flow.ObservedDepthDownstream[0]);
}

TEST(SolveFlow, LeavesTheBoundaryDischargeAndLevelZeroAlone) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  // Copied first because the solve writes its depths into the same array.
  Real depth0[kNodeCount];
  for (int j = 0; j < kNodeCount; ++j) depth0[j] = task.flow.Depth[j][0];
  SolveFlow(task, task.current.Roughness);
  for (int k = 0; k < kLevelCount; ++k) {
    EXPECT_EQ(task.flow.Discharge[0][k], 107);
    EXPECT_EQ(task.flow.Discharge[12][k], 107);
  }
  for (int j = 0; j < kNodeCount; ++j) EXPECT_EQ(task.flow.Depth[j][0], depth0[j]);
  // Exact equality holds only if the times are accumulated step by step; k * TimeStep could round
  // differently.
  for (int k = 0; k < kLastLevel; ++k)
    EXPECT_EQ(task.flow.LevelTime[k + 1], task.flow.LevelTime[k] + task.flow.TimeStep);
}

// The misfit by construction: observations equal to the depths that the
// roughness gives, except for an error of exactly 1/2 at chosen levels.
// Then J is known: each error squared, 1/4, weighed by the level's share of
// the time, dt / 2 at the first and last level and dt at the others; zero
// errors add nothing, and the two ends add up.
TEST(SolveFlow, MisfitWeighsEachSquaredEndErrorByItsLevelsShareOfTheTime) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  SolveFlow(task, task.current.Roughness);
  FlowState& f = task.flow;
  LevelArray upstream, downstream;
  for (int k = 0; k < kLevelCount; ++k) {
    upstream[k] = f.Depth[0][k];
    downstream[k] = f.Depth[kLastNode][k];
  }
  const Real dt = f.TimeStep;
  auto share = [&](int k) { return (k == 0 || k == kLastLevel) ? dt / 2 : dt; };
  // A level of -1 leaves that end without an error. Both observation arrays are reset on every
  // call, so an error set by an earlier call cannot add to this one.
  auto misfitWith = [&](int upLevel, int downLevel) {
    f.ObservedDepthUpstream = upstream;
    f.ObservedDepthDownstream = downstream;
    if (upLevel >= 0) f.ObservedDepthUpstream[upLevel] = upstream[upLevel] - 0.5L;
    if (downLevel >= 0) f.ObservedDepthDownstream[downLevel] = downstream[downLevel] - 0.5L;
    const Real J = SolveFlow(task, task.current.Roughness);
    EXPECT_EQ(task.StopFlag, 0);
    return J;
  };

  // Exactly 0 also requires that repeating the solve with the same roughness gives the same depths
  // to the bit.
  EXPECT_EQ(misfitWith(-1, -1), 0);
  for (int k = 0; k < kLevelCount; ++k) {
    SCOPED_TRACE(k);
    const Real expected = 0.25L * share(k);
    // Dividing by the expected value makes the tolerance relative. For k = 0 the expected misfit
    // is dt / 8, for k = 3 it is dt / 4.
    EXPECT_NEAR(static_cast<double>(misfitWith(k, -1) / expected), 1, 1e-15);
    EXPECT_NEAR(static_cast<double>(misfitWith(-1, k) / expected), 1, 1e-15);
  }
  // Errors at both ends at once: dt / 4 from upstream level 3 plus dt / 8 from the last downstream
  // level, 0.375 dt in all.
  EXPECT_NEAR(static_cast<double>(misfitWith(3, kLastLevel) / (0.25L * (dt + dt / 2))), 1, 1e-15);
}

TEST(InterpolateAtFoot, ParabolaThroughThreeNodesInsideAndBeyond) {
  FlowState flow;
  NodeVector n{};
  const Real dx = 1666.66667L;
  for (int c : {1, 6, 11}) {
    // With s = (x - x0) / dx, the values 1, 2, 4 lie on 1 + s/2 + s²/2. At s = 1/2 this gives 1 +
    // 1/4 + 1/8 = 11/8, and at s = 3, one node past the stencil, 1 + 3/2 + 9/2 = 7.
    n[c - 1] = 1, n[c] = 2, n[c + 1] = 4;
    flow.Depth[c - 1][3] = 1, flow.Depth[c][3] = 2, flow.Depth[c + 1][3] = 4;
    const Real x0 = (c - 1) * dx;
    const FootValues half = InterpolateAtFoot(flow, c, 3, n, x0 + dx / 2);
    EXPECT_NEAR(static_cast<double>(half.roughness), 11.0 / 8.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(half.depth), 11.0 / 8.0, 1e-15);
    const FootValues beyond = InterpolateAtFoot(flow, c, 3, n, x0 + 3 * dx);
    EXPECT_NEAR(static_cast<double>(beyond.roughness), 7.0, 1e-14);
    n.fill(0);
  }
}

TEST(InterpolateAtFoot, EndNodesShareTheStencilOfTheirNeighbours) {
  auto p = PrepareTask();
  const FlowState& f = p.task->flow;
  NodeVector n;
  for (int j = 0; j < kNodeCount; ++j) n[j] = 0.02L + 0.0001L * j * j;
  // One foot outside the reach, one in the first cell and one in the second; 20000 - x mirrors
  // them to the downstream end.
  for (Real x : {-300.0L, 100.0L, 2500.0L}) {
    const FootValues a = InterpolateAtFoot(f, 0, 2, n, x);
    const FootValues b = InterpolateAtFoot(f, 1, 2, n, x);
    EXPECT_EQ(a.roughness, b.roughness);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.discharge, b.discharge);
    const FootValues c = InterpolateAtFoot(f, 12, 2, n, 20000 - x);
    const FootValues d = InterpolateAtFoot(f, 11, 2, n, 20000 - x);
    EXPECT_EQ(c.depth, d.depth);
  }
  NodeVector uniform;
  uniform.fill(0.03L);
  // The weights of the three nodes must add up to 1 for a constant to be kept. Doubles near 0.03
  // are about 3.5e-18 apart, so the bound allows two spacings at most.
  EXPECT_NEAR(static_cast<double>(InterpolateAtFoot(f, 5, 2, uniform, 9876.5L).roughness), 0.03, 1e-17);
}

struct PositionCase {
  int node;
  const char* text;
};

class NegativeDepthMessageByNode : public ::testing::TestWithParam<PositionCase> {};

TEST_P(NegativeDepthMessageByNode, NamesThePositionInKilometres) {
  const PositionCase c = GetParam();
  EXPECT_EQ(NegativeDepthMessage(c.node), std::string("Error! The depth of water is negative at x=") + c.text + " km.");
}

INSTANTIATE_TEST_SUITE_P(Nodes, NegativeDepthMessageByNode,
                         ::testing::Values(PositionCase{0, "0"}, PositionCase{1, "1.667"}, PositionCase{2, "3.333"},
                                           PositionCase{3, "5"}, PositionCase{6, "10"}, PositionCase{9, "15"},
                                           PositionCase{11, "18.333"}, PositionCase{12, "20"}));

TEST(FormatThreeDecimals, RoundsAndDropsTrailingZeros) {
  EXPECT_EQ(FormatThreeDecimals(1.66666667L, ","), "1,667");
  EXPECT_EQ(FormatThreeDecimals(0.25L, "."), ".25");
  EXPECT_EQ(FormatThreeDecimals(0.0004L, "."), "");
  EXPECT_EQ(FormatThreeDecimals(0.0005L, "."), ".001");
  EXPECT_EQ(FormatThreeDecimals(12.5L, "."), "12.5");
  EXPECT_EQ(FormatThreeDecimals(2.0999999L, "."), "2.1");
  // Zero gives an empty text, just as 0.0004 does, yet the message for node 0 has to read "0".
  EXPECT_EQ(FormatThreeDecimals(0, "."), "");
}

// A comma locale built for the test with localedef, when the machine can.
bool UseCommaLocale() {
  const std::string dir = ::testing::TempDir() + "tarvesk-locales";
  const std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                              "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // The C library searches LOCPATH for locales, so it must be set before setlocale is called.
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(NegativeDepthMessage, UsesTheDecimalSeparatorOfTheCurrentLocale) {
  ASSERT_TRUE(UseCommaLocale()) << "localedef could not build de_DE.UTF-8";
  EXPECT_EQ(NegativeDepthMessage(1), "Error! The depth of water is negative at x=1,667 km.");
  // The locale belongs to the whole process, and the other message tests expect a point. The
  // second check also shows that the separator is looked up anew for each message.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(NegativeDepthMessage(1), "Error! The depth of water is negative at x=1.667 km.");
}

TEST(SolveFlow, ANegativeDepthStopsTheSolveWithItsMessage) {
  // Reaches far rougher than the inflow can pass run dry within the 21
  // steps: at the downstream end for 0.08, already at the upstream end
  // (position 0) for the upper bound 0.1.
  const std::pair<Real, const char*> cases[] = {
      {0.08L, "Error! The depth of water is negative at x=20 km."},
      {0.1L, "Error! The depth of water is negative at x=0 km."},
  };
  for (const auto& [roughness, message] : cases) {
    // A new task per case, so that the stop flag and message of the first failure cannot satisfy
    // the second.
    auto p = PrepareTask();
    TaskState& task = *p.task;
    // Shows that the failure replaces a message already present.
    task.Message.Set("an earlier message");
    NodeVector rough;
    rough.fill(roughness);
    EXPECT_EQ(SolveFlow(task, rough), 0);
    EXPECT_EQ(task.StopFlag, 1);
    EXPECT_EQ(task.Message.Text(), message);
  }
}

TEST(SolveFlow, ANonNumberDepthFailsTooAndTheDownstreamEndIsTestedFirst) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  NodeVector n;
  // Comparisons with NaN are false, so a plain test for depth < 0 would let it through. With NaN
  // at every node both ends are bad, and the 20 km in the message reveals which is tested first.
  n.fill(__builtin_nanl(""));
  EXPECT_EQ(SolveFlow(task, n), 0);
  EXPECT_EQ(task.StopFlag, 1);
  EXPECT_EQ(task.Message.Text(), "Error! The depth of water is negative at x=20 km.");
}

}  // namespace
}  // namespace tarvesk
