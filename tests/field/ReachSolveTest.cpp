// The solve on a reach of the user's own, against the system's channel as
// the task and the observation design solve it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Units2/flow/FlowSensitivity.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskState.h"
#include "design/DesignedProblem.h"
#include "field/Reach.h"
#include "field/ReachSolve.h"
#include "platform/FloatingPointEnvironment.h"

namespace tarvesk::field {
namespace {

// The system's set-up of a reference curve, as the model library makes it.
struct SystemProblem {
  std::unique_ptr<TaskState> task = std::make_unique<TaskState>();
  std::unique_ptr<design::DesignedProblem> problem = std::make_unique<design::DesignedProblem>();
  explicit SystemProblem(const double (&curve)[7]) {
    TaskRecord record;
    std::memset(&record, 0, sizeof record);
    record.MethodCode = 1;
    record.InnerStepLimit = 10;
    record.HistoryDepth = 5;
    for (int i = 1; i <= 7; ++i) record.Points[i].Y = curve[i - 1];
    FirstCallSetUp(*task, record);
    IterationZeroSetUp(*task, record);
    task->StopFlag = 0;
    EXPECT_TRUE(design::SetUpProblem(*problem, task->flow, task->ReferenceRoughness, design::DefaultDesign()));
  }
};

constexpr double kVaried[7] = {100, 130, 90, 160, 110, 70, 140};

TEST(ReachSolve, TheSystemsChannelGivesTheDepthsAndDerivativesOfTheSystemToTheBit) {
  platform::TaskFloatingPointEnvironment environment;
  SystemProblem system(kVaried);
  const Reach reach = SystemReach(system.task->ReferenceRoughness);
  for (const Real value : {0.035L, 0.02L, 0.05L}) {
    NodeVector n{};
    for (int j = 0; j < kNodeCount; ++j) n[j] = value + 0.001L * j;
    auto expected = std::make_unique<DepthSensitivity>();
    ASSERT_EQ(SolveFlowSensitivity(system.problem->flow, n, *expected), -1);
    ReachSolution solution;
    ASSERT_TRUE(SolveReach(reach, std::vector<Real>(n.begin(), n.end()), true, solution)) << solution.message;
    ASSERT_EQ(solution.timeStep, system.problem->flow.TimeStep);
    for (int j = 0; j < kNodeCount; ++j) {
      for (int k = 0; k < kLevelCount; ++k) {
        ASSERT_EQ(solution.Depth(j, k), expected->depth[j][k]) << j << " " << k;
        ASSERT_EQ(solution.levelTime[k], expected->levelTime[k]);
        for (int i = 0; i < kNodeCount; ++i) {
          ASSERT_EQ(solution.derivative[(static_cast<std::size_t>(j) * kLevelCount + k) * kNodeCount + i],
                    expected->derivative[j][k][i])
              << j << " " << k << " " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvesk::field
