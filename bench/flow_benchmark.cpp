// Times one flow solve, one adjoint sweep and one whole host call, beside
// their floor: the square roots and powers that they evaluate, timed alone.
//
//   bench/flow_benchmark --benchmark_counters_tabular=true
//
// The counters report, per iteration, the square roots and powers (one ln
// and one exp each) that the timed code evaluated.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "flow/AdjointSolver.h"
#include "flow/FlowSolver.h"
#include "flow/Hydraulics.h"
#include "interface/IterationDriver.h"
#include "kernels/ExtendedMath.h"
#include "support/TaskFixture.h"

namespace {

using namespace tarvesk;
using counting::expCount;
using counting::sqrtCount;

struct Counts {
  long long sqrt = 0, power = 0;
};

Counts CountsSince(long long sqrt0, long long exp0) { return Counts{sqrtCount - sqrt0, expCount - exp0}; }

void Report(benchmark::State& state, const Counts& c, long long iterations) {
  state.counters["sqrt"] = static_cast<double>(c.sqrt) / static_cast<double>(iterations);
  state.counters["powers"] = static_cast<double>(c.power) / static_cast<double>(iterations);
}

void BM_SolveFlow(benchmark::State& state) {
  auto p = testing::PrepareTask();
  TaskState& task = *p.task;
  const long long s0 = sqrtCount, e0 = expCount;
  for (auto _ : state) benchmark::DoNotOptimize(SolveFlow(task, task.Roughness));
  Report(state, CountsSince(s0, e0), state.iterations());
}
BENCHMARK(BM_SolveFlow);

void BM_AdjointGradient(benchmark::State& state) {
  auto p = testing::PrepareTask();
  TaskState& task = *p.task;
  SolveFlow(task, task.Roughness);
  NodeVector g;
  Real norm;
  const long long s0 = sqrtCount, e0 = expCount;
  for (auto _ : state) {
    AdjointGradient(task, task.Roughness, g, norm);
    benchmark::DoNotOptimize(norm);
  }
  Report(state, CountsSince(s0, e0), state.iterations());
}
BENCHMARK(BM_AdjointGradient);

// One iteration of conjugate gradients in the middle of a task: the calls
// before the timed one run outside the timing.
void BM_HostCall(benchmark::State& state) {
  long long s0 = 0, e0 = 0;
  Counts total;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TaskInputs in;
    in.method = 1;
    auto p = testing::PrepareTask(in);
    for (int call = 0; call < 5; ++call) StartTask(*p.task, p.record);
    s0 = sqrtCount, e0 = expCount;
    state.ResumeTiming();
    StartTask(*p.task, p.record);
    state.PauseTiming();
    const Counts c = CountsSince(s0, e0);
    total.sqrt += c.sqrt;
    total.power += c.power;
    state.ResumeTiming();
  }
  Report(state, total, state.iterations());
}
BENCHMARK(BM_HostCall);

// The floor: the square roots and powers of one solve and one sweep with
// arguments of the model's range, in a tight loop.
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

// The square roots and powers of one solve and one sweep at the initial guess.
Counts CountOneSolveAndSweep() {
  auto p = testing::PrepareTask();
  TaskState& task = *p.task;
  const long long s0 = sqrtCount, e0 = expCount;
  SolveFlow(task, task.Roughness);
  NodeVector g;
  Real norm;
  AdjointGradient(task, task.Roughness, g, norm);
  return CountsSince(s0, e0);
}

void BM_Floor(benchmark::State& state) {
  const Counts c = CountOneSolveAndSweep();
  const FloorArguments a = MakeFloorArguments(c.sqrt, c.power);
  for (auto _ : state) {
    Real sum = 0;
    for (Real x : a.roots) sum += ExtendedSqrt(x);
    for (const auto& [base, exponent] : a.powers) sum += PowerAbs(base, exponent);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sqrt"] = static_cast<double>(c.sqrt);
  state.counters["powers"] = static_cast<double>(c.power);
}
BENCHMARK(BM_Floor);

// The same evaluations as a chain, each argument depending on the previous
// result, as they do inside a node's passes: the latency of the
// instructions rather than their throughput.
void BM_FloorChained(benchmark::State& state) {
  const Counts c = CountOneSolveAndSweep();
  const FloorArguments a = MakeFloorArguments(c.sqrt, c.power);
  for (auto _ : state) {
    Real carry = 0;
    for (Real x : a.roots) carry = ExtendedSqrt(x + carry * 1e-30L);
    for (const auto& [base, exponent] : a.powers) carry = PowerAbs(base + carry * 1e-30L, exponent);
    benchmark::DoNotOptimize(carry);
  }
  state.counters["sqrt"] = static_cast<double>(c.sqrt);
  state.counters["powers"] = static_cast<double>(c.power);
}
BENCHMARK(BM_FloorChained);

}  // namespace

BENCHMARK_MAIN();
