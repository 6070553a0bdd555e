// The line search on a function of the test's own: a quadratic whose exact
// minimiser along the line is known, evaluated through an Evaluator in
// place of the flow and adjoint solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/LineSearch.h"

namespace tarvesk {
namespace {

// f(x) = 1/2 <x - c, A (x - c)>_T with A = diag(a) on nodes 1..11: its
// gradient in the trapezoid inner product is A (x - c), 0 at the end nodes.
class QuadraticEvaluator final : public Evaluator {
 public:
  QuadraticEvaluator() {
    for (int i = 0; i < kNodeCount; ++i) {
      a_[i] = 1 + 0.25L * i;
      c_[i] = 0.03L + 0.001L * i;
    }
  }

  EvaluationEnd Evaluate(Evaluation& e) override {
    ++calls;
    e.Gradient = GradientAt(e.Roughness);
    NodeVector r;
    for (int i = 0; i < kNodeCount; ++i) r[i] = e.Roughness[i] - c_[i];
    e.Functional = TrapezoidInner(r, e.Gradient) / 2;
    e.GradientNorm = TrapezoidNorm(e.Gradient);
    return EvaluationEnd::Evaluated;
  }

  NodeVector GradientAt(const NodeVector& x) const {
    NodeVector g{};
    for (int i = 1; i <= 11; ++i) g[i] = a_[i] * (x[i] - c_[i]);
    return g;
  }
  // <d, A d>_T: the curvature of f along d.
  Real Curvature(const NodeVector& d) const {
    NodeVector Ad{};
    for (int i = 1; i <= 11; ++i) Ad[i] = a_[i] * d[i];
    return TrapezoidInner(d, Ad);
  }

  int calls = 0;

 private:
  NodeVector a_{}, c_{};
};

// What a search along a descent direction must end with, for an initial
// step given as a multiple of the exact minimiser alpha* along the line.
struct QuadraticCase {
  const char* name;
  Real alpha0OverMinimiser;
  Real c2;
  SearchEnd end;
  int trials;
  bool atMinimiser;  // the result is x - alpha* d; else the first trial x - alpha0 d
};

class SearchOnAQuadratic : public ::testing::TestWithParam<QuadraticCase> {};

TEST_P(SearchOnAQuadratic, EndsWhereTheStrongWolfeConditionsAndTheExactMinimiserSayItMust) {
  const QuadraticCase& c = GetParam();
  QuadraticEvaluator f;
  NodeVector x;
  x.fill(0.035L);
  const NodeVector g0 = f.GradientAt(x);
  NodeVector d;  // a descent direction that is not the gradient itself
  for (int i = 0; i < kNodeCount; ++i) d[i] = (1 + 0.1L * i) * g0[i];
  Evaluation start{x, {}, 0, 0};
  f.Evaluate(start);
  const Real slope0 = TrapezoidSlope(g0, d);
  ASSERT_LT(slope0, 0);
  // phi(alpha) = phi(0) + alpha phi'(0) + alpha^2 <d, A d>_T / 2.
  const Real minimiser = -slope0 / f.Curvature(d);
  const Real alpha0 = c.alpha0OverMinimiser * minimiser;
  f.calls = 0;

  const SearchResult r = SearchLine(f, SearchStart{x, start.Functional, slope0}, d, alpha0, c.c2, TrapezoidSlope);

  EXPECT_EQ(r.end, c.end);
  EXPECT_EQ(r.trials, c.trials);
  EXPECT_EQ(f.calls, c.trials);
  const Real alpha = c.atMinimiser ? minimiser : alpha0;
  for (int i = 1; i <= 11; ++i) {
    const Real expected = x[i] - alpha * d[i];
    EXPECT_NEAR(static_cast<double>(r.trial.Roughness[i]), static_cast<double>(expected),
                1e-13 * static_cast<double>(std::fabs(alpha * d[i])))
        << i;
  }
  // The result carries the values of its own point.
  Evaluation at{r.trial.Roughness, {}, 0, 0};
  f.Evaluate(at);
  EXPECT_EQ(r.functional, at.Functional);
  EXPECT_EQ(r.trial.Gradient, at.Gradient);
  EXPECT_EQ(r.trial.GradientNorm, at.GradientNorm);
  // Sufficient decrease always; the strong curvature condition wherever
  // the search accepted by it (a first trial still descending is taken
  // without it).
  const Real slope = TrapezoidSlope(at.Gradient, d);
  EXPECT_LE(at.Functional, start.Functional + kSufficientDecrease * alpha * slope0);
  if (c.atMinimiser) {
    EXPECT_LE(std::fabs(slope), 1e-12L * -slope0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    InitialSteps, SearchOnAQuadratic,
    ::testing::Values(
        // Three times too long: phi(alpha0) > phi(0), the zoom's one
        // interpolation is exact on a quadratic and meets both conditions.
        QuadraticCase{"TooLongZoomsOntoTheMinimiser", 3, 0.9L, SearchEnd::ZoomEnded, 2, true},
        // Past the minimiser with a rising slope of half phi'(0): a loose c2
        // takes it, a tight one zooms back onto the minimiser.
        QuadraticCase{"PastTheMinimiserLooseCurvatureTakesIt", 1.5L, 0.9L, SearchEnd::FirstTrialTaken, 1, false},
        QuadraticCase{"PastTheMinimiserTightCurvatureZooms", 1.5L, 0.1L, SearchEnd::ZoomEnded, 2, true},
        // Short of it, still descending: taken, never extrapolated.
        QuadraticCase{"ShortOfTheMinimiserIsTaken", 0.5L, 0.1L, SearchEnd::FirstTrialTaken, 1, false}),
    [](const ::testing::TestParamInfo<QuadraticCase>& info) { return std::string(info.param.name); });

TEST(SearchOnAQuadratic, AnAscentDirectionEvaluatesNothing) {
  QuadraticEvaluator f;
  NodeVector x;
  x.fill(0.035L);
  NodeVector d = f.GradientAt(x);
  for (Real& v : d) v = -v;
  const SearchResult r =
      SearchLine(f, SearchStart{x, 0, TrapezoidSlope(f.GradientAt(x), d)}, d, 1, 0.9L, TrapezoidSlope);
  EXPECT_EQ(r.end, SearchEnd::NotDescent);
  EXPECT_EQ(r.trials, 0);
  EXPECT_EQ(f.calls, 0);
}

}  // namespace
}  // namespace tarvesk
