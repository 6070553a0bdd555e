// The gradient by reverse mode and the Jacobian with packed tangents
// against the forward mode in extended reals, on every named curve and at
// random points; the order of the gradient by a Taylor test.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Inputs.h"
#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSensitivity.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/flow/GenericFlowSolver.h"
#include "design/ExactGradient.h"
#include "design/ObservationDesign.h"
#include "design/PackedSensitivity.h"
#include "design/ReverseSensitivity.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using design::RecordedSolve;
using testing::PrepareTask;

// A point at which the derivatives are compared: a task set up from a
// named curve (its observations), and a roughness.
struct Point {
  std::string name;
  testing::PreparedTask task;
  NodeVector n;
};

// The named curves whose flow is subcritical everywhere.
std::vector<host::NamedCurve> SolvableCurves() {
  std::vector<host::NamedCurve> curves;
  for (const host::NamedCurve& c : host::NamedCurves()) {
    if (std::string(c.name) != "too-rough") curves.push_back(c);
  }
  return curves;
}

// Every solvable named curve at the task's initial guess, and at 4 random
// points each: the initial guess with every node moved by up to 15 %.
std::vector<Point> Points() {
  std::vector<Point> points;
  std::mt19937_64 engine(35);
  std::uniform_real_distribution<double> factor(0.85, 1.15);
  for (const host::NamedCurve& c : SolvableCurves()) {
    testing::TaskInputs in;
    in.curve = c.values;
    for (int draw = 0; draw <= 4; ++draw) {
      Point p{std::string(c.name) + (draw == 0 ? " at the initial guess" : " random " + std::to_string(draw)),
              PrepareTask(in), {}};
      p.n = p.task.task->current.Roughness;
      for (int i = 0; draw > 0 && i < kNodeCount; ++i) p.n[i] *= static_cast<Real>(factor(engine));
      points.push_back(std::move(p));
    }
  }
  return points;
}

void TaskObservations(const FlowState& flow, GridArray& observed) {
  for (int k = 0; k < kLevelCount; ++k) {
    observed[0][k] = flow.ObservedDepthUpstream[k];
    observed[kLastNode][k] = flow.ObservedDepthDownstream[k];
  }
}

Real LargestMagnitude(const NodeVector& v) {
  Real m = 0;
  for (Real x : v) m = std::max(m, std::fabs(x));
  return m;
}

// The reverse mode's dJ/dn equals the forward mode's to 1e-15 of its
// largest component, with the same functional and depths to the bit, for
// the system's design and for one with every node a gauge and both
// regularisations.
TEST(ReverseGradient, EqualsTheForwardModeOnEveryNamedCurveAndAtRandomPoints) {
  design::ObservationDesign regularised = design::AllNodesDesign();
  regularised.priorWeight = 3;
  regularised.prior.fill(0.03L);
  regularised.smoothingWeight = 5;
  const design::ObservationDesign designs[] = {design::DefaultDesign(), regularised};
  RecordedSolve solve;
  auto forward = std::make_unique<DepthSensitivity>();
  Real worst = 0;
  for (Point& p : Points()) {
    const FlowState& flow = p.task.task->flow;
    ASSERT_EQ(SolveFlowSensitivity(flow, p.n, *forward), generic::kNoFailedNode) << p.name;
    ASSERT_EQ(solve.Record(flow, p.n), generic::kNoFailedNode) << p.name;
    for (int j = 0; j < kNodeCount; ++j) {
      for (int k = 0; k < kLevelCount; ++k) ASSERT_EQ(solve.Depth()[j][k], forward->depth[j][k]) << p.name;
    }
    GridArray observed{};
    TaskObservations(flow, observed);
    for (int d = 0; d < 2; ++d) {
      NodeVector expected{}, reverse{};
      const Real J = design::DesignFunctional(designs[d], observed, p.n, forward->depth, forward->derivative,
                                              forward->levelTime, expected);
      EXPECT_EQ(design::ReverseDesignFunctional(solve, designs[d], observed, p.n, reverse), J) << p.name;
      const Real scale = LargestMagnitude(expected);
      ASSERT_GT(scale, 0) << p.name;
      for (int i = 0; i < kNodeCount; ++i) {
        const Real relative = std::fabs(reverse[i] - expected[i]) / scale;
        worst = std::max(worst, relative);
        EXPECT_LE(relative, 1e-15L) << p.name << " design " << d << " node " << i;
      }
    }
  }
  std::printf("largest difference, relative to the largest component: %.3Le\n", worst);
}

// The tape swept back from one depth gives that depth's row of the forward
// mode's sensitivity: every node and level, not only the observed ones.
TEST(ReverseGradient, OneDepthSeededGivesItsRowOfTheSensitivity) {
  auto p = PrepareTask();
  const NodeVector n = p.task->current.Roughness;
  auto forward = std::make_unique<DepthSensitivity>();
  ASSERT_EQ(SolveFlowSensitivity(p.task->flow, n, *forward), generic::kNoFailedNode);
  RecordedSolve solve;
  ASSERT_EQ(solve.Record(p.task->flow, n), generic::kNoFailedNode);
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) {
      GridArray seed{};
      seed[j][k] = 1;
      NodeVector row{};
      solve.Gradient(seed, row);
      NodeVector expected{};
      for (int i = 0; i < kNodeCount; ++i) expected[i] = forward->derivative[j][k][i];
      const Real scale = LargestMagnitude(expected);
      for (int i = 0; i < kNodeCount; ++i) {
        if (k == 0) {
          EXPECT_EQ(row[i], 0);  // level 0 does not depend on the roughness
        } else {
          EXPECT_LE(std::fabs(row[i] - expected[i]), 1e-15L * scale) << j << " " << k << " " << i;
        }
      }
    }
  }
}

// A depth that fails stops the record at the node that SolveFlow names.
TEST(ReverseGradient, AFailingDepthNamesTheNodeOfTheSolve) {
  auto p = PrepareTask();
  NodeVector n;
  n.fill(1.0L);  // far too rough: a depth fails
  RecordedSolve solve;
  auto forward = std::make_unique<DepthSensitivity>();
  const int failed = solve.Record(p.task->flow, n);
  ASSERT_NE(failed, generic::kNoFailedNode);
  EXPECT_EQ(failed, SolveFlowSensitivity(p.task->flow, n, *forward));
}

// J(n + h d) - J(n) - h g.d falls as h^2 when g is the gradient of J: the
// ratio of the remainders at h and h / 2 is 4, for the reverse mode's
// gradient and for the one of the packed tangents in double. The system's
// adjoint, a gradient of the flow equations rather than of the solve,
// leaves a remainder of order h (ratio 2): the test tells the two apart.
TEST(ExactGradients, TaylorRemainderIsOfSecondOrder) {
  for (const host::NamedCurve& c : SolvableCurves()) {
    testing::TaskInputs in;
    in.curve = c.values;
    auto p = PrepareTask(in);
    TaskState& task = *p.task;
    const NodeVector n = task.current.Roughness;
    // Nodes 0 and 12 follow nodes 1 and 11 in the task: the direction
    // keeps them there, so that the adjoint's density is a gradient of J
    // along it.
    NodeVector d{};
    std::mt19937_64 engine(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 1; i < kLastNode; ++i) d[i] = 0.002L * static_cast<Real>(u(engine));
    d[0] = d[1];
    d[kLastNode] = d[kLastNode - 1];
    GridArray observed{};
    TaskObservations(task.flow, observed);
    NodeVector reverse{}, packed{};
    RecordedSolve solve;
    ASSERT_EQ(solve.Record(task.flow, n), generic::kNoFailedNode);
    design::ReverseDesignFunctional(solve, design::DefaultDesign(), observed, n, reverse);
    auto s = std::make_unique<DepthSensitivity>();
    ASSERT_EQ(design::SolveFlowJacobian(task.flow, n, *s), generic::kNoFailedNode);
    design::DesignFunctional(design::DefaultDesign(), observed, n, s->depth, s->derivative, s->levelTime, packed);
    const Real J0 = SolveFlow(task, n);
    NodeVector adjoint{};
    Real norm = 0;
    AdjointGradient(task, n, adjoint, norm);
    struct Slope {
      const char* name;
      Real slope;
      double ratio;      // of the remainders at h and h / 2
      double tolerance;  // of that ratio
    };
    std::vector<Slope> slopes = {{"reverse", 0, 4, 0.005}, {"packed double", 0, 4, 0.005}, {"adjoint", 0, 2, 0.05}};
    for (int i = 0; i < kNodeCount; ++i) {
      slopes[0].slope += reverse[i] * d[i];
      slopes[1].slope += packed[i] * d[i];
    }
    // The adjoint's density leaves out the ends: they are taken from the
    // exact gradient, so that only the interior differs.
    for (int i = 1; i < kLastNode; ++i) slopes[2].slope += adjoint[i] * channel::kSpacing * d[i];
    slopes[2].slope += reverse[0] * d[0] + reverse[kLastNode] * d[kLastNode];
    auto remainder = [&](Real h, Real slope) {
      NodeVector moved = n;
      for (int i = 0; i < kNodeCount; ++i) moved[i] += h * d[i];
      return std::fabs(SolveFlow(task, moved) - J0 - h * slope);
    };
    for (const Slope& g : slopes) {
      for (Real h = 1.0L / 32; h >= 1.0L / 1024; h /= 2) {
        const Real ratio = remainder(h, g.slope) / remainder(h / 2, g.slope);
        EXPECT_NEAR(static_cast<double>(ratio), g.ratio, g.tolerance)
            << c.name << " " << g.name << " h " << static_cast<double>(h);
      }
    }
    EXPECT_EQ(task.StopFlag, 0) << c.name;
  }
}

// The gradient sources of the task give the forward mode's, each counting
// one gradient evaluation: the reverse mode to 1e-15 of the largest
// component, the packed tangents in double to 2e-15.
TEST(ExactGradients, TheTasksGradientSourcesEqualTheForwardOne) {
  struct Case {
    const char* name;
    void (*source)(TaskState&, const NodeVector&, NodeVector&, Real&);
    Real tolerance;
  };
  const Case cases[] = {{"reverse", design::ReverseExactGradient, 1e-15L},
                        {"packed double", design::ExactGradient, 2e-15L}};
  for (const host::NamedCurve& c : SolvableCurves()) {
    testing::TaskInputs in;
    in.curve = c.values;
    auto p = PrepareTask(in);
    TaskState& task = *p.task;
    const NodeVector n = task.current.Roughness;
    SolveFlow(task, n);
    NodeVector forward{};
    Real forwardNorm = 0;
    design::ForwardExactGradient(task, n, forward, forwardNorm);
    const Real scale = LargestMagnitude(forward);
    for (const Case& s : cases) {
      NodeVector g{};
      Real norm = 0;
      const long long before = task.Evaluations.adjointSweeps;
      s.source(task, n, g, norm);
      EXPECT_EQ(task.Evaluations.adjointSweeps, before + 1) << s.name;
      EXPECT_EQ(g[0], 0) << s.name;
      EXPECT_EQ(g[kLastNode], 0) << s.name;
      for (int i = 0; i < kNodeCount; ++i) {
        EXPECT_LE(std::fabs(g[i] - forward[i]), s.tolerance * scale) << c.name << " " << s.name << " " << i;
      }
      EXPECT_LE(std::fabs(norm - forwardNorm), s.tolerance * forwardNorm) << c.name << " " << s.name;
    }
    EXPECT_EQ(task.StopFlag, 0);
  }
}

// The packed Jacobians against the forward mode in extended reals: the
// depths to the bit, the derivatives within the stated tolerance of the
// largest derivative by the same node (over every node and level): 1e-14
// with tangents in double, 1e-16 with tangents in extended reals.
TEST(PackedJacobian, EqualsTheExtendedForwardModeWithinItsTolerance) {
  struct Case {
    const char* name;
    int (*solve)(const FlowState&, const NodeVector&, DepthSensitivity&);
    Real tolerance;
  };
  const Case cases[] = {{"double tangents", design::SolveFlowJacobian, 1e-14L},
                        {"extended tangents", design::SolveFlowJacobianExtended, 1e-16L}};
  auto forward = std::make_unique<DepthSensitivity>();
  auto packed = std::make_unique<DepthSensitivity>();
  for (const Case& c : cases) {
    Real worst = 0;
    for (Point& p : Points()) {
      const FlowState& flow = p.task.task->flow;
      ASSERT_EQ(SolveFlowSensitivity(flow, p.n, *forward), generic::kNoFailedNode);
      ASSERT_EQ(c.solve(flow, p.n, *packed), generic::kNoFailedNode) << c.name << " " << p.name;
      for (int i = 0; i < kNodeCount; ++i) {
        Real scale = 0;
        for (int j = 0; j < kNodeCount; ++j) {
          for (int k = 0; k < kLevelCount; ++k) scale = std::max(scale, std::fabs(forward->derivative[j][k][i]));
        }
        ASSERT_GT(scale, 0);
        for (int j = 0; j < kNodeCount; ++j) {
          for (int k = 0; k < kLevelCount; ++k) {
            ASSERT_EQ(packed->depth[j][k], forward->depth[j][k]) << c.name << " " << p.name;
            const Real relative = std::fabs(packed->derivative[j][k][i] - forward->derivative[j][k][i]) / scale;
            worst = std::max(worst, relative);
            EXPECT_LE(relative, c.tolerance) << c.name << " " << p.name << " node " << j << " level " << k
                                             << " by roughness " << i;
          }
        }
      }
    }
    std::printf("%s: largest difference, relative to its column's largest: %.3Le\n", c.name, worst);
  }
}

// A failing depth stops the packed solves at the forward mode's node.
TEST(PackedJacobian, AFailingDepthNamesTheNodeOfTheSolve) {
  auto p = PrepareTask();
  NodeVector n;
  n.fill(1.0L);
  auto s = std::make_unique<DepthSensitivity>();
  const int failed = SolveFlowSensitivity(p.task->flow, n, *s);
  ASSERT_NE(failed, generic::kNoFailedNode);
  EXPECT_EQ(design::SolveFlowJacobian(p.task->flow, n, *s), failed);
  EXPECT_EQ(design::SolveFlowJacobianExtended(p.task->flow, n, *s), failed);
}

}  // namespace
}  // namespace tarvesk
