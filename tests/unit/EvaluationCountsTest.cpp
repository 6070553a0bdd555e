// The task state's counts of flow solves and adjoint sweeps, which hosts
// read to learn what each call cost.

#include <gtest/gtest.h>

#include <memory>

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskRecordIO.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::MakeRecord;
using testing::PrepareTask;
using testing::TaskInputs;

TEST(EvaluationCounts, ASolveAddsOneSolveAndASweepOneSweep) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  // Preparing the task has already run solves and a sweep, so the counts are compared with this
  // snapshot and not with zero.
  const EvaluationCounts start = task.Evaluations;
  SolveFlow(task, task.current.Roughness);
  EXPECT_EQ(task.Evaluations.flowSolves, start.flowSolves + 1);
  EXPECT_EQ(task.Evaluations.adjointSweeps, start.adjointSweeps);
  NodeVector g;
  Real norm = 0;
  AdjointGradient(task, task.current.Roughness, g, norm);
  ASSERT_EQ(task.StopFlag, 0);
  EXPECT_EQ(task.Evaluations.flowSolves, start.flowSolves + 1);
  EXPECT_EQ(task.Evaluations.adjointSweeps, start.adjointSweeps + 1);
}

TEST(EvaluationCounts, AGradientCallWithTheStopFlagSetIsNoSweep) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  SolveFlow(task, task.current.Roughness);
  // Set after the solve, so the flow is ready for a sweep and the flag alone holds it back. The
  // call returns early and must leave both counts as they were.
  task.StopFlag = 1;
  const EvaluationCounts before = task.Evaluations;
  NodeVector g;
  Real norm = 0;
  AdjointGradient(task, task.current.Roughness, g, norm);
  EXPECT_EQ(task.Evaluations.flowSolves, before.flowSolves);
  EXPECT_EQ(task.Evaluations.adjointSweeps, before.adjointSweeps);
}

TEST(EvaluationCounts, AFailedSolveCountsAsASolve) {
  auto p = PrepareTask();
  TaskState& task = *p.task;
  const long long before = task.Evaluations.flowSolves;
  NodeVector tooRough;
  tooRough.fill(0.0824L);  // the flow fails: a negative depth
  // A failed solve returns 0, the same value as a perfect match with the reference, so the stop
  // flag is what tells the two apart. The work was done, hence the count still rises.
  EXPECT_EQ(SolveFlow(task, tooRough), 0);
  ASSERT_EQ(task.StopFlag, 1);
  EXPECT_EQ(task.Evaluations.flowSolves, before + 1);
}

// EvaluationsAtWrite holds the counts as they stood at the last write-back. Here nothing has run
// since then, so both pairs agree.
TEST(EvaluationCounts, TheSetUpSolvesTwiceAndSweepsOnceBeforeItsWriteBack) {
  auto p = PrepareTask();
  EXPECT_EQ(p.task->Evaluations.flowSolves, 2);  // the reference and the initial guess
  EXPECT_EQ(p.task->Evaluations.adjointSweeps, 1);
  EXPECT_EQ(p.task->EvaluationsAtWrite.flowSolves, 2);
  EXPECT_EQ(p.task->EvaluationsAtWrite.adjointSweeps, 1);
}

TEST(EvaluationCounts, RestartWithEveryTask) {
  auto task = std::make_unique<TaskState>();
  const TaskRecord start = MakeRecord(TaskInputs{});
  TaskRecord record = start;
  StartTask(*task, record);
  // The same record goes in again, so this call continues the task: it writes back the first
  // iteration and evaluates the second.
  StartTask(*task, record);
  const EvaluationCounts afterTwoCalls = task->Evaluations;
  // Every call writes back first, then evaluates the next iteration.
  EXPECT_GT(afterTwoCalls.flowSolves, task->EvaluationsAtWrite.flowSolves);
  // The set-up alone accounts for 2 solves, so a larger count shows that the first iteration's
  // solves are included in this write-back.
  EXPECT_GT(task->EvaluationsAtWrite.flowSolves, 2);
  // The set-up leaves 2 solves and 1 sweep, as the reference solve has no sweep. Iterations add
  // equally many of both, which keeps the difference at 1.
  EXPECT_EQ(afterTwoCalls.adjointSweeps, afterTwoCalls.flowSolves - 1);

  // A new task on the same state starts counting again from nothing.
  TaskRecord again = start;
  // An untouched copy of the starting record is what makes this a new task, although the state
  // still holds the old one. Its counts must match those of a fresh state.
  StartTask(*task, again);
  auto fresh = std::make_unique<TaskState>();
  TaskRecord first = start;
  StartTask(*fresh, first);
  EXPECT_EQ(task->Evaluations.flowSolves, fresh->Evaluations.flowSolves);
  EXPECT_EQ(task->Evaluations.adjointSweeps, fresh->Evaluations.adjointSweeps);
  EXPECT_EQ(task->EvaluationsAtWrite.flowSolves, 2);
  // One iteration evaluated against two: counts carried over from the old task would make this
  // larger instead.
  EXPECT_LT(task->Evaluations.flowSolves, afterTwoCalls.flowSolves);
}

}  // namespace
}  // namespace tarvesk
