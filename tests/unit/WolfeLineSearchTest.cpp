#include "Units2/methods/LineSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/StepBound.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::PrepareTask;
using testing::PreparedTask;
using testing::TaskInputs;

// On the reference curve the gradient of the initial guess is positive at
// every interior node: along it the functional falls to a minimum near a
// step of 0.0013 and rises again (about 504 at 0.003 against 312 at 0).

// What a trial point evaluates to, measured on a task of its own.
struct Measured {
  NodeVector point;
  Real functional;
  NodeVector gradient;
  Real gradientNorm;
  bool stopped;
};

class MeasuringTask {
 public:
  MeasuringTask() : prepared_(PrepareTask()) {}
  // x - alpha d, projected, with its functional and gradient.
  Measured At(const NodeVector& x, const NodeVector& d, Real alpha) {
    NodeVector t;
    for (int i = 0; i < kNodeCount; ++i) t[i] = x[i] - alpha * d[i];
    return Of(t);
  }
  Measured Of(NodeVector t) {
    TaskState& e = *prepared_.task;
    ProjectRoughness(t);
    e.StopFlag = 0;
    Measured r{t, SolveFlow(e, t), {}, 0, false};
    AdjointGradient(e, t, r.gradient, r.gradientNorm);
    r.stopped = e.StopFlag != 0;
    return r;
  }

 private:
  PreparedTask prepared_;
};

Real Slope(const NodeVector& g, const NodeVector& d) { return -TrapezoidInner(g, d); }

// The driver's state that a search reads and commits.
struct Snapshot {
  Evaluation current, previous;
  explicit Snapshot(const TaskState& t) : current(t.current), previous(t.previous) {}
};

void ExpectSame(const Evaluation& a, const Evaluation& b) {
  EXPECT_EQ(a.Roughness, b.Roughness);
  EXPECT_EQ(a.Gradient, b.Gradient);
  EXPECT_EQ(a.GradientNorm, b.GradientNorm);
  EXPECT_EQ(a.Functional, b.Functional);
}

void ExpectUnchanged(const TaskState& t, const Snapshot& s) {
  ExpectSame(t.current, s.current);
  ExpectSame(t.previous, s.previous);
}

// The commit of a point with a trial's values: nodes 1..11 of the roughness
// and gradient, the functional and the norm; previous becomes the whole
// iterate the search started from.
void ExpectCommitted(const TaskState& t, const Snapshot& before, const NodeVector& point, const Measured& values) {
  for (int i = 1; i <= 11; ++i) {
    EXPECT_EQ(t.current.Roughness[i], point[i]) << i;
    EXPECT_EQ(t.current.Gradient[i], values.gradient[i]) << i;
  }
  EXPECT_EQ(t.current.Functional, values.functional);
  EXPECT_EQ(t.current.GradientNorm, values.gradientNorm);
  ExpectSame(t.previous, before.current);
  // The end nodes are not copied: the driver's projection sets them.
  EXPECT_EQ(t.current.Roughness[0], before.current.Roughness[0]);
  EXPECT_EQ(t.current.Roughness[12], before.current.Roughness[12]);
}

// A task as the driver hands it to a line search at the top of a pass.
PreparedTask SearchTask(Real curvature) {
  TaskInputs in;
  in.curvature = curvature;
  PreparedTask p = PrepareTask(in);
  p.task->StepLength = 1;
  p.task->LineSearchDone = 0;
  return p;
}

// ---------------------------------------------------------------------------

TEST(WolfeLineSearch, ANonDescentDirectionTakesNoStepAndCommitsNothing) {
  auto q = PrepareTask();
  NodeVector ascent, zero{};
  for (int i = 0; i < kNodeCount; ++i) ascent[i] = -q.task->current.Gradient[i];
  for (const NodeVector& d : {ascent, zero}) {  // slopes > 0 and exactly 0
    auto p = SearchTask(0.9L);
    TaskState& t = *p.task;
    const Snapshot before(t);
    WolfeLineSearch(t, d, 1e-4L);
    EXPECT_EQ(t.StepLength, 0);
    EXPECT_EQ(t.StopFlag, 0);
    EXPECT_TRUE(t.Message.Empty());
    ExpectUnchanged(t, before);
  }
}

TEST(WolfeLineSearch, AFlowFailureAtTheFirstTrialCommitsNothing) {
  auto p = SearchTask(0.9L);
  TaskState& t = *p.task;
  // A descent direction (node 11 outweighs the rest) whose first trial
  // holds nodes 1..10 at 0.1 and node 11 at 0: that reach runs dry.
  NodeVector d{};
  for (int i = 1; i <= 10; ++i) d[i] = -1;
  d[11] = 100;
  ASSERT_LT(Slope(t.current.Gradient, d), 0);
  const Snapshot before(t);
  WolfeLineSearch(t, d, 1);
  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_EQ(t.Message.Text().rfind("Error! The depth of water is negative at x=", 0), 0u) << t.Message.Text();
  EXPECT_EQ(t.StepLength, 1);
  ExpectUnchanged(t, before);
}

struct FirstTrialCase {
  const char* name;
  Real alpha0;
  bool curvatureHolds;  // else still descending more steeply than c2 allows
};

class FirstTrialAccepted : public ::testing::TestWithParam<FirstTrialCase> {};

TEST_P(FirstTrialAccepted, CommitsTheFirstTrialWithoutZooming) {
  const FirstTrialCase c = GetParam();
  const Real c2 = 0.9L;
  auto p = SearchTask(c2);
  TaskState& t = *p.task;
  const NodeVector d = t.current.Gradient;
  const Real slope0 = Slope(t.current.Gradient, d);
  MeasuringTask ev;
  const Measured first = ev.At(t.current.Roughness, d, c.alpha0);
  const Real slope = Slope(first.gradient, d);
  ASSERT_LE(first.functional, t.current.Functional + 0.0001L * c.alpha0 * slope0);
  ASSERT_LT(slope, 0);
  ASSERT_EQ(std::fabs(slope) <= -c2 * slope0, c.curvatureHolds);
  // The first trial moves node 0 onto node 1, which the commit must not copy.
  ASSERT_NE(first.point[0], t.current.Roughness[0]);

  const Snapshot before(t);
  WolfeLineSearch(t, d, c.alpha0);
  ExpectCommitted(t, before, first.point, first);
  EXPECT_EQ(t.StepLength, 1);
  EXPECT_EQ(t.StopFlag, 0);
  EXPECT_TRUE(t.Message.Empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstTrialAccepted,
                         ::testing::Values(FirstTrialCase{"CurvatureMet", 3e-4L, true},
                                           FirstTrialCase{"StillDescending", 1e-5L, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The gradient itself, or a fixed direction of mixed sizes
// 0.0175 x (1/2, 1, 3/2, 1/2, ...) along which the reach partly clamps to 0.
enum class Along { Gradient, Patterned };

NodeVector DirectionAlong(Along along, const NodeVector& g) {
  if (along == Along::Gradient) return g;
  NodeVector d{};
  for (int i = 1; i <= 11; ++i) d[i] = 0.0175L * (1 + 0.5L * ((i % 3) - 1));
  return d;
}

// The step alpha of a point of the line x - alpha d, read at a node that the
// projection left alone.
Real StepOf(const NodeVector& x, const NodeVector& d, const NodeVector& point) {
  for (int i = 1; i <= 11; ++i) {
    if (d[i] != 0 && point[i] > 0 && point[i] < 0.1L) return (x[i] - point[i]) / d[i];
  }
  ADD_FAILURE() << "every node clamped";
  return 0;
}

// How a zoom must end, checked by what its end satisfies rather than by a
// model of its bracket rules.
enum class ZoomEnd {
  Accepted,   // on a trial that meets both strong Wolfe conditions
  PassesLow,  // c2 < 0 never accepts: ten passes, the last a descending trial
  PassesHigh, // ten passes, the last made the high end
};

struct ZoomCase {
  const char* name;
  Along along;
  Real alpha0, c2;
  int trials;  // flow solves of the search: the first trial and the passes
  ZoomEnd end;
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.name; }

class ZoomPhase : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomPhase, EndsOnATrialOfTheLineWithItsOwnValuesAndCommitsIt) {
  const ZoomCase c = GetParam();
  auto p = SearchTask(c.c2);
  TaskState& t = *p.task;
  const NodeVector d = DirectionAlong(c.along, t.current.Gradient);
  const Real slope0 = Slope(t.current.Gradient, d);
  ASSERT_LT(slope0, 0);
  const SearchStart start{t.current.Roughness, t.current.Functional, slope0};

  TaskEvaluator evaluate(t);
  const SearchResult r = SearchLine(evaluate, start, d, c.alpha0, c.c2, TrapezoidSlope);

  EXPECT_EQ(r.end, SearchEnd::ZoomEnded);
  EXPECT_EQ(r.trials, c.trials);
  EXPECT_EQ(t.StopFlag, 0);
  // A point of the line strictly inside the first bracket (0, alpha0) ...
  const Real alpha = StepOf(start.x, d, r.trial.Roughness);
  EXPECT_GT(alpha, 0);
  EXPECT_LT(alpha, c.alpha0);
  for (int i = 1; i <= 11; ++i) {
    const Real expected = std::clamp(start.x[i] - alpha * d[i], Real(0), Real(0.1L));
    EXPECT_NEAR(static_cast<double>(r.trial.Roughness[i]), static_cast<double>(expected), 1e-15) << i;
  }
  // ... with its own functional and gradient, also when it ended the
  // bracket's low end.
  MeasuringTask ev;
  const Measured at = ev.Of(r.trial.Roughness);
  EXPECT_EQ(r.functional, at.functional);
  EXPECT_EQ(r.trial.Gradient, at.gradient);
  EXPECT_EQ(r.trial.GradientNorm, at.gradientNorm);
  const Real slope = Slope(at.gradient, d);
  const bool decrease = at.functional <= start.phi0 + 0.0001L * alpha * slope0;
  switch (c.end) {
    case ZoomEnd::Accepted:
      EXPECT_TRUE(decrease);
      EXPECT_LE(std::fabs(slope), -c.c2 * slope0);
      break;
    case ZoomEnd::PassesLow:
      EXPECT_TRUE(decrease);
      EXPECT_LT(slope, 0);
      break;
    case ZoomEnd::PassesHigh:
      break;
  }

  // WolfeLineSearch commits exactly that trial.
  auto twin = SearchTask(c.c2);
  const Snapshot before(*twin.task);
  WolfeLineSearch(*twin.task, d, c.alpha0);
  ExpectCommitted(*twin.task, before, at.point, at);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomPhase,
    ::testing::Values(
        // From an increase, the first interpolated step meets both conditions.
        ZoomCase{"AfterAnIncrease", Along::Gradient, 0.003L, 0.9L, 2, ZoomEnd::Accepted},
        // From a rising slope past the minimum: a new high end, a new low
        // end, then a trial accepted on the rising side.
        ZoomCase{"AfterARisingSlope", Along::Gradient, 0.002L, 0.1L, 4, ZoomEnd::Accepted},
        // A curvature constant below 0 can never be met: ten passes, the
        // last one a new high end...
        ZoomCase{"TenPassesEndingHigh", Along::Gradient, 0.003L, -1, 11, ZoomEnd::PassesHigh},
        // ... or a new low end, which the commit takes in full all the same.
        ZoomCase{"TenPassesEndingLow", Along::Patterned, 2.6L, -1, 11, ZoomEnd::PassesLow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WolfeLineSearch, AZeroInitialStepStopsWithItsMessageAndCommitsTheUnchangedPoint) {
  auto p = SearchTask(0.9L);
  TaskState& t = *p.task;
  // Marks in the previous-value variables, so that the commit shows.
  t.previous.Functional = -1;
  t.previous.GradientNorm = -1;
  t.previous.Gradient.fill(-1);
  const Snapshot before(t);
  WolfeLineSearch(t, t.current.Gradient, 0);
  EXPECT_EQ(t.Message.Text(), "Wolfe step is zero.");
  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_EQ(t.StepLength, 1);
  ExpectSame(t.current, before.current);
  ExpectSame(t.previous, before.current);  // all 13 nodes: previous = current
}

TEST(WolfeLineSearch, AVanishingTrialGradientEndsTheZoomAfterItsFlowSolve) {
  // A first trial just long enough to clamp the whole reach to 0 along the
  // gradient: the functional rises and the gradient there vanishes, which
  // stops the task. The zoom pass that follows solves the flow at its
  // interpolated step and ends; the commit takes that point with the first
  // trial's functional and gradient.
  auto p = SearchTask(0.9L);
  TaskState& t = *p.task;
  const NodeVector d = t.current.Gradient;
  const Real alpha0 = 0.0112L;
  MeasuringTask ev;
  const Measured first = ev.At(t.current.Roughness, d, alpha0);
  ASSERT_EQ(first.point, NodeVector{});
  ASSERT_TRUE(first.stopped);
  ASSERT_GT(first.functional, t.current.Functional);
  const Real alpha1 = InterpolateStep(0, alpha0, Slope(d, d), t.current.Functional, first.functional);
  const Measured zoom = ev.At(t.current.Roughness, d, alpha1);
  ASSERT_FALSE(zoom.stopped);
  ASSERT_NE(zoom.functional, first.functional);
  const NodeVector zoomPoint = zoom.point;

  const Snapshot before(t);
  WolfeLineSearch(t, d, alpha0);
  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_TRUE(t.Message.Empty());  // the adjoint solver has no message
  // The stopping trial's point with the values of the high end, the first trial.
  ExpectCommitted(t, before, zoomPoint, first);
}

}  // namespace
}  // namespace tarvesk
