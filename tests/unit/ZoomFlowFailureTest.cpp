// A flow failure inside the zoom phase of either line search: the phase
// ends and the commit takes the working values as they stand, the failed
// trial point with the functional and gradient of the last trial made the
// high end.

#include <gtest/gtest.h>

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/LineSearch.h"
#include "Units2/methods/StepBound.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::PrepareTask;

// From a roughness of 0.2 the first trial at alpha0 = 0.01 along d = 20
// lands on 0 (projected): a smooth reach whose flow solves. With the
// functional at x set to 0 that trial cannot decrease it, so the zoom
// starts; its first proposal lies near alpha0 / 2, where the roughness is
// 0.1 and the flow runs dry at the upstream end.
struct ZoomCase {
  std::unique_ptr<TaskState> task;
  NodeVector d;
  Real alpha0 = 0.01L;
};

ZoomCase MakeCase() {
  ZoomCase c;
  c.task = std::move(PrepareTask().task);
  TaskState& t = *c.task;
  t.current.Roughness.fill(0.2L);
  c.d.fill(20);
  t.current.Gradient = c.d;  // a descent direction for both slopes
  t.current.Gradient[0] = t.current.Gradient[12] = 0;
  for (int i = 0; i < kNodeCount; ++i) t.ScaledGradient[i] = 1666.66667L * t.current.Gradient[i];
  t.current.Functional = 0;
  t.previous.Functional = -1;
  t.current.GradientNorm = 42;
  t.previous.GradientNorm = -42;
  t.previous.Gradient.fill(-7);
  t.PreviousScaledGradient.fill(-9);
  t.Message.Set("");
  return c;
}

// The first trial, evaluated independently: point, functional, gradient, norm.
struct Trial {
  NodeVector point, gradient;
  Real functional, norm;
};

Trial FirstTrial(TaskState& t, const ZoomCase& c) {
  Trial trial;
  for (int i = 0; i < kNodeCount; ++i) trial.point[i] = t.current.Roughness[i] - c.alpha0 * c.d[i];
  ProjectRoughness(trial.point);
  trial.functional = SolveFlow(t, trial.point);
  EXPECT_EQ(t.StopFlag, 0) << "the first trial must solve";
  AdjointGradient(t, trial.point, trial.gradient, trial.norm);
  return trial;
}

TEST(ZoomFlowFailure, WolfeSearchCommitsTheFailedPointWithTheLastHighEnd) {
  ZoomCase c = MakeCase();
  TaskState& t = *c.task;
  const NodeVector x = t.current.Roughness, g = t.current.Gradient;
  const Trial first = FirstTrial(t, c);
  ASSERT_GT(first.functional, 0);  // so a commit shows, and no decrease: the zoom starts
  const Real slope0 = -TrapezoidInner(g, c.d);
  const Real proposal = InterpolateStep(0, c.alpha0, slope0, 0, first.functional);
  NodeVector failed = first.point;
  for (int i = 1; i <= 11; ++i) failed[i] = x[i] - proposal * c.d[i];
  ProjectRoughness(failed);

  WolfeLineSearch(t, c.d, c.alpha0);

  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_EQ(t.Message.Text(), "Error! The depth of water is negative at x=0 km.");
  EXPECT_EQ(t.current.Functional, first.functional);  // the high end's functional, not the failed trial's
  EXPECT_EQ(t.previous.Functional, 0);
  EXPECT_EQ(t.current.GradientNorm, first.norm);
  EXPECT_EQ(t.previous.GradientNorm, 42);
  for (int i = 1; i <= 11; ++i) {
    EXPECT_EQ(t.current.Roughness[i], failed[i]) << i;
    EXPECT_EQ(t.current.Gradient[i], first.gradient[i]) << i;
    EXPECT_EQ(t.previous.Gradient[i], g[i]) << i;
  }
  // Nodes 0 and 12 are not committed by this search; previous is the whole
  // iterate it started from.
  EXPECT_EQ(t.current.Roughness[0], 0.2L);
  EXPECT_EQ(t.current.Roughness[12], 0.2L);
  EXPECT_EQ(t.previous.Gradient, g);
  EXPECT_EQ(t.previous.Roughness, x);
}

TEST(ZoomFlowFailure, ScaledSearchCommitsTheFailedPointWithTheLastHighEnd) {
  ZoomCase c = MakeCase();
  TaskState& t = *c.task;
  const NodeVector x = t.current.Roughness, g = t.current.Gradient, scaled = t.ScaledGradient;
  const Trial first = FirstTrial(t, c);
  ASSERT_GT(first.functional, 0);
  const Real slope0 = -InteriorDot(scaled, c.d);
  const Real proposal = InterpolateStep(0, c.alpha0, slope0, 0, first.functional);
  NodeVector failed;
  for (int i = 0; i < kNodeCount; ++i) failed[i] = x[i] - proposal * c.d[i];
  ProjectRoughness(failed);

  ScaledLineSearch(t, c.d, c.alpha0);

  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_EQ(t.Message.Text(), "Error! The depth of water is negative at x=0 km.");
  EXPECT_EQ(t.current.Functional, first.functional);
  EXPECT_EQ(t.previous.Functional, 0);
  EXPECT_EQ(t.current.GradientNorm, 42);  // this search leaves the norm alone
  EXPECT_EQ(t.previous.GradientNorm, 42);
  EXPECT_EQ(t.previous.Roughness, x);
  EXPECT_EQ(t.PreviousScaledGradient, scaled);
  for (int i = 0; i < kNodeCount; ++i) {
    EXPECT_EQ(t.current.Roughness[i], failed[i]) << i;  // all 13 nodes
    EXPECT_EQ(t.current.Gradient[i], first.gradient[i]) << i;
    EXPECT_EQ(t.previous.Gradient[i], g[i]) << i;
  }
}

}  // namespace
}  // namespace tarvesk
