#include "Units2/methods/QuasiNewton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "Units2/interface/IterationDriver.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/MethodSteps.h"
#include "Units2/methods/StepBound.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::PrepareTask;
using testing::TaskInputs;

constexpr Real kNodeSpacing = 1666.66667L;
constexpr Real kUnwritten = -99.5L;  // in the end nodes of a direction: the update never writes them
constexpr const char* kCurvatureMessage = "Error! The curvature condition has been violated.";

// One correction pair on the nodes 0..12 (only 1..11 count).
struct Pair {
  NodeVector s{};
  NodeVector y{};
};

Real Dot(const NodeVector& a, const NodeVector& b) { return InteriorDot(a, b); }

// A task state holding only what the update reads: M, the two histories
// sized M + 1 rows of 23, the iteration count and the two roughness vectors.
std::unique_ptr<TaskState> HistoryTask(std::int32_t depth, std::int32_t iterationCount) {
  auto task = std::make_unique<TaskState>();
  task->HistoryDepth = depth;
  task->StepHistory.assign(depth + 1, MyArray(23, 0.0L));
  task->GradientChangeHistory.assign(depth + 1, MyArray(23, 0.0L));
  task->IterationCount = iterationCount;
  return task;
}

// Row k holds node j at column j + 1.
void StoreRow(TaskState& task, int k, const Pair& p) {
  for (int j = 1; j <= 11; ++j) {
    task.StepHistory[k][j + 1] = p.s[j];
    task.GradientChangeHistory[k][j + 1] = p.y[j];
  }
}

Pair Row(const TaskState& task, int k) {
  Pair p;
  for (int j = 1; j <= 11; ++j) {
    p.s[j] = task.StepHistory[k][j + 1];
    p.y[j] = task.GradientChangeHistory[k][j + 1];
  }
  return p;
}

// Arranges the roughness and the previous scaled gradient so that the
// update stores p as its newest pair for the scaled gradient gs; exact
// when gs and p.y are exact sums of each other.
NodeVector PreviousScaledGradientFor(TaskState& task, const Pair& p, const NodeVector& gs) {
  task.StepStart.fill(0);
  task.current.Roughness = p.s;
  NodeVector previous;
  for (int i = 0; i < kNodeCount; ++i) previous[i] = gs[i] - p.y[i];
  return previous;
}

NodeVector FreshDirection() {
  NodeVector d;
  d.fill(kUnwritten);
  return d;
}

Pair OnNodes(int first, int last, Real s, Real y) {
  Pair p;
  for (int j = first; j <= last; ++j) p.s[j] = s, p.y[j] = y;
  return p;
}

// Pairs on nodes 1..8 and a scaled gradient on nodes 9..11: every s.q and
// y.q of the two loops is exactly 0, so the direction is gamma * gs and
// shows which pair gamma came from.
const Pair kNewest = OnNodes(1, 3, 1, 0.5L);       // gamma 2
const Pair kOlder1 = OnNodes(4, 6, 1, 0.25L);      // gamma 4
const Pair kOlder2 = OnNodes(7, 8, 1, 0.125L);     // gamma 8
const Pair kOlder3 = OnNodes(2, 8, 0.5L, 0.125L);  // gamma 4
const NodeVector kGradientOnTheLastNodes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1.5L, -2.25L, 3.0L, 0};

struct RowUseCase {
  const char* name;
  std::int32_t depth;
  std::int32_t iterationCount;
  int zeroRow;  // a row, before the shift, holding a pair with y.s = 0 (0: none)
  bool stops;
  Real factor;  // the direction is factor * gs on nodes 1..11
};

void PrintTo(const RowUseCase& c, std::ostream* os) { *os << c.name; }

class QuasiNewtonRowUse : public ::testing::TestWithParam<RowUseCase> {};

TEST_P(QuasiNewtonRowUse, UsesRowsTheTaskHasWrittenAndTakesGammaFromTheNewestPair) {
  const RowUseCase c = GetParam();
  auto task = HistoryTask(c.depth, c.iterationCount);
  // Rows before the shift; row 1 becomes row 2, and so on.
  const Pair older[] = {kOlder1, kOlder2, kOlder3, kOlder1};
  for (int k = 1; k <= c.depth && k <= 4; ++k) StoreRow(*task, k, k == c.zeroRow ? Pair{} : older[k - 1]);
  const NodeVector gs = kGradientOnTheLastNodes;
  const NodeVector previous = PreviousScaledGradientFor(*task, kNewest, gs);
  NodeVector d = FreshDirection();

  QuasiNewtonUpdate(*task, gs, previous, d);

  EXPECT_EQ(task->StopFlag, c.stops ? 1 : 0);
  EXPECT_EQ(task->Message.Text(), c.stops ? kCurvatureMessage : "");
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(d[i], c.factor * gs[i]) << i;
  EXPECT_EQ(d[0], kUnwritten);
  EXPECT_EQ(d[12], kUnwritten);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuasiNewtonRowUse,
    ::testing::Values(
        // The first iteration uses no pair: gamma 1, d = gs.
        RowUseCase{"FirstIterationUsesNoPair", 5, 1, 0, false, 1},
        RowUseCase{"FirstIterationDepthOne", 1, 1, 0, false, 1},
        // From the second iteration on, gamma is that of row 1.
        RowUseCase{"SecondIteration", 5, 2, 0, false, 2}, RowUseCase{"DepthOneLateIteration", 1, 50, 0, false, 2},
        RowUseCase{"TwoPairsUsed", 2, 3, 0, false, 2}, RowUseCase{"AllRowsUsed", 5, 9, 0, false, 2},
        // Row 3 after the shift holds y.s = 0; it is only reached from
        // iteration 4.
        RowUseCase{"ZeroRowNotYetWritten", 5, 3, 2, false, 2}, RowUseCase{"ZeroRowReached", 5, 4, 2, true, 1},
        RowUseCase{"ZeroRowReachedLater", 5, 7, 2, true, 1},
        // With depth 1 the old row 1 is overwritten before any use.
        RowUseCase{"DepthOneDropsTheOldRow", 1, 50, 1, false, 2}),
    [](const ::testing::TestParamInfo<RowUseCase>& info) { return std::string(info.param.name); });

class QuasiNewtonShift : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(QuasiNewtonShift, MovesRowsDownOneAndWritesTheNewestPairIntoRowOneOnly) {
  const std::int32_t depth = GetParam();
  auto task = HistoryTask(depth, 1);
  for (int k = 0; k <= depth; ++k) {
    for (int c = 0; c < 23; ++c) {
      task->StepHistory[k][c] = 100 + k;
      task->GradientChangeHistory[k][c] = -100 - k;
    }
  }
  NodeVector gs, previous;
  for (int i = 0; i < kNodeCount; ++i) {
    task->StepStart[i] = 0.03L;
    task->current.Roughness[i] = 0.03L + 0.001L * i;
    gs[i] = 10 + i;
    previous[i] = 2.5L * i;
  }
  NodeVector d = FreshDirection();

  QuasiNewtonUpdate(*task, gs, previous, d);

  ASSERT_EQ(task->StepHistory.size(), static_cast<std::size_t>(depth) + 1);
  for (int k = 0; k <= depth; ++k) {
    ASSERT_EQ(task->StepHistory[k].size(), 23u);
    for (int c = 0; c < 23; ++c) {
      Real s = 100 + k,
           y = -100 - k;  // row 0 and the columns outside 2..12 are never written
      if (k >= 1 && c >= 2 && c <= 12) {
        if (k == 1) {
          s = task->current.Roughness[c - 1] - task->StepStart[c - 1];
          y = gs[c - 1] - previous[c - 1];
        } else {
          s = 100 + k - 1, y = -100 - (k - 1);
        }
      }
      EXPECT_EQ(task->StepHistory[k][c], s) << k << "," << c;
      EXPECT_EQ(task->GradientChangeHistory[k][c], y) << k << "," << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, QuasiNewtonShift, ::testing::Values(1, 2, 4), ::testing::PrintToStringParamName());

// Dense pairs y = B s with B diagonal, the sign of B chosen per pair.
Pair DensePair(std::mt19937& rng, Real sign) {
  std::uniform_real_distribution<double> step(-0.01, 0.01), curvature(0.5, 3.0);
  Pair p;
  for (int j = 1; j <= 11; ++j) {
    p.s[j] = step(rng);
    p.y[j] = sign * curvature(rng) * 1e4L * p.s[j];
  }
  return p;
}

struct SecantCase {
  const char* name;
  std::int32_t depth;
  Real newestSign;
  Real olderSign;
};

void PrintTo(const SecantCase& c, std::ostream* os) { *os << c.name; }

class QuasiNewtonSecant : public ::testing::TestWithParam<SecantCase> {};

TEST_P(QuasiNewtonSecant, TheDirectionOfTheNewestGradientChangeIsTheNewestStep) {
  // H, built from the used pairs with the newest applied last, maps the
  // newest y onto the newest s: with gs = y the direction is s. A negative
  // curvature y.s is used as it stands.
  const SecantCase c = GetParam();
  std::mt19937 rng(20240611);
  auto task = HistoryTask(c.depth, 10);
  for (int k = 1; k <= c.depth; ++k) StoreRow(*task, k, DensePair(rng, c.olderSign));
  const Pair newest = DensePair(rng, c.newestSign);
  const NodeVector gs = newest.y;
  NodeVector previous;
  previous.fill(0);
  task->StepStart.fill(0);
  task->current.Roughness = newest.s;
  NodeVector d = FreshDirection();

  QuasiNewtonUpdate(*task, gs, previous, d);

  ASSERT_EQ(task->StopFlag, 0);
  for (int i = 1; i <= 11; ++i) {
    EXPECT_NEAR(static_cast<double>(d[i]), static_cast<double>(newest.s[i]), 1e-14) << i;
  }
  EXPECT_EQ(d[0], kUnwritten);
  EXPECT_EQ(d[12], kUnwritten);
}

INSTANTIATE_TEST_SUITE_P(Pairs, QuasiNewtonSecant,
                         ::testing::Values(SecantCase{"OnePair", 1, 1, 1}, SecantCase{"ThreePairs", 3, 1, 1},
                                           SecantCase{"FivePairs", 5, 1, 1},
                                           SecantCase{"NegativeCurvatureNewest", 3, -1, 1},
                                           SecantCase{"NegativeCurvatureOlder", 3, 1, -1}),
                         [](const ::testing::TestParamInfo<SecantCase>& info) { return std::string(info.param.name); });

struct ZeroCurvatureCase {
  const char* name;
  Pair newest;
};

void PrintTo(const ZeroCurvatureCase& c, std::ostream* os) { *os << c.name; }

class QuasiNewtonZeroCurvature : public ::testing::TestWithParam<ZeroCurvatureCase> {};

TEST_P(QuasiNewtonZeroCurvature, StopsWithTheCurvatureMessageAfterStoringThePair) {
  const ZeroCurvatureCase c = GetParam();
  auto task = HistoryTask(3, 2);
  StoreRow(*task, 1, kOlder1);
  NodeVector gs;
  for (int i = 0; i < kNodeCount; ++i) gs[i] = 0.5L * i - 2;
  const NodeVector previous = PreviousScaledGradientFor(*task, c.newest, gs);
  NodeVector d = FreshDirection();

  QuasiNewtonUpdate(*task, gs, previous, d);

  EXPECT_EQ(task->StopFlag, 1);
  EXPECT_EQ(task->Message.Text(), kCurvatureMessage);
  // Stopped before the first pair changed anything: d still holds gs.
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(d[i], gs[i]) << i;
  EXPECT_EQ(d[0], kUnwritten);
  EXPECT_EQ(d[12], kUnwritten);
  // The shift and the newest pair are written all the same.
  const Pair row1 = Row(*task, 1), row2 = Row(*task, 2);
  for (int j = 1; j <= 11; ++j) {
    EXPECT_EQ(row1.s[j], c.newest.s[j]) << j;
    EXPECT_EQ(row1.y[j], c.newest.y[j]) << j;
    EXPECT_EQ(row2.s[j], kOlder1.s[j]) << j;
    EXPECT_EQ(row2.y[j], kOlder1.y[j]) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, QuasiNewtonZeroCurvature,
    ::testing::Values(ZeroCurvatureCase{"NoStep", Pair{{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}}},
                      ZeroCurvatureCase{"NoGradientChange", Pair{{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {}}},
                      // y.s = 1 - 1 = 0 exactly although neither s nor y is zero.
                      ZeroCurvatureCase{"OrthogonalPair", Pair{{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                               {0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}),
    [](const ::testing::TestParamInfo<ZeroCurvatureCase>& info) { return std::string(info.param.name); });

TEST(QuasiNewtonUpdate, AZeroCurvatureInAnOlderRowLeavesThePartialFirstLoop) {
  auto task = HistoryTask(2, 3);
  // Row 1 before the shift (row 2 after it) holds a zero step.
  StoreRow(*task, 1, Pair{{}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}});
  Pair newest;
  NodeVector gs;
  for (int j = 1; j <= 11; ++j) {
    newest.s[j] = 0.25L * j;
    newest.y[j] = 3 + j;
    gs[j] = 7 - j;
  }
  gs[0] = gs[12] = 0;
  const NodeVector previous = PreviousScaledGradientFor(*task, newest, gs);
  NodeVector d = FreshDirection();

  QuasiNewtonUpdate(*task, gs, previous, d);

  EXPECT_EQ(task->StopFlag, 1);
  EXPECT_EQ(task->Message.Text(), kCurvatureMessage);
  // The newest pair has been applied in the first loop, nothing else.
  const Real alpha1 = Dot(newest.s, gs) / Dot(newest.y, newest.s);
  for (int i = 1; i <= 11; ++i) {
    EXPECT_NEAR(static_cast<double>(d[i]), static_cast<double>(gs[i] - alpha1 * newest.y[i]), 1e-15) << i;
  }
  EXPECT_EQ(d[0], kUnwritten);
  EXPECT_EQ(d[12], kUnwritten);
}

NodeVector Scaled(const NodeVector& v) {
  NodeVector s;
  for (int i = 0; i < kNodeCount; ++i) s[i] = kNodeSpacing * v[i];
  return s;
}

// Rows an earlier task of the same loaded library left behind: pairs that
// would change the direction if they were used, and one with y.s = 0.
void LeaveEarlierRows(TaskState& task) {
  std::mt19937 rng(7);
  for (std::size_t k = 1; k < task.StepHistory.size(); ++k) {
    StoreRow(task, static_cast<int>(k), k == 3 ? Pair{} : DensePair(rng, 1));
  }
  for (int i = 0; i < kNodeCount; ++i) task.PreviousScaledGradient[i] = 40 - 3 * i;
}

TEST(QuasiNewtonStep, TheFirstIterationFollowsTheScaledGradient) {
  TaskInputs in;
  in.method = 2;
  in.history = 5;
  auto p = PrepareTask(in);
  TaskState& task = *p.task;
  LeaveEarlierRows(task);
  const NodeVector x0 = task.current.Roughness, g0 = task.current.Gradient;

  EXPECT_EQ(QuasiNewtonStep(task), StepOutcome::Searched);

  ASSERT_EQ(task.StopFlag, 0);
  const NodeVector d = task.QuasiNewtonDirection;
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(d[i], kNodeSpacing * g0[i]) << i;
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[12], 0);
  // The first pair is a zero step (both roughness vectors at the guess).
  const Pair row1 = Row(task, 1);
  for (int j = 1; j <= 11; ++j) EXPECT_EQ(row1.s[j], 0) << j;
  // The search along it, from the bound of method 2, takes its first trial on
  // this reach.
  EXPECT_EQ(task.StepStart, x0);
  EXPECT_EQ(task.StepBound, ComputeStepBound(x0, d, task.EuclideanStepLimit, InteriorNorm(d)));
  NodeVector first;
  for (int i = 0; i < kNodeCount; ++i) first[i] = x0[i] - task.StepBound * d[i];
  ProjectRoughness(first);
  EXPECT_EQ(task.current.Roughness, first);
  EXPECT_EQ(task.PreviousScaledGradient, Scaled(g0));
}

// With a single pair (s, y) the update applies the BFGS matrix H built on
// gamma I, gamma = y.s / y.y, and that matrix is known without running the
// recursion: it meets the secant equation H y = s, and it is gamma I on the
// vectors orthogonal to both s and y. At the second iteration of a task the
// update must apply exactly the pair of the first step: a row that an
// earlier task left behind, or the zero step of iteration 1 now in row 2,
// would break both properties (the latter by stopping on curvature).
class QuasiNewtonSecondIteration : public ::testing::TestWithParam<std::int32_t> {
 protected:
  // A task after its first iteration, with rows of an earlier task behind.
  testing::PreparedTask AfterFirstIteration() {
    TaskInputs in;
    in.method = 2;
    in.history = GetParam();
    auto p = PrepareTask(in);
    LeaveEarlierRows(*p.task);
    RunTask(*p.task, p.record);
    EXPECT_EQ(p.task->IterationCount, 2);
    EXPECT_EQ(p.task->StopFlag, 0);
    return p;
  }
};

// |a - b| within tolerance times the largest |b_j|, on nodes 1..11.
void ExpectClose(const NodeVector& a, const NodeVector& b, Real tolerance) {
  Real largest = 0;
  for (int j = 1; j <= 11; ++j) largest = std::fmax(largest, std::fabs(b[j]));
  for (int j = 1; j <= 11; ++j) {
    EXPECT_NEAR(static_cast<double>(a[j]), static_cast<double>(b[j]), static_cast<double>(tolerance * largest)) << j;
  }
}

// The pair of the first step, by its definition: s = x1 - x0 and
// y = 1666.66667 g1 - (scaled gradient at x0), on nodes 1..11.
Pair FirstStepPair(const TaskState& task) {
  const NodeVector gs = Scaled(task.current.Gradient);
  Pair p;
  for (int j = 1; j <= 11; ++j) {
    p.s[j] = task.current.Roughness[j] - task.StepStart[j];
    p.y[j] = gs[j] - task.PreviousScaledGradient[j];
  }
  return p;
}

TEST_P(QuasiNewtonSecondIteration, StoresThePairOfTheFirstStep) {
  auto p = AfterFirstIteration();
  TaskState& task = *p.task;
  const Pair first = FirstStepPair(task);
  EXPECT_EQ(QuasiNewtonStep(task), StepOutcome::Searched);  // iteration 2
  EXPECT_EQ(task.StopFlag, 0);
  const Pair row1 = Row(task, 1);
  for (int j = 1; j <= 11; ++j) {
    EXPECT_EQ(row1.s[j], first.s[j]) << j;
    EXPECT_EQ(row1.y[j], first.y[j]) << j;
  }
}

TEST_P(QuasiNewtonSecondIteration, MeetsTheSecantEquation) {
  auto p = AfterFirstIteration();
  TaskState& task = *p.task;
  // With gs = y and a previous scaled gradient of 0 the newest pair is the
  // task's own (s, y), and the direction must be H y = s.
  const Pair pair = FirstStepPair(task);
  const NodeVector &s = pair.s, &y = pair.y;
  ASSERT_GT(Dot(y, s), 0);
  NodeVector d = FreshDirection();
  QuasiNewtonUpdate(task, y, NodeVector{}, d);
  EXPECT_EQ(task.StopFlag, 0);
  ExpectClose(d, s, 1e-15L);
}

TEST_P(QuasiNewtonSecondIteration, IsGammaTimesTheIdentityAcrossThePair) {
  auto p = AfterFirstIteration();
  TaskState& task = *p.task;
  const Pair pair = FirstStepPair(task);
  const NodeVector &s = pair.s, &y = pair.y;
  // v: a mixed vector made orthogonal to s and y (Gram-Schmidt in the plain
  // sum over nodes 1..11, twice for the rounding).
  NodeVector v{};
  for (int j = 1; j <= 11; ++j) v[j] = (j % 3 == 0 ? -2 : 1) * Real(j);
  const Real yy = Dot(y, y);
  const Real ss = Dot(s, s) - Dot(s, y) * Dot(s, y) / yy;
  NodeVector sPerp{};  // s without its part along y
  for (int j = 1; j <= 11; ++j) sPerp[j] = s[j] - Dot(s, y) / yy * y[j];
  for (int round = 0; round < 2; ++round) {
    const Real vy = Dot(v, y) / yy, vs = Dot(v, sPerp) / ss;
    for (int j = 1; j <= 11; ++j) v[j] = v[j] - vy * y[j] - vs * sPerp[j];
  }
  const Real gamma = Dot(y, s) / yy;
  NodeVector expected{};
  for (int j = 1; j <= 11; ++j) expected[j] = gamma * v[j];
  // gs = v with a previous scaled gradient v - y: the newest pair is (s, y)
  // up to the rounding of that difference.
  NodeVector previous{};
  for (int j = 1; j <= 11; ++j) previous[j] = v[j] - y[j];
  NodeVector d = FreshDirection();
  QuasiNewtonUpdate(task, v, previous, d);
  EXPECT_EQ(task.StopFlag, 0);
  ExpectClose(d, expected, 1e-9L);
  EXPECT_EQ(d[0], kUnwritten);
  EXPECT_EQ(d[12], kUnwritten);
}

INSTANTIATE_TEST_SUITE_P(Depths, QuasiNewtonSecondIteration, ::testing::Values(1, 5),
                         ::testing::PrintToStringParamName());

TEST(QuasiNewtonStep, ASearchThatTookNoStepMakesTheNextUpdateStopOnCurvature) {
  TaskInputs in;
  in.method = 2;
  in.history = 5;
  auto p = PrepareTask(in);
  TaskState& task = *p.task;
  RunTask(task, p.record);  // iteration 1
  ASSERT_EQ(task.StopFlag, 0);

  // A previous scaled gradient that makes y = -1000 s: the update then
  // yields H = -I / 1000 and an ascent direction, along which the search
  // takes no step.
  const NodeVector gs = Scaled(task.current.Gradient);
  for (int i = 0; i < kNodeCount; ++i) {
    task.PreviousScaledGradient[i] = gs[i] + 1000 * (task.current.Roughness[i] - task.StepStart[i]);
  }
  const NodeVector reached = task.current.Roughness;
  RunTask(task, p.record);  // iteration 2
  ASSERT_EQ(task.IterationCount, 3);
  EXPECT_LT(InteriorDot(gs, task.QuasiNewtonDirection), 0);
  EXPECT_EQ(task.StepLength, 0);
  EXPECT_EQ(task.current.Roughness, reached);
  EXPECT_EQ(task.StopFlag, 0);
  EXPECT_EQ(task.Message.Text(), "");

  RunTask(task,
          p.record);  // iteration 3: the pair of the missing step has s = 0
  EXPECT_EQ(task.StopFlag, 1);
  EXPECT_EQ(task.Message.Text(), kCurvatureMessage);
  EXPECT_EQ(task.IterationCount, 3);  // the failed iteration is not counted
  EXPECT_EQ(p.record.StopFlag, 1);    // and is reported within the same call
  EXPECT_EQ(p.record.IterationCount, 3);
  EXPECT_EQ(task.current.Roughness, reached);
}

}  // namespace
}  // namespace tarvesk
