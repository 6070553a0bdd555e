// The calibration of the worked example (25 nodes, 100 levels, 5 zones,
// two gauges, observations without noise, from 0.035 everywhere) on one
// core: its time in seconds, and in solve-equivalents (its time over the
// time of one solve of the reach in extended reals, measured in the same
// run; both in this thread's processor time, so that the ratio holds on a
// loaded machine). Beside it the solve itself and the solve with the derivatives by
// the five zones.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <ctime>
#include <string>

#include "field/Calibration.h"
#include "field/Observations.h"
#include "field/ReachFile.h"
#include "field/ReachSolve.h"
#include "platform/FloatingPointEnvironment.h"

namespace {

using tarvesk::Real;

// The processor time of this thread (s): the ratios hold on a loaded machine.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
using namespace tarvesk::field;

const std::vector<Real> kTruth = {0.030L, 0.040L, 0.032L, 0.045L, 0.028L};

const Reach& Example() {
  static const Reach reach = ReadReach(std::string(TARVESK_FIELD_EXAMPLES) + "/reach.toml");
  return reach;
}

Observations TwoGauges() {
  ReachSolution s;
  SolveReach(Example(), kTruth, false, s);
  return SimulatedObservations(Example(), s, {0, 30}, 1, 0, 1);
}

// The seconds of one solve in extended reals: the unit of the
// solve-equivalents, measured once.
double SolveSeconds() {
  static const double seconds = [] {
    tarvesk::platform::TaskFloatingPointEnvironment environment;
    ReachSolution s;
    const int reps = 50;
    const double start = ThreadSeconds();
    for (int i = 0; i < reps; ++i) SolveReach(Example(), Example().start, false, s);
    return (ThreadSeconds() - start) / reps;
  }();
  return seconds;
}

void PinToOneCore() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(c, &one);
      sched_setaffinity(0, sizeof one, &one);
      return;
    }
  }
}

void BM_ReachSolve(benchmark::State& state) {
  tarvesk::platform::TaskFloatingPointEnvironment environment;
  ReachSolution s;
  for (auto _ : state) benchmark::DoNotOptimize(SolveReach(Example(), Example().start, false, s));
}
BENCHMARK(BM_ReachSolve)->Unit(benchmark::kMillisecond);

void BM_ReachSolveWithDerivatives(benchmark::State& state) {
  tarvesk::platform::TaskFloatingPointEnvironment environment;
  ReachSolution s;
  double seconds = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    benchmark::DoNotOptimize(SolveReach(Example(), Example().start, true, s));
    seconds += ThreadSeconds() - start;
  }
  state.counters["solve_equivalents"] = seconds / static_cast<double>(state.iterations()) / SolveSeconds();
}
BENCHMARK(BM_ReachSolveWithDerivatives)->Unit(benchmark::kMillisecond);

void BM_CalibrateTwoGauges(benchmark::State& state) {
  tarvesk::platform::TaskFloatingPointEnvironment environment;
  const Observations obs = TwoGauges();
  long long jacobians = 0;
  double seconds = 0;
  for (auto _ : state) {
    CalibrationResult result;
    const double start = ThreadSeconds();
    Calibrate(Example(), obs, CalibrationOptions{}, result);
    seconds += ThreadSeconds() - start;
    jacobians = result.jacobianSolves;
  }
  // Time per calibration over the time of one solve.
  state.counters["solve_equivalents"] = seconds / static_cast<double>(state.iterations()) / SolveSeconds();
  state.counters["solves_with_derivatives"] = static_cast<double>(jacobians);
}
BENCHMARK(BM_CalibrateTwoGauges)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  PinToOneCore();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
