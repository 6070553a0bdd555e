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

using testing::PreparedTask;
using testing::PrepareTask;
using testing::TaskInputs;

constexpr Real kNodeSpacing = 1666.66667L;
constexpr Real kSentinel = 7.25L;

NodeVector Scaled(const NodeVector& v) {
  NodeVector s;
  for (int i = 0; i < kNodeCount; ++i) s[i] = kNodeSpacing * v[i];
  return s;
}

// Trial point x - alpha d, projected onto the bounds.
NodeVector TrialPoint(const NodeVector& x, const NodeVector& d, Real alpha) {
  NodeVector t;
  for (int i = 0; i < kNodeCount; ++i) t[i] = x[i] - alpha * d[i];
  ProjectRoughness(t);
  return t;
}

struct PointValues {
  Real functional;
  NodeVector gradient;
  Real slope;  // along d, in the unweighted sum of the scaled gradient
};

// A task at the initial guess, ready for the first search of method 2:
// ScaledGradient formed from the gradient, the direction the scaled
// gradient, alpha0 the step bound of method 2 along it. A second task with
// the same inputs evaluates points without touching the searched one.
struct SearchSetUp {
  PreparedTask searched;
  PreparedTask probe;
  NodeVector x0, g0, sg0, d;
  Real phi0, bound, slope0;

  explicit SearchSetUp(Real curvature) {
    TaskInputs in;
    in.method = 2;
    in.curvature = curvature;
    searched = PrepareTask(in);
    probe = PrepareTask(in);
    TaskState& task = *searched.task;
    task.ScaledGradient = Scaled(task.current.Gradient);
    x0 = task.current.Roughness;
    g0 = task.current.Gradient;
    phi0 = task.current.Functional;
    sg0 = task.ScaledGradient;
    d = task.ScaledGradient;
    bound = ComputeStepBound(x0, d, task.EuclideanStepLimit, InteriorNorm(d));
    slope0 = -InteriorDot(task.ScaledGradient, d);
    // Bookkeeping the search must either leave alone or overwrite.
    task.PreviousScaledGradient.fill(kSentinel);
    task.previous.Functional = -kSentinel;
    task.previous.Gradient.fill(kSentinel);
    task.current.GradientNorm = 123.5L;
    task.previous.GradientNorm = 456.5L;
    task.StepLength = 1;
  }

  TaskState& Task() { return *searched.task; }

  PointValues Evaluate(const NodeVector& point) {
    TaskState& e = *probe.task;
    PointValues v;
    v.functional = SolveFlow(e, point);
    Real norm = 0;
    AdjointGradient(e, point, v.gradient, norm);
    v.slope = -InteriorDot(Scaled(v.gradient), d);
    return v;
  }

  void Search(Real alpha0) {
    TaskState& task = Task();
    ScaledLineSearch(task, d, alpha0);
  }
};

// The bookkeeping of every search that commits a point.
void ExpectCommitBookkeeping(SearchSetUp& s) {
  const TaskState& task = s.Task();
  EXPECT_EQ(task.previous.Functional, s.phi0);
  EXPECT_EQ(task.previous.Gradient, s.g0);
  EXPECT_EQ(task.PreviousScaledGradient, s.sg0);
  EXPECT_EQ(task.ScaledGradient,
            s.sg0);                      // formed anew by the next update, not here
  EXPECT_EQ(task.current.GradientNorm, 123.5L);  // the trial norms are discarded
  // previous is the whole iterate the search started from.
  EXPECT_EQ(task.previous.GradientNorm, 123.5L);
  EXPECT_EQ(task.previous.Roughness, s.x0);
  EXPECT_EQ(task.StepLength, 1);
}

// The committed roughness, functional and gradient belong to one point of
// the line x0 - alpha d with 0 < alpha < alpha0; returns that alpha.
Real ExpectConsistentCommitInsideTheBracket(SearchSetUp& s, Real alpha0) {
  const TaskState& task = s.Task();
  const Real alpha = (s.x0[6] - task.current.Roughness[6]) / s.d[6];
  EXPECT_GT(alpha, 0);
  EXPECT_LT(alpha, alpha0);
  for (int i = 1; i <= 11; ++i) {
    const Real expected = std::clamp(s.x0[i] - alpha * s.d[i], Real(0), Real(0.1L));
    EXPECT_NEAR(static_cast<double>(task.current.Roughness[i]), static_cast<double>(expected), 1e-15) << i;
  }
  const PointValues at = s.Evaluate(task.current.Roughness);
  EXPECT_EQ(task.current.Functional, at.functional);
  EXPECT_EQ(task.current.Gradient, at.gradient);
  return alpha;
}

enum class Committed {
  FirstTrial,     // the trial at alpha0
  FirstProposal,  // the first zoom trial: the minimiser of the parabola through
                  // phi0, phi'0 and the first trial
  WolfePoint,     // a later zoom trial that meets both Wolfe conditions
};

struct TrialCase {
  const char* name;
  Real boundMultiple;  // alpha0 as a multiple of the step bound
  Real curvature;
  Committed committed;
};

void PrintTo(const TrialCase& c, std::ostream* os) { *os << c.name; }

class ScaledLineSearchFirstTrial : public ::testing::TestWithParam<TrialCase> {};

TEST_P(ScaledLineSearchFirstTrial, CommitsTheFirstTrialOrZoomsInsideTheBracket) {
  const TrialCase c = GetParam();
  SearchSetUp s(c.curvature);
  TaskState& task = s.Task();
  // End values that only a commit of nodes 0..12 replaces.
  task.current.Roughness[0] = 0.05L;
  task.current.Roughness[12] = 0.06L;
  task.current.Gradient[0] = kSentinel;
  task.current.Gradient[12] = -kSentinel;
  s.x0 = task.current.Roughness;
  s.g0 = task.current.Gradient;
  const Real alpha0 = c.boundMultiple * s.bound;
  const NodeVector first = TrialPoint(s.x0, s.d, alpha0);
  const PointValues atFirst = s.Evaluate(first);

  s.Search(alpha0);

  EXPECT_EQ(task.StopFlag, 0);
  EXPECT_EQ(task.Message.Text(), "");
  ExpectCommitBookkeeping(s);
  EXPECT_EQ(task.previous.Gradient[0], kSentinel);
  EXPECT_EQ(task.previous.Gradient[12], -kSentinel);
  EXPECT_EQ(task.current.Gradient[0], 0);
  EXPECT_EQ(task.current.Gradient[12], 0);
  EXPECT_EQ(task.current.Roughness[0], task.current.Roughness[1]);
  EXPECT_EQ(task.current.Roughness[12], task.current.Roughness[11]);
  if (c.committed == Committed::FirstTrial) {
    EXPECT_EQ(task.current.Roughness, first);
    EXPECT_EQ(task.current.Functional, atFirst.functional);
    EXPECT_EQ(task.current.Gradient, atFirst.gradient);
  } else {
    ExpectConsistentCommitInsideTheBracket(s, alpha0);
    if (c.committed == Committed::FirstProposal) {
      const Real proposal = InterpolateStep(0, alpha0, s.slope0, s.phi0, atFirst.functional);
      EXPECT_EQ(task.current.Roughness, TrialPoint(s.x0, s.d, proposal));
    }
    // The zoom ended on a trial that meets both Wolfe conditions.
    const PointValues at = s.Evaluate(task.current.Roughness);
    const Real alpha = (s.x0[6] - task.current.Roughness[6]) / s.d[6];
    EXPECT_LE(at.functional, s.phi0 + 0.0001L * alpha * s.slope0);
    EXPECT_LE(std::fabs(at.slope), -c.curvature * s.slope0);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ScaledLineSearchFirstTrial,
                         ::testing::Values(
                             // Sufficient decrease, and the slope has flattened to 0.70 of the
                             // initial one.
                             TrialCase{"CurvatureHolds", 1, 0.9L, Committed::FirstTrial},
                             // Curvature fails, but the trial still descends at the longest step
                             // tried.
                             TrialCase{"StillDescending", 1, 0.5L, Committed::FirstTrial},
                             // Beyond the minimum along d: decrease, but a rising slope steeper than
                             // c2 allows.
                             TrialCase{"RisingSlope", 4, 0.1L, Committed::WolfePoint},
                             // So far beyond the minimum that the functional rises above the
                             // decrease line; the parabola's minimiser is close enough to be taken.
                             TrialCase{"NoSufficientDecrease", 8, 0.9L, Committed::FirstProposal}),
                         [](const ::testing::TestParamInfo<TrialCase>& info) { return std::string(info.param.name); });

TEST(ScaledLineSearch, TheCurvatureTestUsesTheScaledGradientSummedWithoutWeights) {
  // Four bound lengths out the trial has passed the minimum: sufficient
  // decrease with a rising slope, so the curvature test alone decides
  // between taking the trial and zooming. The smallest c2 for which the
  // slope, formed from the trial gradient scaled at every node and then
  // summed over nodes 1..11, passes the test takes the trial; the next
  // smaller one zooms. A slope rounded any other way moves that boundary.
  SearchSetUp reference(0.9L);
  const Real alpha0 = 4 * reference.bound;
  const NodeVector first = TrialPoint(reference.x0, reference.d, alpha0);
  const PointValues at = reference.Evaluate(first);
  ASSERT_LT(at.functional, reference.phi0 + 0.0001L * alpha0 * reference.slope0);
  ASSERT_GT(at.slope, 0);
  const auto passes = [&](Real c2) { return std::fabs(at.slope) <= -c2 * reference.slope0; };
  Real boundary = std::fabs(at.slope) / -reference.slope0;
  for (int step = 0; step < 16 && !passes(boundary); ++step) boundary = std::nextafter(boundary, 2.0L);
  for (int step = 0; step < 16 && passes(std::nextafter(boundary, 0.0L)); ++step) {
    boundary = std::nextafter(boundary, 0.0L);
  }
  ASSERT_TRUE(passes(boundary));
  ASSERT_FALSE(passes(std::nextafter(boundary, 0.0L)));

  SearchSetUp taken(boundary);
  taken.Search(alpha0);
  EXPECT_EQ(taken.Task().current.Roughness, first);
  EXPECT_EQ(taken.Task().current.Functional, at.functional);

  SearchSetUp zoomed(std::nextafter(boundary, 0.0L));
  zoomed.Search(alpha0);
  EXPECT_NE(zoomed.Task().current.Roughness, first);
  ExpectConsistentCommitInsideTheBracket(zoomed, alpha0);
}

TEST(ScaledLineSearch, TenZoomPassesWithoutAcceptanceCommitTheLastTrialInFull) {
  // c2 = 0 accepts only an exactly flat slope, so the zoom uses all its
  // passes. Along this direction the tenth trial still descends with
  // sufficient decrease and becomes the low end of the bracket: the commit
  // must still take it with its own functional and gradient.
  SearchSetUp s(0);
  s.d[10] = 3 * s.d[10];
  s.slope0 = -InteriorDot(s.Task().ScaledGradient, s.d);
  const Real alpha0 = 14.5L * s.bound;
  const PointValues atFirst = s.Evaluate(TrialPoint(s.x0, s.d, alpha0));
  ASSERT_GT(atFirst.slope, 0);  // the zoom phase runs

  s.Search(alpha0);

  EXPECT_EQ(s.Task().StopFlag, 0);
  EXPECT_EQ(s.Task().Message.Text(), "");
  ExpectCommitBookkeeping(s);
  ExpectConsistentCommitInsideTheBracket(s, alpha0);
}

struct NonDescentCase {
  const char* name;
  // Makes d (and possibly ScaledGradient) of a search whose slope at 0 is not
  // negative.
  void (*arrange)(TaskState& task, NodeVector& d);
};

void PrintTo(const NonDescentCase& c, std::ostream* os) { *os << c.name; }

class ScaledLineSearchNonDescent : public ::testing::TestWithParam<NonDescentCase> {};

TEST_P(ScaledLineSearchNonDescent, TakesNoStepAndChangesNothingElse) {
  SearchSetUp s(0.9L);
  TaskState& task = s.Task();
  GetParam().arrange(task, s.d);
  const NodeVector scaledGradient = task.ScaledGradient;

  s.Search(s.bound);

  EXPECT_EQ(task.StepLength, 0);
  EXPECT_EQ(task.StopFlag, 0);
  EXPECT_EQ(task.Message.Text(), "");
  EXPECT_EQ(task.current.Roughness, s.x0);
  EXPECT_EQ(task.current.Gradient, s.g0);
  EXPECT_EQ(task.current.Functional, s.phi0);
  EXPECT_EQ(task.previous.Functional, -kSentinel);
  for (int i = 0; i < kNodeCount; ++i) {
    EXPECT_EQ(task.previous.Gradient[i], kSentinel) << i;
    EXPECT_EQ(task.PreviousScaledGradient[i], kSentinel) << i;
  }
  EXPECT_EQ(task.ScaledGradient, scaledGradient);
  EXPECT_EQ(task.current.GradientNorm, 123.5L);
}

INSTANTIATE_TEST_SUITE_P(Directions, ScaledLineSearchNonDescent,
                         ::testing::Values(NonDescentCase{"Ascent",
                                                          [](TaskState&, NodeVector& d) {
                                                            for (Real& v : d) v = -v;
                                                          }},
                                           NonDescentCase{"Zero", [](TaskState&, NodeVector& d) { d.fill(0); }},
                                           // Only the end nodes, which the sum over nodes 1..11 leaves out.
                                           NonDescentCase{"EndNodesOnly",
                                                          [](TaskState&, NodeVector& d) {
                                                            d.fill(0);
                                                            d[0] = 1;
                                                            d[12] = 1;
                                                          }},
                                           // Exactly orthogonal in the unweighted sum; the trapezoid weights,
                                           // which halve node 1, would make it a descent direction.
                                           NonDescentCase{"OrthogonalWithoutWeights",
                                                          [](TaskState& task, NodeVector& d) {
                                                            d.fill(0);
                                                            d[1] = -task.ScaledGradient[2];
                                                            d[2] = task.ScaledGradient[1];
                                                          }},
                                           // The slope at 0 comes from ScaledGradient, not from the gradient.
                                           NonDescentCase{"ScaledGradientReversed",
                                                          [](TaskState& task, NodeVector&) {
                                                            for (Real& v : task.ScaledGradient) v = -v;
                                                          }}),
                         [](const ::testing::TestParamInfo<NonDescentCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ScaledLineSearch, AZeroInitialStepStopsWithWolfeStepIsZeroAndStillCommits) {
  SearchSetUp s(0.9L);
  TaskState& task = s.Task();
  s.Search(0);
  EXPECT_EQ(task.StopFlag, 1);
  EXPECT_EQ(task.Message.Text(), "Wolfe step is zero.");
  EXPECT_EQ(task.current.Roughness, s.x0);
  EXPECT_EQ(task.current.Functional, s.phi0);
  EXPECT_EQ(task.current.Gradient, s.g0);
  ExpectCommitBookkeeping(s);  // old functional, gradient and scaled gradient
                               // moved to their previous values
}

TEST(ScaledLineSearch, AFlowFailureAtTheFirstTrialCommitsNothing) {
  SearchSetUp s(0.9L);
  TaskState& task = s.Task();
  // A descent direction in the scaled sum whose first trial lies at the
  // upper bound 0.1 everywhere, where the flow runs dry.
  s.d.fill(-1);
  task.ScaledGradient.fill(-1);
  s.Search(1);
  EXPECT_EQ(task.StopFlag, 1);
  EXPECT_EQ(task.Message.Text().rfind("Error! The depth of water is negative at x=", 0), 0u) << task.Message.Text();
  EXPECT_EQ(task.StepLength, 1);
  EXPECT_EQ(task.current.Roughness, s.x0);
  EXPECT_EQ(task.current.Gradient, s.g0);
  EXPECT_EQ(task.current.Functional, s.phi0);
  EXPECT_EQ(task.previous.Functional, -kSentinel);
  for (int i = 0; i < kNodeCount; ++i) {
    EXPECT_EQ(task.previous.Gradient[i], kSentinel) << i;
    EXPECT_EQ(task.PreviousScaledGradient[i], kSentinel) << i;
  }
}

}  // namespace
}  // namespace tarvesk
