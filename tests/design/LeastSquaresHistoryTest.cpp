// The least-squares solve's history through the model C API: one point for
// the start and one for each accepted step, each the figures the other
// entries give at its roughness, and the solve itself unchanged by asking
// for it.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tarvesk/Model.h"

namespace {

constexpr double kCurve[TARVESK_MODEL_CURVE_POINTS] = {100, 150, 170, 120, 60, 90, 140};

struct Model {
  Model() {
    char message[200];
    EXPECT_EQ(TarveskModelCreate(kCurve, TARVESK_MODEL_CURVE_POINTS, &handle, message, sizeof message),
              TARVESK_MODEL_OK)
        << message;
  }
  ~Model() { TarveskModelDestroy(handle); }
  TarveskModel* handle = nullptr;
};

std::vector<long double> InitialGuess() {
  long double constants[TARVESK_MODEL_CONSTANTS];
  EXPECT_EQ(TarveskModelConstants(constants, TARVESK_MODEL_CONSTANTS), TARVESK_MODEL_OK);
  return std::vector<long double>(TARVESK_MODEL_NODES, constants[1]);
}

class HistoryOnProblem : public ::testing::TestWithParam<int32_t> {};

TEST_P(HistoryOnProblem, HoldsTheStartAndEveryAcceptedStepWithTheFiguresOfTheOtherEntries) {
  Model m;
  const std::vector<long double> start = InitialGuess();
  const int32_t maxIterations = 100;
  TarveskLeastSquaresResult plain{}, result{};
  ASSERT_EQ(TarveskModelLeastSquaresOn(m.handle, GetParam(), start.data(), start.size(), maxIterations, &plain,
                                       sizeof plain),
            TARVESK_MODEL_OK);
  std::vector<TarveskLeastSquaresIterate> history(maxIterations + 1);
  size_t points = 0;
  ASSERT_EQ(TarveskModelLeastSquaresHistory(m.handle, GetParam(), start.data(), start.size(), maxIterations, &result,
                                            sizeof result, history.data(), history.size(), sizeof history[0], &points),
            TARVESK_MODEL_OK);
  // Asking for the history leaves the solve as it was.
  EXPECT_EQ(result.iterations, plain.iterations);
  EXPECT_EQ(result.cost, plain.cost);
  EXPECT_EQ(result.jacobians, plain.jacobians);
  EXPECT_EQ(result.solves, plain.solves);
  for (int j = 0; j < TARVESK_MODEL_NODES; ++j) EXPECT_EQ(result.roughness[j], plain.roughness[j]);
  ASSERT_TRUE(result.converged);
  ASSERT_GT(result.iterations, 2);
  ASSERT_EQ(points, static_cast<size_t>(result.iterations) + 1);

  const TarveskLeastSquaresIterate& first = history[0];
  EXPECT_EQ(first.iteration, 0);
  EXPECT_EQ(first.jacobians, 1u);
  EXPECT_EQ(first.solves, 0u);
  const TarveskLeastSquaresIterate& last = history[points - 1];
  EXPECT_EQ(last.cost, result.cost);
  EXPECT_LE(last.jacobians, result.jacobians);
  EXPECT_LE(last.solves, result.solves);
  for (int j = 0; j < TARVESK_MODEL_NODES; ++j) {
    EXPECT_EQ(first.roughness[j], GetParam() == TARVESK_PROBLEM_TIED && (j == 0 || j == 12) ? start[j == 0 ? 1 : 11]
                                                                                            : start[j]);
    EXPECT_EQ(last.roughness[j], result.roughness[j]);
  }
  for (size_t i = 0; i < points; ++i) {
    const TarveskLeastSquaresIterate& p = history[i];
    SCOPED_TRACE(testing::Message() << "point " << i);
    EXPECT_EQ(p.iteration, static_cast<int32_t>(i));
    if (GetParam() == TARVESK_PROBLEM_TIED) {
      EXPECT_EQ(p.roughness[0], p.roughness[1]);
      EXPECT_EQ(p.roughness[12], p.roughness[11]);
    }
    long double norm = 0, functional = 0, gradient[TARVESK_MODEL_NODES];
    ASSERT_EQ(TarveskModelErrorNorm(m.handle, p.roughness, TARVESK_MODEL_NODES, &norm), TARVESK_MODEL_OK);
    EXPECT_EQ(p.errorNorm, norm);
    ASSERT_EQ(TarveskModelDesignFunctional(m.handle, p.roughness, TARVESK_MODEL_NODES, &functional, gradient,
                                           TARVESK_MODEL_NODES),
              TARVESK_MODEL_OK);
    EXPECT_EQ(p.functional, functional);
    if (i == 0) continue;
    // Each accepted step lowers the sum of squares and costs one Jacobian,
    // and any trials rejected before it.
    EXPECT_LT(p.cost, history[i - 1].cost);
    EXPECT_EQ(p.jacobians, history[i - 1].jacobians + 1);
    EXPECT_GE(p.solves, history[i - 1].solves + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Problems, HistoryOnProblem, ::testing::Values(TARVESK_PROBLEM_FREE, TARVESK_PROBLEM_TIED),
                         [](const auto& info) { return info.param == TARVESK_PROBLEM_FREE ? "Free" : "Tied"; });

TEST(History, ASmallCapacityTakesTheFirstPointsAndCountsThemAll) {
  Model m;
  const std::vector<long double> start = InitialGuess();
  TarveskLeastSquaresResult result{};
  std::vector<TarveskLeastSquaresIterate> all(101), two(3);
  size_t points = 0, counted = 0;
  ASSERT_EQ(TarveskModelLeastSquaresHistory(m.handle, TARVESK_PROBLEM_FREE, start.data(), start.size(), 100, &result,
                                            sizeof result, all.data(), all.size(), sizeof all[0], &points),
            TARVESK_MODEL_OK);
  // The third entry is a guard: it stays as it was.
  two[2].iteration = -7;
  ASSERT_EQ(TarveskModelLeastSquaresHistory(m.handle, TARVESK_PROBLEM_FREE, start.data(), start.size(), 100, &result,
                                            sizeof result, two.data(), 2, sizeof two[0], &counted),
            TARVESK_MODEL_OK);
  EXPECT_EQ(counted, points);
  EXPECT_EQ(two[1].cost, all[1].cost);
  EXPECT_EQ(two[2].iteration, -7);
  ASSERT_EQ(TarveskModelLeastSquaresHistory(m.handle, TARVESK_PROBLEM_FREE, start.data(), start.size(), 100, &result,
                                            sizeof result, nullptr, 0, sizeof all[0], &counted),
            TARVESK_MODEL_OK);
  EXPECT_EQ(counted, points);
}

TEST(History, MalformedArgumentsAreRefusedWithAReason) {
  Model m;
  const std::vector<long double> start = InitialGuess();
  TarveskLeastSquaresResult result{};
  TarveskLeastSquaresIterate history[4];
  size_t points = 99;
  struct Case {
    const char* what;
    TarveskLeastSquaresIterate* history;
    size_t capacity, size;
    size_t* count;
    int32_t problem;
  } cases[] = {
      {"no count", history, 4, sizeof history[0], nullptr, TARVESK_PROBLEM_FREE},
      {"wrong iterate size", history, 4, sizeof history[0] - 16, &points, TARVESK_PROBLEM_FREE},
      {"a capacity without a buffer", nullptr, 4, sizeof history[0], &points, TARVESK_PROBLEM_FREE},
      {"an unknown problem", history, 4, sizeof history[0], &points, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TarveskModelLeastSquaresHistory(m.handle, c.problem, start.data(), start.size(), 10, &result,
                                              sizeof result, c.history, c.capacity, c.size, c.count),
              TARVESK_MODEL_BAD_ARGUMENT);
    char message[200];
    EXPECT_GT(TarveskModelMessage(m.handle, message, sizeof message), 0u);
    EXPECT_EQ(points, 99u);
  }
}

}  // namespace
