// The solve on a reach of the user's own, against the system's channel as
// the task and the observation design solve it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Units2/flow/FlowSensitivity.h"
#include "Units2/interface/ControlCurve.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskState.h"
#include "design/DesignedProblem.h"
#include "design/Identifiability.h"
#include "design/PackedSensitivity.h"
#include "field/Calibration.h"
#include "field/InputError.h"
#include "field/Observations.h"
#include "field/Reach.h"
#include "field/ReachFile.h"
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
    ASSERT_EQ(design::SolveFlowJacobian(system.problem->flow, n, *expected), -1);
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

std::string TempPath(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("tarvesk-field-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// The system's channel written as a reach file, with the twin set-up of
// the reference roughness given to 21 digits (every extended real exactly).
std::string SystemReachFile(const NodeVector& reference, const std::string& parameters = "nodes") {
  const std::string path = TempPath("system.toml");
  std::ofstream out(path);
  out << "[reach]\nlength = 20000.00004\nwidth = 30.0\nbed_slope = 0.00015\nnodes = 13\ngravity = 9.8156\n"
         "[time]\nlevels = 22\ncourant = 0.9\n[upstream]\ndischarge = 107.0\n"
         "[downstream]\ncondition = \"discharge\"\ndischarge = 107.0\n"
         "[initial]\nstate = \"twin\"\nupstream_depth = 4.5\nroughness = [";
  char text[64];
  for (int j = 0; j < kNodeCount; ++j) {
    std::snprintf(text, sizeof text, "%s%.21Lg", j == 0 ? "" : ", ", reference[j]);
    out << text;
  }
  out << "]\n[roughness]\nparameters = \"" << parameters << "\"\n";
  return path;
}

// The design's observations: both end nodes at every level.
Observations DesignObservations(const SystemProblem& system, const Reach& reach) {
  Observations obs;
  obs.file = "in memory";
  for (int j : {0, kLastNode}) {
    for (int k = 0; k < kLevelCount; ++k) {
      Observation o;
      o.km = reach.NodeKm(j);
      o.time = system.problem->flow.LevelTime[k];
      o.depth = system.problem->observed[j][k];
      obs.rows.push_back(o);
    }
  }
  return obs;
}

TEST(ReachFile, TheSystemsChannelAsAFileGivesTheModelsResidualsAndJacobianToTheBit) {
  platform::TaskFloatingPointEnvironment environment;
  SystemProblem system(kVaried);
  const Reach reach = ReadReach(SystemReachFile(system.task->ReferenceRoughness));
  const Observations obs = DesignObservations(system, reach);
  for (const Real value : {0.035L, 0.028L}) {
    NodeVector n{};
    for (int j = 0; j < kNodeCount; ++j) n[j] = value + 0.0007L * j;
    design::Residuals expected;
    int failedNode = 0;
    ASSERT_TRUE(design::EvaluateResiduals(*system.problem, n, expected, failedNode));
    Evaluation e;
    ASSERT_TRUE(Evaluate(reach, obs, std::vector<Real>(n.begin(), n.end()), true, e)) << e.solution.message;
    ASSERT_EQ(e.residuals.size(), expected.values.size());
    for (std::size_t r = 0; r < e.residuals.size(); ++r) {
      ASSERT_EQ(e.residuals[r], expected.values[r]) << r;
      for (int i = 0; i < kNodeCount; ++i) ASSERT_EQ(e.jacobian[r * kNodeCount + i], expected.jacobian[r * kNodeCount + i]);
    }
  }
}

// The host's curve "varied" and its seven control values as roughness
// (the host scale, each held as a 64-bit real as the system holds it).
constexpr double kHostVaried[7] = {100, 150, 170, 120, 60, 90, 140};
std::vector<Real> ControlRoughness(const double (&curve)[7]) {
  std::vector<Real> y;
  for (double v : curve) y.push_back(static_cast<Real64>(kHostScale * v + kHostOffset));
  return y;
}

TEST(ReachFile, TheSevenControlPointsGiveTheSystemsNodeRoughnessOfTheCurve) {
  platform::TaskFloatingPointEnvironment environment;
  SystemProblem system(kHostVaried);
  const Reach reach = ReadReach(SystemReachFile(system.task->ReferenceRoughness, "control_points"));
  ASSERT_EQ(reach.Parameters(), 7);
  EXPECT_EQ(reach.parameterNames.front(), "control point 1 (km 0)");
  EXPECT_EQ(reach.parameterNames.back(), "control point 7 (km 20)");
  const std::vector<Real> n = reach.NodeRoughness(ControlRoughness(kHostVaried));
  // The system rounds the cubic's coefficients to 64-bit reals: the same
  // roughness to a few units in the last place of a double.
  for (int j = 0; j < kNodeCount; ++j) {
    EXPECT_NEAR(n[j], system.task->ReferenceRoughness[j], 1e-16L) << j;
  }
  // Another node count reads the same curve at its own nodes: 25 nodes
  // fall on the 13 and half-way between them; a constant stays constant.
  const std::vector<Real> m13 = ControlPointMap(13), m25 = ControlPointMap(25), m10 = ControlPointMap(10);
  for (int j = 0; j < 13; ++j) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(m25[(2 * j) * 7 + i], m13[j * 7 + i]) << j << " " << i;
  }
  for (int j = 0; j < 10; ++j) {
    Real sum = 0;
    for (int i = 0; i < 7; ++i) sum += m10[j * 7 + i];
    EXPECT_NEAR(sum, 1, 1e-18L) << j;
  }
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m10[9 * 7 + i], i == 6 ? 1 : 0);
}

// Observations made by the reach's own solve at gauges, with noise of sd
// noise (0: none) and the seed's deviates.
Observations Simulated(const Reach& reach, const std::vector<Real>& p, const std::vector<Real>& gauges,
                       Real noise = 0, std::uint64_t seed = 1) {
  ReachSolution s;
  EXPECT_TRUE(SolveReach(reach, p, false, s)) << s.message;
  return SimulatedObservations(reach, s, gauges, 1, noise, seed);
}

const std::string kExampleReach = std::string(TARVESK_FIELD_EXAMPLES) + "/reach.toml";

TEST(Calibration, NoiseFreeObservationsOfTheExampleGiveBackTheRoughnessUsed) {
  platform::TaskFloatingPointEnvironment environment;
  const Reach reach = ReadReach(kExampleReach);
  const std::vector<Real> truth = {0.030L, 0.040L, 0.032L, 0.045L, 0.028L};
  for (const std::vector<Real>& gauges : {std::vector<Real>{0, 30}, std::vector<Real>{0, 7.5, 15, 22.5, 30}}) {
    const Observations obs = Simulated(reach, truth, gauges);
    CalibrationResult result;
    ASSERT_TRUE(Calibrate(reach, obs, CalibrationOptions{}, result)) << result.message;
    EXPECT_TRUE(result.converged) << result.message;
    for (int i = 0; i < reach.Parameters(); ++i) {
      EXPECT_EQ(reach.start[i], 0.035L);
      EXPECT_LT(std::fabs(result.x[i] - truth[i]), 1e-8L) << reach.parameterNames[i] << " with " << gauges.size();
    }
  }
}

TEST(Calibration, NoiseFreeObservationsGiveBackTheSevenControlValues) {
  platform::TaskFloatingPointEnvironment environment;
  SystemProblem system(kHostVaried);
  const Reach reach = ReadReach(SystemReachFile(system.task->ReferenceRoughness, "control_points"));
  const std::vector<Real> truth = ControlRoughness(kHostVaried);
  const Observations obs = Simulated(reach, truth, {0, reach.NodeKm(kLastNode)});
  CalibrationResult result;
  ASSERT_TRUE(Calibrate(reach, obs, CalibrationOptions{}, result)) << result.message;
  EXPECT_TRUE(result.converged) << result.message;
  for (int i = 0; i < reach.Parameters(); ++i) {
    EXPECT_EQ(reach.start[i], 0.035L);
    EXPECT_LT(std::fabs(result.x[i] - truth[i]), 1e-8L) << reach.parameterNames[i];
  }
}

// "Determined" is one rule for the field and the channel model: the
// system's channel as a reach, calibrated to the design's end gauges, and
// the design at that estimate give the same posterior and the same verdict
// node by node. The rule looks at the sd against the parameter's own
// range, so a reach whose bounds are 0.3 of the channel's [0, 0.1] at a
// noise sigma is judged as the channel at sigma / 0.3.
TEST(Calibration, TheFieldAndTheChannelModelGiveOneVerdictOnOnePosterior) {
  platform::TaskFloatingPointEnvironment environment;
  SystemProblem system(kVaried);
  Reach reach = ReadReach(SystemReachFile(system.task->ReferenceRoughness));
  const Observations obs = DesignObservations(system, reach);
  struct Case {
    Real noise, lower, upper, channelNoise;
    int leastUndetermined, mostUndetermined;
  };
  const Case cases[] = {{0.001L, 0, 0.1L, 0.001L, 0, 0},
                        {0.005L, 0, 0.1L, 0.005L, 1, kNodeCount - 1},
                        {0.01L, 0, 0.1L, 0.01L, 1, kNodeCount - 1},
                        {0.0015L, 0.02L, 0.05L, 0.005L, 1, kNodeCount - 1}};
  for (const Case& c : cases) {
    reach.noise = c.noise;
    reach.lower.assign(kNodeCount, c.lower);
    reach.upper.assign(kNodeCount, c.upper);
    CalibrationResult result;
    ASSERT_TRUE(Calibrate(reach, obs, CalibrationOptions{}, result)) << result.message;
    ASSERT_TRUE(result.converged) << result.message;
    NodeVector n{};
    for (int j = 0; j < kNodeCount; ++j) n[j] = result.x[j];
    design::Residuals residuals;
    int failedNode = 0;
    ASSERT_TRUE(design::EvaluateResiduals(*system.problem, n, residuals, failedNode));
    const design::Identifiability channel = design::IdentifiabilityOf(residuals, c.channelNoise);
    const design::Determination verdict = design::DeterminationOf(n, channel.posteriorStd, c.channelNoise, false);
    int undetermined = 0;
    for (int j = 0; j < kNodeCount; ++j) {
      const Real scaled = result.id.sd[j] * (c.channelNoise / c.noise);
      EXPECT_NEAR(static_cast<double>(scaled / channel.posteriorStd[j]), 1.0, 1e-6) << j;
      EXPECT_EQ(result.determined[j], verdict.determined[j])
          << "node " << j << " at " << static_cast<double>(c.noise) << " m: field sd "
          << static_cast<double>(result.id.sd[j]) << ", channel sd " << static_cast<double>(channel.posteriorStd[j]);
      undetermined += result.determined[j] ? 0 : 1;
    }
    EXPECT_GE(undetermined, c.leastUndetermined) << static_cast<double>(c.noise);
    EXPECT_LE(undetermined, c.mostUndetermined) << static_cast<double>(c.noise);
    EXPECT_EQ(result.success, verdict.warnings.empty());
    // The field's warnings begin as the channel's.
    for (const std::string& w : result.warnings) {
      const bool ruled = w.rfind(design::kUndeterminedWarning, 0) == 0 || w.rfind(design::kBoundWarning, 0) == 0;
      EXPECT_TRUE(ruled) << w;
    }
    EXPECT_EQ(static_cast<int>(result.warnings.size()), undetermined);
  }
}

// With 1 cm noise the estimates of 30 seeds spread as the posterior at the
// roughness used predicts (within 30 %), for two gauges and for five.
TEST(Calibration, TheSpreadOfThirtyNoisyCalibrationsIsThePredictedPosteriorSd) {
  platform::TaskFloatingPointEnvironment environment;
  const Reach reach = ReadReach(kExampleReach);
  const std::vector<Real> truth = {0.030L, 0.040L, 0.032L, 0.045L, 0.028L};
  const int P = reach.Parameters();
  for (const std::vector<Real>& gauges : {std::vector<Real>{0, 30}, std::vector<Real>{0, 7.5, 15, 22.5, 30}}) {
    Evaluation atTruth;
    ASSERT_TRUE(Evaluate(reach, Simulated(reach, truth, gauges), truth, true, atTruth));
    const Identifiability predicted = IdentifiabilityOf(atTruth, P, 0.01L);
    std::vector<Real> sum(P, 0), sumSq(P, 0);
    constexpr int kSeeds = 30;
    for (int seed = 1; seed <= kSeeds; ++seed) {
      CalibrationResult result;
      ASSERT_TRUE(Calibrate(reach, Simulated(reach, truth, gauges, 0.01L, seed), CalibrationOptions{}, result));
      ASSERT_TRUE(result.converged) << result.message;
      for (int i = 0; i < P; ++i) {
        sum[i] += result.x[i];
        sumSq[i] += result.x[i] * result.x[i];
      }
    }
    for (int i = 0; i < P; ++i) {
      if (!(predicted.sd[i] <= LargestDeterminedStd(reach, i))) continue;  // a zone the gauges do not determine
      const Real mean = sum[i] / kSeeds;
      const Real spread = std::sqrt((sumSq[i] - kSeeds * mean * mean) / (kSeeds - 1));
      EXPECT_NEAR(static_cast<double>(spread / predicted.sd[i]), 1.0, 0.3)
          << reach.parameterNames[i] << " with " << gauges.size() << " gauges: spread " << static_cast<double>(spread)
          << ", predicted " << static_cast<double>(predicted.sd[i]);
    }
  }
}

TEST(Calibration, TheDiscrepancyPrincipleWeighsThePriorUntilTheMisfitIsTheNoise) {
  platform::TaskFloatingPointEnvironment environment;
  Reach reach = ReadReach(kExampleReach);
  reach.priorWeightByDiscrepancy = true;
  const std::vector<Real> truth = {0.030L, 0.040L, 0.032L, 0.045L, 0.028L};
  // Observations closer than the noise: a prior weight that lets the fit
  // miss them by the noise, and the bias that it brings.
  const Observations exact = Simulated(reach, truth, {0, 30});
  CalibrationResult result;
  ASSERT_TRUE(Calibrate(reach, exact, CalibrationOptions{}, result));
  EXPECT_GT(result.priorWeight, 0);
  Real misfit = 0;
  for (int i = 0; i < result.at.observationRows; ++i) misfit += result.fun[i] * result.fun[i];
  const Real target = static_cast<Real>(exact.rows.size()) * reach.noise * reach.noise;
  EXPECT_NEAR(static_cast<double>(misfit / target), 1.0, 1e-3);
  Real largestBias = 0;
  for (Real b : result.bias) largestBias = std::fmax(largestBias, std::fabs(b));
  EXPECT_GT(largestBias, 0);
  // Observations noisier than the reach says (2 cm where it says 1 cm): they
  // miss by more than the noise without a prior, which then gets no weight.
  Observations louder = Simulated(reach, truth, {0, 30}, 0.02L, 7);
  for (Observation& row : louder.rows) row.sd = 0;  // no sd of their own: the reach's 1 cm
  CalibrationResult noisy;
  ASSERT_TRUE(Calibrate(reach, louder, CalibrationOptions{}, noisy));
  EXPECT_EQ(noisy.priorWeight, 0);
}

TEST(Calibration, GaugesBetweenNodesAndTimesBetweenLevelsReadTheModelLinearly) {
  platform::TaskFloatingPointEnvironment environment;
  const Reach reach = ReadReach(kExampleReach);
  ReachSolution s;
  ASSERT_TRUE(SolveReach(reach, reach.start, false, s));
  // km 1.0 lies 0.8 of the way from node 0 (km 0) to node 1 (km 1.25);
  // 180 s lies half way between levels 1 and 2 (120 s apart).
  const ReadingPoint at = ReadingPointOf(reach, s.levelTime, 1.0L, 180.0L);
  EXPECT_EQ(at.node, 0);
  EXPECT_EQ(at.level, 1);
  const Real atNode0 = s.Depth(0, 1) + 0.5L * (s.Depth(0, 2) - s.Depth(0, 1));
  const Real atNode1 = s.Depth(1, 1) + 0.5L * (s.Depth(1, 2) - s.Depth(1, 1));
  EXPECT_NEAR(static_cast<double>(ReadAt(at, s.levels, s.depth)),
              static_cast<double>(atNode0 + 0.8L * (atNode1 - atNode0)), 1e-15);
  // On a node and a level, the node's depth on that level itself.
  const ReadingPoint on = ReadingPointOf(reach, s.levelTime, 30.0L, s.levelTime.back());
  EXPECT_EQ(ReadAt(on, s.levels, s.depth), s.Depth(reach.nodes - 1, reach.levels - 1));
}

TEST(Calibration, TheSchemesOwnSteadyStateWithConstantDischargeShowsTwoGaugesTwoDirectionsAtMost) {
  platform::TaskFloatingPointEnvironment environment;
  SystemProblem system(kVaried);
  Reach reach = SystemReach(system.task->ReferenceRoughness);
  // The discharge at both ends holds no steady state of the scheme (its
  // volume drifts); uniform flow at the downstream end does.
  reach.initial = InitialState::kEquilibrium;
  reach.downstream = EndCondition::kNormalDepth;
  reach.timeStep = system.problem->flow.TimeStep;
  reach.courant = 0;
  const std::vector<Real> reference(system.task->ReferenceRoughness.begin(), system.task->ReferenceRoughness.end());
  const Observations obs = Simulated(reach, reference, {0, reach.NodeKm(kLastNode)});
  Evaluation e;
  ASSERT_TRUE(Evaluate(reach, obs, std::vector<Real>(kNodeCount, 0.035L), true, e)) << e.solution.message;
  // The steady state stays steady: every level the same.
  for (int k = 1; k < reach.levels; ++k) EXPECT_NEAR(static_cast<double>(e.solution.Depth(6, k) - e.solution.Depth(6, 0)), 0, 1e-12);
  const Identifiability id = IdentifiabilityOf(e, kNodeCount, 0.01L);
  EXPECT_LE(id.rank, 2);
  bool unbounded = false;
  for (Real sd : id.sd) unbounded = unbounded || std::isinf(sd);
  EXPECT_TRUE(unbounded);
}

const std::string kFixtures = TARVESK_FIELD_FIXTURES;

TEST(ReachFile, SeriesAtBothEndsAreWhatTheSolveHoldsThere) {
  platform::TaskFloatingPointEnvironment environment;
  const Reach reach = ReadReach(kFixtures + "/series-reach.toml");
  ReachSolution s;
  ASSERT_TRUE(SolveReach(reach, reach.start, true, s)) << s.message;
  const int last = reach.nodes - 1;
  // The inflow: 30 m3/s at t = 0, linear to 60 at 600 s, 45 at 1200 s and
  // 30 at 2400 s; the stage 1.8 m, linear to 2.1 at 1800 s and held there.
  const struct {
    int level;
    Real inflow, stage;
  } cases[] = {{0, 30, 1.8L}, {5, 45, 1.85L}, {10, 60, 1.9L}, {30, 37.5L, 2.1L}, {39, 30.75L, 2.1L}};
  for (const auto& c : cases) {
    EXPECT_NEAR(static_cast<double>(s.discharge[c.level]), static_cast<double>(c.inflow), 1e-12) << c.level;
    EXPECT_NEAR(static_cast<double>(s.Depth(last, c.level)), static_cast<double>(c.stage), 1e-12) << c.level;
  }
  // The stage is prescribed: no roughness moves it.
  for (int i = 0; i < reach.Parameters(); ++i) {
    EXPECT_EQ(s.derivative[(static_cast<std::size_t>(last) * reach.levels + 20) * reach.Parameters() + i], 0);
  }
}

TEST(Observations, ClockTimesCountFromTheReachsStartAndEmptyCellsAreMissing) {
  const Reach reach = ReadReach(kFixtures + "/series-reach.toml");
  const Observations obs = ReadObservations(kFixtures + "/clock-times.csv", reach.startTime);
  ASSERT_EQ(obs.rows.size(), 2u);  // the empty depth is a missing value
  EXPECT_EQ(obs.rows[0].time, 0);  // 05:00Z is 06:00+01:00
  EXPECT_EQ(obs.rows[0].sd, 0);    // no sd of its own
  EXPECT_EQ(obs.rows[1].time, 1200);
  EXPECT_EQ(obs.rows[1].sd, 0.02L);
  EXPECT_EQ(obs.rows[1].line, 4);
  EXPECT_THROW(ReadObservations(kFixtures + "/clock-times.csv", ""), InputError);
}

}  // namespace
}  // namespace tarvesk::field
