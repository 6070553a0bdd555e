// Values that are not finite stop the task at once with a message that says
// what and where, and the iterate stays the last finite one.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/methods/LineSearch.h"
#include "support/IterateChecks.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::ExpectIterate;
using testing::PrepareTask;
using testing::PreparedTask;
using testing::Snapshot;
using testing::TaskInputs;

constexpr Real kInfinity = std::numeric_limits<Real>::infinity();
constexpr Real kNaN = std::numeric_limits<Real>::quiet_NaN();

TEST(AdjointGradient, AGradientThatIsNotFiniteStopsTheTaskNamingItsNode) {
  PreparedTask p = PrepareTask();
  TaskState& t = *p.task;
  SolveFlow(t, t.current.Roughness);
  t.flow.Discharge[5][0] = kNaN;  // read at node 5 alone, in the last backward step
  NodeVector g{};
  Real norm = 0;
  AdjointGradient(t, t.current.Roughness, g, norm);
  EXPECT_EQ(t.StopFlag, 1);
  EXPECT_EQ(t.NonFiniteStop, 1);
  EXPECT_EQ(t.Message.Text(), "Error! The gradient is not a finite number at x=8.333 km.");
}

TEST(SolveFlow, AMisfitThatIsNotFiniteStopsTheTaskNamingTheEnd) {
  struct Case {
    bool downstream;
    const char* message;
  };
  for (const Case c : {Case{true, "Error! The misfit of the depth of water is not a finite number at x=20 km."},
                       Case{false, "Error! The misfit of the depth of water is not a finite number at x=0 km."}}) {
    PreparedTask p = PrepareTask();
    TaskState& t = *p.task;
    (c.downstream ? t.flow.ObservedDepthDownstream : t.flow.ObservedDepthUpstream)[10] = kInfinity;
    EXPECT_EQ(SolveFlow(t, t.current.Roughness), 0);
    EXPECT_EQ(t.StopFlag, 1);
    EXPECT_EQ(t.NonFiniteStop, 1);
    EXPECT_EQ(t.Message.Text(), c.message);
  }
}

// Both line searches refuse a direction or initial step that is not finite
// and commit nothing.
TEST(LineSearch, ADirectionOrStepThatIsNotFiniteStopsTheTaskAndCommitsNothing) {
  struct Case {
    bool scaled;
    int node;
    Real value, alpha0;
    const char* message;
  };
  const Case cases[] = {
      {false, 4, kNaN, 1, "Error! The search direction is not a finite number at x=6.667 km."},
      {true, 11, -kInfinity, 1, "Error! The search direction is not a finite number at x=18.333 km."},
      {false, 0, 0, kInfinity, "Error! The initial step of the line search is not a finite number."},
      {true, 0, 0, kNaN, "Error! The initial step of the line search is not a finite number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PreparedTask p = PrepareTask();
    TaskState& t = *p.task;
    NodeVector d = t.current.Gradient;
    if (c.node != 0) d[c.node] = c.value;
    const auto entry = Snapshot(t);
    t.StepLength = 1;
    (c.scaled ? ScaledLineSearch : WolfeLineSearch)(t, d, c.alpha0);
    EXPECT_EQ(t.StopFlag, 1);
    EXPECT_EQ(t.NonFiniteStop, 1);
    EXPECT_EQ(t.Message.Text(), c.message);
    ExpectIterate(t, entry);
    EXPECT_EQ(t.StepLength, 1);
  }
}

// Every method, when the functional of the first point it evaluates is not
// finite: the task stops in the same call with the count unchanged, and the
// record shows the iterate the iteration began with.
TEST(RunTask, EveryMethodStopsAtOnceOnAFunctionalThatIsNotFinite) {
  for (int method = 0; method <= 6; ++method) {
    SCOPED_TRACE(method);
    TaskInputs in;
    in.method = method;
    PreparedTask p = PrepareTask(in);
    TaskState& t = *p.task;
    const auto entry = Snapshot(t);
    t.flow.ObservedDepthDownstream[7] = kInfinity;
    RunTask(t, p.record);
    EXPECT_EQ(p.record.StopFlag, 1);
    EXPECT_EQ(p.record.IterationCount, 1);
    EXPECT_EQ(t.Message.Text(), "Error! The misfit of the depth of water is not a finite number at x=20 km.");
    ExpectIterate(t, entry);
  }
}

}  // namespace
}  // namespace tarvesk
