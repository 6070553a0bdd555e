// Times one flow solve, one adjoint sweep and one whole host call, beside
// two floors: the square roots and powers of a direct reading of the two
// solvers timed alone in a tight loop (BM_Floor, a fixed yardstick), and
// the evaluations that the solvers now make, timed as a dependent chain
// (BM_FloorChained).
//
//   build/bench/flow_benchmark --benchmark_repetitions=9 --benchmark_counters_tabular=true
//
// The counters report, per iteration, the square roots, logarithms and
// exponentials (one of each per power) that the timed code evaluated. At the
// end the run prints the ratios of its goals from the medians (or the means
// of a run without repetitions).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/flow/Hydraulics.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/kernels/ExtendedMath.h"
#include "support/TaskFixture.h"

namespace {

using namespace tarvesk;
using counting::expCount;
using counting::lnCount;
using counting::sqrtCount;

struct Counts {
  long long sqrt = 0, ln = 0, power = 0;  // power: the exponentials
};

struct CountStart {
  long long sqrt = sqrtCount, ln = lnCount, exp = expCount;
};

Counts CountsSince(const CountStart& s) { return Counts{sqrtCount - s.sqrt, lnCount - s.ln, expCount - s.exp}; }

void Report(benchmark::State& state, const Counts& c, long long iterations) {
  const double n = static_cast<double>(iterations);
  state.counters["sqrt"] = static_cast<double>(c.sqrt) / n;
  state.counters["ln"] = static_cast<double>(c.ln) / n;
  state.counters["powers"] = static_cast<double>(c.power) / n;
}

void BM_SolveFlow(benchmark::State& state) {
  auto p = testing::PrepareTask();
  TaskState& task = *p.task;
  const CountStart start;
  for (auto _ : state) benchmark::DoNotOptimize(SolveFlow(task, task.Roughness));
  Report(state, CountsSince(start), state.iterations());
}
BENCHMARK(BM_SolveFlow);

void BM_AdjointGradient(benchmark::State& state) {
  auto p = testing::PrepareTask();
  TaskState& task = *p.task;
  SolveFlow(task, task.Roughness);
  NodeVector g;
  Real norm;
  const CountStart start;
  for (auto _ : state) {
    AdjointGradient(task, task.Roughness, g, norm);
    benchmark::DoNotOptimize(norm);
  }
  Report(state, CountsSince(start), state.iterations());
}
BENCHMARK(BM_AdjointGradient);

// One iteration of conjugate gradients in the middle of a task: the calls
// before the timed one run outside the timing.
void BM_HostCall(benchmark::State& state) {
  Counts total;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TaskInputs in;
    in.method = 1;
    auto p = testing::PrepareTask(in);
    for (int call = 0; call < 5; ++call) StartTask(*p.task, p.record);
    const CountStart start;
    state.ResumeTiming();
    StartTask(*p.task, p.record);
    state.PauseTiming();
    const Counts c = CountsSince(start);
    total.sqrt += c.sqrt;
    total.ln += c.ln;
    total.power += c.power;
    state.ResumeTiming();
  }
  Report(state, total, state.iterations());
}
BENCHMARK(BM_HostCall);

// Arguments of the model's range for the floors: depths times g under the
// roots, hydraulic radii to the powers 4/3 and -4/3.
struct FloorArguments {
  std::vector<Real> roots;
  std::vector<std::pair<Real, Real>> powers;
};

FloorArguments MakeFloorArguments(long long roots, long long powers) {
  FloorArguments a;
  for (long long i = 0; i < roots; ++i) a.roots.push_back(9.8156L * (4.4L + 0.0001L * (i % 3000)));
  const Real exponents[] = {4.0L / 3.0L, -4.0L / 3.0L};
  for (long long i = 0; i < powers; ++i)
    a.powers.emplace_back(3.7L + 0.00001L * (i % 5000), exponents[i % 2]);
  return a;
}

// The evaluations of one solve and one sweep read directly off the
// algorithms, with nothing formed once and reused (21 levels each):
//   solve, per level: an interior node 12 roots (2 speeds for its first
//   feet, 2 per pass, 2 per foot retrace) and 9 powers (3 friction terms
//   per pass); an end node 6 roots and 3 powers: 144 roots, 105 powers;
//   sweep, per level: an interior node 12 roots (4 per foot, 2 speeds at the
//   feet, 2 at the node) and 4 powers (a friction term in each source
//   coefficient); an end node 6 roots and 2 powers; 26 roughness weights
//   (both levels of every node): 144 roots, 74 powers;
//   and the square root of the gradient norm.
// 21 (144 + 144) + 1 = 6049 roots, 21 (105 + 74) = 3759 powers. The
// yardstick stays fixed, so that every evaluation the solvers save shows.
constexpr long long kDirectReadingRoots = 6049;
constexpr long long kDirectReadingPowers = 3759;

void BM_Floor(benchmark::State& state) {
  const FloorArguments a = MakeFloorArguments(kDirectReadingRoots, kDirectReadingPowers);
  for (auto _ : state) {
    Real sum = 0;
    for (Real x : a.roots) sum += ExtendedSqrt(x);
    for (const auto& [base, exponent] : a.powers) sum += PowerAbs(base, exponent);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sqrt"] = static_cast<double>(kDirectReadingRoots);
  state.counters["ln"] = static_cast<double>(kDirectReadingPowers);
  state.counters["powers"] = static_cast<double>(kDirectReadingPowers);
}
BENCHMARK(BM_Floor);

// The square roots, logarithms and exponentials of one solve and one sweep
// as the solvers now make them, at the initial guess.
Counts CountOneSolveAndSweep() {
  auto p = testing::PrepareTask();
  TaskState& task = *p.task;
  const CountStart start;
  SolveFlow(task, task.Roughness);
  NodeVector g;
  Real norm;
  AdjointGradient(task, task.Roughness, g, norm);
  return CountsSince(start);
}

// Those evaluations as a chain, each argument depending on the previous
// result, as they do inside a node's passes: the latency of the
// instructions rather than their throughput. A logarithm that serves two
// powers counts once.
void BM_FloorChained(benchmark::State& state) {
  const Counts c = CountOneSolveAndSweep();
  const FloorArguments a = MakeFloorArguments(c.sqrt, c.power);
  const long long shared = c.power - c.ln;  // powers whose ln another one formed
  for (auto _ : state) {
    Real carry = 0;
    for (Real x : a.roots) carry = ExtendedSqrt(x + carry * 1e-30L);
    Real ln = 0;
    for (long long i = 0; i < c.power; ++i) {
      const auto& [base, exponent] = a.powers[static_cast<std::size_t>(i)];
      // The first 2 * shared powers come in pairs, R^(4/3) and R^(-4/3) of one ln.
      if (i >= 2 * shared || i % 2 == 0) ln = ExtendedLn(base + carry * 1e-30L);
      carry = ExtendedExp(exponent * ln);
    }
    benchmark::DoNotOptimize(carry);
  }
  Report(state, c, 1);
}
BENCHMARK(BM_FloorChained);

// The goals of the solvers' speed, as ratios of this run's times.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  GoalReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      if (!aggregate && seenAggregate_.count(name)) continue;
      if (aggregate) seenAggregate_[name] = true;
      // Plain runs are summed into a mean until an aggregate replaces them.
      Sample& sample = samples_[name];
      if (aggregate) {
        sample = Sample{run.GetAdjustedRealTime(), 1, true};
        for (const auto& [key, counter] : run.counters) counters_[name][key] = counter.value;
      } else if (!sample.final) {
        sample.sum += run.GetAdjustedRealTime();
        sample.count += 1;
        for (const auto& [key, counter] : run.counters) counters_[name][key] = counter.value;
      }
    }
  }

  void PrintGoals() const {
    const double solve = Time("BM_SolveFlow"), sweep = Time("BM_AdjointGradient");
    const double floor = Time("BM_Floor"), host = Time("BM_HostCall");
    if (solve <= 0 || sweep <= 0) return;
    std::printf("\nGoals (times of this run, %s):\n", anyAggregate() ? "medians" : "means");
    if (floor > 0) std::printf("  (solve + sweep) / BM_Floor = %.3f   goal <= 1.8\n", (solve + sweep) / floor);
    std::printf("  sweep / solve              = %.3f   goal <= 0.85\n", sweep / solve);
    if (host > 0) {
      // The host call's evaluations, from its exponentials: each solve and
      // each sweep makes as many as the timed ones.
      const double pairs = Counter("BM_HostCall", "powers") /
                           (Counter("BM_SolveFlow", "powers") + Counter("BM_AdjointGradient", "powers"));
      std::printf("  host call / its evaluations = %.3f   goal <= 1.10 (%.2f solves and sweeps)\n",
                  host / (pairs * (solve + sweep)), pairs);
    }
  }

 private:
  struct Sample {
    double sum = 0;
    int count = 0;
    bool final = false;
  };
  double Time(const std::string& name) const {
    const auto it = samples_.find(name);
    return it == samples_.end() || it->second.count == 0 ? 0 : it->second.sum / it->second.count;
  }
  double Counter(const std::string& name, const std::string& key) const {
    const auto it = counters_.find(name);
    if (it == counters_.end()) return 0;
    const auto c = it->second.find(key);
    return c == it->second.end() ? 0 : c->second;
  }
  bool anyAggregate() const { return !seenAggregate_.empty(); }

  std::map<std::string, Sample> samples_;
  std::map<std::string, std::map<std::string, double>> counters_;
  std::map<std::string, bool> seenAggregate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
