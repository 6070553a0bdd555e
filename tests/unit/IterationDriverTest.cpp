#include "Units2/interface/IterationDriver.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "Units2/flow/FlowSolver.h"
#include "Units2/kernels/GridKernels.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::MakeRecord;
using testing::PrepareTask;
using testing::TaskInputs;

// The rule needs just these four numbers, so the test sets them on a bare TaskState and runs no
// flow.
struct RuleCase {
  Real errorNorm, previousErrorNorm, functional, previousFunctional;
  bool stops;
};

class StoppingRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(StoppingRule, StopsOnlyWhenBothRelativeChangesAreBelowTheThreshold) {
  const RuleCase c = GetParam();
  TaskState task;
  task.ErrorNorm = c.errorNorm;
  task.PreviousErrorNorm = c.previousErrorNorm;
  task.current.Functional = c.functional;
  task.previous.Functional = c.previousFunctional;
  ApplyStoppingRule(task);
  EXPECT_EQ(task.StopFlag, c.stops ? 1 : 0);
}

// The sixth row separates two readings of a relative change: over the previous value it is
// 1.0000005e-6, over the new one about 0.9999995e-6, so with a threshold of 1e-6 only the second
// would stop. In the last row every comparison with NaN is false, and the task goes on.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoppingRule,
    ::testing::Values(
        RuleCase{0, 1, 5, 1, true},                      // the reference reached: the functional is not looked at
        RuleCase{1, 1 + 1e-7L, 2, 2 + 1e-7L, true},      // both unchanged
        RuleCase{1, 1 + 1e-7L, 2, 2.1L, false},          // the functional still moves
        RuleCase{1, 1.1L, 2, 2, false},                  // the error norm still moves
        RuleCase{1, 1 + 2e-6L, 2, 2 + 1e-7L, false},     // the error norm changes by 2e-6
        RuleCase{1 + 1.0000005e-6L, 1, 2, 2, false},     // relative to the previous value, not the new one
        RuleCase{1, 1, 0, 0, true},                      // a vanished functional that stays 0 has not changed
        RuleCase{1, 1, 1e-9L, 0, false},                 // a change away from 0 is infinite
        RuleCase{1, 1, std::numeric_limits<Real>::quiet_NaN(), 2, false}));

// Both values have halved, so the rule itself finds no reason to stop; it may set the flag but
// must not write a 0 over it.
TEST(StoppingRule, NeverClearsAFlagSetEarlierInThePass) {
  TaskState task;
  task.StopFlag = 1;
  task.ErrorNorm = 1, task.PreviousErrorNorm = 2, task.current.Functional = 1, task.previous.Functional = 2;
  ApplyStoppingRule(task);
  EXPECT_EQ(task.StopFlag, 1);
}

// A negative depth used directly as a size would turn into a huge unsigned number, so it is raised
// before the histories are sized.
TEST(FirstCallSetUp, RaisesAHistoryDepthBelowOneToOne) {
  for (std::int32_t depth : {0, -1, -5, std::numeric_limits<std::int32_t>::min()}) {
    TaskState task;
    TaskInputs in;
    in.history = depth;
    FirstCallSetUp(task, MakeRecord(in));
    EXPECT_EQ(task.HistoryDepth, 1);
    // One row more than the depth, because the correction pairs are stored from index 1.
    ASSERT_EQ(task.StepHistory.size(), 2u);
    EXPECT_EQ(task.StepHistory[1].size(), 23u);
    EXPECT_EQ(task.StopFlag, 0);
  }
}

TEST(FirstCallSetUp, AHistoryTooDeepToHoldStopsTheTaskWithAMessage) {
  TaskState task;
  TaskInputs in;
  // Adding one row to this depth would already overflow 32 bits, so the limit has to be checked
  // before the size is computed.
  in.history = std::numeric_limits<std::int32_t>::max();
  TaskRecord record = MakeRecord(in);
  FirstCallSetUp(task, record);
  EXPECT_EQ(task.StopFlag, 1);
  EXPECT_EQ(task.Message.Text(),
            "Error! The history depth is too large: at most 65536 correction pairs can be stored.");
  // The refusal comes before anything is allocated.
  EXPECT_TRUE(task.StepHistory.empty());
  RunTask(task, record);  // runs the iteration-0 set-up, then reports
  EXPECT_EQ(record.IterationCount, 1);
  EXPECT_EQ(record.StopFlag, 1);
}

// Set-up runs again on the same state for a new task, and old rows survive it. Depth 3 gives 4
// rows, depth 6 keeps them and adds zeroed ones, and depth 2 cuts back to 3 rows with row 2
// intact. Code that reads the histories must not take them to be zero at the start of a task.
TEST(FirstCallSetUp, ResizingTheHistoriesKeepsTheirElements) {
  TaskState task;
  TaskInputs in;
  in.history = 3;
  FirstCallSetUp(task, MakeRecord(in));
  task.StepHistory[2][5] = 1.5L;
  task.GradientChangeHistory[3][12] = -2.5L;
  in.history = 6;
  FirstCallSetUp(task, MakeRecord(in));
  ASSERT_EQ(task.StepHistory.size(), 7u);
  EXPECT_EQ(task.StepHistory[2][5], 1.5L);
  EXPECT_EQ(task.GradientChangeHistory[3][12], -2.5L);
  EXPECT_EQ(task.StepHistory[6][5], 0);
  in.history = 2;
  FirstCallSetUp(task, MakeRecord(in));
  EXPECT_EQ(task.StepHistory.size(), 3u);
  EXPECT_EQ(task.StepHistory[2][5], 1.5L);
}

TEST(FirstCallSetUp, MachineEpsilonIsTwoToTheMinus63) {
  TaskState task;
  FirstCallSetUp(task, MakeRecord(TaskInputs{}));
  // The spacing above 1 of a long double with a 64-bit significand; a Real of another width would
  // fail here.
  EXPECT_EQ(task.MachineEpsilon, std::ldexp(1.0L, -63));
}

TEST(IterationZeroSetUp, EvaluatesTheReferenceAndTheInitialGuess) {
  auto p = PrepareTask();
  const TaskState& task = *p.task;
  EXPECT_EQ(task.IterationCount, 1);
  for (int j = 0; j < kNodeCount; ++j) {
    EXPECT_EQ(task.current.Roughness[j], 0.035L);
    EXPECT_EQ(task.StepStart[j], 0.035L);
  }
  EXPECT_EQ(task.StepLimit, TrapezoidNorm(task.current.Roughness) / 2);
  // Half of 0.035 * sqrt(10 * 1666.66667) = 4.52.
  EXPECT_NEAR(static_cast<double>(task.StepLimit), 2.26, 0.005);
  // A hundredth of the step limit.
  EXPECT_NEAR(static_cast<double>(task.ProbeLength), 0.0226, 0.00005);
  // Half of the plain interior norm, 0.035 * sqrt(11) = 0.116, without the node spacing.
  EXPECT_NEAR(static_cast<double>(task.EuclideanStepLimit), 0.0580, 0.00005);
  // There is no earlier iterate yet, so the previous values start as copies of the current ones.
  EXPECT_EQ(task.current.Functional, task.previous.Functional);
  EXPECT_GT(task.current.Functional, 0);
  EXPECT_EQ(task.previous.Gradient, task.current.Gradient);
  EXPECT_EQ(task.ErrorNorm, TrapezoidDifferenceNorm(task.current.Roughness, task.ReferenceRoughness, -1));
  EXPECT_EQ(p.record.IterationCount, 0);  // written back before the count goes up
}

TEST(RunTask, AFlowFailureInTheReEvaluationIsReportedInTheSameCallWithTheCountUnchanged) {
  TaskInputs in;
  in.method = 7;  // no step: the driver re-evaluates the roughness itself
  auto p = PrepareTask(in);
  TaskState& task = *p.task;
  WriteTaskRecord(task, p.record);
  task.current.Roughness.fill(0.1L);  // an iterate whose flow runs dry at the upstream end
  RunTask(task, p.record);
  EXPECT_EQ(p.record.IterationCount, 1);
  EXPECT_EQ(p.record.StopFlag, 1);
  EXPECT_EQ(task.IterationCount, 1);
  EXPECT_EQ(task.Message.Text(), "Error! The depth of water is negative at x=0 km.");
}

// Curves whose reference flow fails and whose initial guess, solved on the
// depths the failed solve left, fails too for a reason of its own: the
// record shows the reference's failure, the one that stopped the task, as
// a solve of the reference alone words it.
struct FirstFailureCase {
  std::array<double, 7> curve;
  const char* message;
};

class FirstFailure : public ::testing::TestWithParam<FirstFailureCase> {};

TEST_P(FirstFailure, TheFirstCallShowsTheReferencesOwnFailure) {
  const FirstFailureCase c = GetParam();
  TaskInputs in;
  in.curve = c.curve;
  TaskState task;
  TaskRecord record = MakeRecord(in);
  StartTask(task, record);
  ASSERT_EQ(record.StopFlag, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(record.Message))), c.message);

  // The reference's solve alone, on a task set up from the same record.
  TaskState alone;
  TaskRecord again = MakeRecord(in);
  FirstCallSetUp(alone, again);
  SolveFlow(alone, alone.current.Roughness);
  EXPECT_EQ(alone.Message.Text(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, FirstFailure,
    ::testing::Values(
        // the guess would name 18.333 km
        FirstFailureCase{{-24, 266, 52, 307, -66, 603, 743}, "Error! The depth of water is negative at x=20 km."},
        // the guess would name node 0
        FirstFailureCase{{525, 557, 669, 678, 191, 599, 559}, "Error! The depth of water is negative at x=1.667 km."},
        // the guess's misfit would not be a finite number
        FirstFailureCase{{-89, 508, 697, -57, 543, 317, 553}, "Error! The depth of water is negative at x=0 km."}));

// The history that cannot be had stops the task before any solve: a reference
// whose flow fails as well does not replace that message.
TEST(StartTask, AHistoryFailureIsNotReplacedByAFailingReference) {
  TaskInputs in;
  in.history = 70000;
  in.curve.fill(600);
  TaskState task;
  TaskRecord record = MakeRecord(in);
  StartTask(task, record);
  ASSERT_EQ(record.StopFlag, 1);
  EXPECT_EQ(task.Message.Text().rfind("Error! The history depth is too large", 0), 0u) << task.Message.Text();
}

TEST(StartTask, AContinuingCallWithNoTaskReportsAStoppedRecord) {
  TaskState task;
  TaskRecord record = MakeRecord(TaskInputs{});
  // The host claims to be in the middle of a task that this state has never started.
  record.IterationCount = 5;
  StartTask(task, record);
  EXPECT_EQ(record.StopFlag, 1);
  // The count comes back as 0, the value that lets the host start a task with the same record.
  EXPECT_EQ(record.IterationCount, 0);
  EXPECT_EQ(task.Message.Text(), "Error! No task has been started: pass an iteration count of 0 to start one.");
  // ExitTask before any task changes nothing; a record with count 0 then starts normally.
  ExitCurrentTask(task);
  EXPECT_EQ(task.IterationCount, 0);
  record.IterationCount = 0;
  StartTask(task, record);
  EXPECT_EQ(record.IterationCount, 1);
  // The stop from the refused call must not carry over into the new task.
  EXPECT_EQ(record.StopFlag, 0);
}

TEST(RunTask, AMethodCodeOutsideZeroToSixStopsInItsFirstIterationWithAMessage) {
  for (std::int32_t code : {7, -1, 100, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(code);
    TaskState task;
    TaskRecord record = MakeRecord(TaskInputs{.method = code});
    StartTask(task, record);
    EXPECT_EQ(record.IterationCount, 1);
    // The first call hands back the state of iteration 0, so neither the stop nor the message is
    // visible to the host yet.
    EXPECT_EQ(record.StopFlag, 0);
    EXPECT_EQ(record.Message, 0u);
    StartTask(task, record);  // the stop reaches the record where it always did
    EXPECT_EQ(record.IterationCount, 2);
    EXPECT_EQ(record.StopFlag, 1);
    EXPECT_EQ(task.Message.Text(),
              "Error! The method code " + std::to_string(code) + " is not valid: the valid codes are 0 to 6.");
  }
  // A valid code never gets the message.
  TaskState task;
  TaskRecord record = MakeRecord(TaskInputs{.method = 6});
  // Code 6 is the highest valid one, and three calls go past the second, where the invalid codes
  // stopped.
  for (int call = 0; call < 3; ++call) StartTask(task, record);
  EXPECT_EQ(task.Message.Text(), "");
}

}  // namespace
}  // namespace tarvesk
