// Times one flow solve, one adjoint sweep, the exact gradient and the
// Jacobian of the solve, and one whole host call, beside two floors: the square roots and powers of a direct reading of the two
// solvers timed alone in a tight loop (BM_Floor, a fixed yardstick), and
// the evaluations that the solvers now make, timed as a dependent chain
// (BM_FloorChained).
//
//   build/bench/flow_benchmark [--benchmark_format=json] [--benchmark_out=FILE]
//
// By default every benchmark runs 9 repetitions, interleaved in random order
// with the others' (--benchmark_repetitions and
// --benchmark_enable_random_interleaving override). The counters report,
// per iteration, the square roots, logarithms and exponentials (one of each
// per power) that the timed code evaluated. At the end the run prints the
// ratios of its goals from the medians (or the means of a run without
// repetitions), and the first two from the fastest repetitions: on stdout
// beside the console table, on stderr when --benchmark_format=json or csv
// keeps stdout for its own output.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/kernels/ExtendedMath.h"
#include "FloorLoops.h"
#include "Units2/flow/FlowSensitivity.h"
#include "Units2/flow/GenericFlowSolver.h"
#include "Units2/flow/PackedDual.h"
#include "design/ExactGradient.h"
#include "design/PackedSensitivity.h"
#include "support/TaskFixture.h"

namespace {

using namespace tarvesk;
using bench::ChainedFloor;
using bench::FloorArguments;
using bench::IndependentFloor;
using bench::MakeFloorArguments;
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
  for (auto _ : state) benchmark::DoNotOptimize(SolveFlow(task, task.current.Roughness));
  Report(state, CountsSince(start), state.iterations());
}
BENCHMARK(BM_SolveFlow);

void BM_AdjointGradient(benchmark::State& state) {
  auto p = testing::PrepareTask();
  TaskState& task = *p.task;
  SolveFlow(task, task.current.Roughness);
  NodeVector g;
  Real norm;
  const CountStart start;
  for (auto _ : state) {
    AdjointGradient(task, task.current.Roughness, g, norm);
    benchmark::DoNotOptimize(norm);
  }
  Report(state, CountsSince(start), state.iterations());
}
BENCHMARK(BM_AdjointGradient);

// The exact gradient of the task's functional as a gradient source, after
// the solve of the same roughness (outside the timing): packed tangents in
// double (the methods' exact gradient), reverse mode in extended reals (one
// solve recorded on a tape, one backward pass) and forward mode in extended
// reals (one solve in dual numbers with 13 tangents). Each gives the
// functional's value too.
template <void (*Gradient)(TaskState&, const NodeVector&, NodeVector&, Real&)>
void ExactGradientBenchmark(benchmark::State& state) {
  auto p = testing::PrepareTask();
  TaskState& task = *p.task;
  SolveFlow(task, task.current.Roughness);
  NodeVector g;
  Real norm;
  const CountStart start;
  for (auto _ : state) {
    Gradient(task, task.current.Roughness, g, norm);
    benchmark::DoNotOptimize(norm);
  }
  Report(state, CountsSince(start), state.iterations());
}
void BM_ExactGradient(benchmark::State& state) { ExactGradientBenchmark<design::ExactGradient>(state); }
void BM_ReverseGradient(benchmark::State& state) { ExactGradientBenchmark<design::ReverseExactGradient>(state); }
void BM_ForwardGradient(benchmark::State& state) { ExactGradientBenchmark<design::ForwardExactGradient>(state); }
BENCHMARK(BM_ExactGradient);
BENCHMARK(BM_ReverseGradient);
BENCHMARK(BM_ForwardGradient);

// The whole sensitivity of the depths, the Jacobian of any design: packed
// tangents in double and in extended reals, and the dual numbers of the
// forward mode.
template <int (*Solve)(const FlowState&, const NodeVector&, DepthSensitivity&)>
void JacobianBenchmark(benchmark::State& state) {
  auto p = testing::PrepareTask();
  TaskState& task = *p.task;
  auto s = std::make_unique<DepthSensitivity>();
  const CountStart start;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Solve(task.flow, task.current.Roughness, *s));
    benchmark::ClobberMemory();
  }
  Report(state, CountsSince(start), state.iterations());
}
void BM_Jacobian(benchmark::State& state) { JacobianBenchmark<design::SolveFlowJacobian>(state); }
void BM_JacobianExtended(benchmark::State& state) { JacobianBenchmark<design::SolveFlowJacobianExtended>(state); }
void BM_ForwardJacobian(benchmark::State& state) { JacobianBenchmark<SolveFlowSensitivity>(state); }
BENCHMARK(BM_Jacobian);
BENCHMARK(BM_JacobianExtended);
BENCHMARK(BM_ForwardJacobian);

// How the Jacobian's price grows with the number of parameters: the solve
// with N tangents in double (the first 13 seeded by the node roughnesses,
// the rest carried as a reach with N parameters would carry them). The
// solve itself grows with nodes times levels, and so does this: their
// ratio depends on N alone.
template <int N>
void BM_JacobianTangents(benchmark::State& state) {
  using D = PackedDual<double, N>;
  auto p = testing::PrepareTask();
  const FlowState& flow = p.task->flow;
  struct Flow {
    generic::GridArray<D> depth, discharge;
  };
  auto f = std::make_unique<Flow>();
  LevelArray levelTime = flow.LevelTime;
  for (auto _ : state) {
    for (int j = 0; j < kNodeCount; ++j) {
      for (int k = 0; k < kLevelCount; ++k) {
        f->depth[j][k] = D(flow.Depth[j][k]);
        f->discharge[j][k] = D(flow.Discharge[j][k]);
      }
    }
    generic::NodeVector<D> n;
    for (int i = 0; i < kNodeCount; ++i) n[i] = D::Variable(p.task->current.Roughness[i], i % N);
    generic::FlowGrid<D> grid{f->depth, f->discharge, levelTime, flow.TimeStep, nullptr};
    benchmark::DoNotOptimize(generic::SolveLevels(grid, n));
    benchmark::ClobberMemory();
  }
  state.counters["tangents"] = N;
}
BENCHMARK(BM_JacobianTangents<4>);
BENCHMARK(BM_JacobianTangents<13>);
BENCHMARK(BM_JacobianTangents<26>);
BENCHMARK(BM_JacobianTangents<52>);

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
  for (auto _ : state) benchmark::DoNotOptimize(IndependentFloor(a));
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
  SolveFlow(task, task.current.Roughness);
  NodeVector g;
  Real norm;
  AdjointGradient(task, task.current.Roughness, g, norm);
  return CountsSince(start);
}

// Those evaluations as a chain, each argument depending on the previous
// result, as they do inside a node's passes: the latency of the
// instructions rather than their throughput. A logarithm that serves two
// powers counts once.
void BM_FloorChained(benchmark::State& state) {
  const Counts c = CountOneSolveAndSweep();
  const FloorArguments a = MakeFloorArguments(c.sqrt, c.power);
  // Powers whose logarithm another one formed: R^(4/3) and R^(-4/3) of one ln.
  const long long shared = c.power - c.ln;
  for (auto _ : state) benchmark::DoNotOptimize(ChainedFloor(a, shared));
  Report(state, c, 1);
}
BENCHMARK(BM_FloorChained);

// The goals of the solvers' speed, as ratios of this run's times. It
// passes every run on to the display that --benchmark_format chose
// (console, json or csv) and keeps the times for the goals.
class GoalReporter : public benchmark::BenchmarkReporter {
 public:
  explicit GoalReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  void Finalize() override { display_->Finalize(); }

  void ReportRuns(const std::vector<Run>& runs) override {
    display_->ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (!aggregate) KeepFastest(name, run.GetAdjustedRealTime());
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

  // Prints the goals to out: stdout under the console display, stderr
  // under json or csv, which keep stdout for themselves.
  void PrintGoals(std::FILE* out) const {
    const double solve = Time("BM_SolveFlow"), sweep = Time("BM_AdjointGradient");
    const double floor = Time("BM_Floor"), host = Time("BM_HostCall");
    if (solve <= 0 || sweep <= 0) return;
    std::fprintf(out, "\nGoals (times of this run, %s):\n", anyAggregate() ? "medians" : "means");
    if (floor > 0) std::fprintf(out, "  (solve + sweep) / BM_Floor = %.3f   goal <= 1.6\n", (solve + sweep) / floor);
    std::fprintf(out, "  sweep / solve              = %.3f   goal <= 0.85\n", sweep / solve);
    if (host > 0) {
      // The host call's evaluations, from its exponentials: each solve and
      // each sweep makes as many as the timed ones.
      const double pairs = Counter("BM_HostCall", "powers") /
                           (Counter("BM_SolveFlow", "powers") + Counter("BM_AdjointGradient", "powers"));
      std::fprintf(out, "  host call / its evaluations = %.3f   goal <= 1.10 (%.2f solves and sweeps)\n",
                   host / (pairs * (solve + sweep)), pairs);
    }
    // The exact derivatives in solve-equivalents: each gives the depths of
    // a solve as well, so a value and its gradient (or its Jacobian) cost
    // one of these; the adjoint needs a solve before its sweep.
    std::fprintf(out, "  (solve + sweep) / solve      = %.3f   the system's adjoint gradient with its value\n",
                 (solve + sweep) / solve);
    const struct {
      const char* name;
      const char* label;
      const char* goal;
    } derivatives[] = {
        {"BM_ExactGradient", "exact gradient / solve      ", "goal <= 3 (value and gradient)"},
        {"BM_ReverseGradient", "reverse gradient / solve    ", "goal <= 3 (value and gradient)"},
        {"BM_ForwardGradient", "forward gradient / solve    ", "the dual numbers, for comparison"},
        {"BM_Jacobian", "Jacobian / solve            ", "goal <= 6 (tangents in double)"},
        {"BM_JacobianExtended", "Jacobian 80-bit / solve     ", "the same in extended reals"},
        {"BM_ForwardJacobian", "forward Jacobian / solve    ", "the dual numbers, for comparison"},
    };
    for (const auto& d : derivatives) {
      const double t = Time(d.name);
      if (t > 0) std::fprintf(out, "  %s= %.3f   %s\n", d.label, t / solve, d.goal);
    }
    // On a busy machine the medians rise with the others' load, the
    // solvers' more than the floor's: the fastest repetitions show the
    // ratios nearer those of a quiet one.
    const double fastSolve = Fastest("BM_SolveFlow"), fastSweep = Fastest("BM_AdjointGradient");
    const double fastFloor = Fastest("BM_Floor");
    if (fastSolve > 0 && fastSweep > 0 && fastFloor > 0 && anyAggregate()) {
      std::fprintf(out, "Of the fastest repetitions: (solve + sweep) / BM_Floor = %.3f, sweep / solve = %.3f\n",
                   (fastSolve + fastSweep) / fastFloor, fastSweep / fastSolve);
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
  void KeepFastest(const std::string& name, double time) {
    const auto it = fastest_.find(name);
    if (it == fastest_.end() || time < it->second) fastest_[name] = time;
  }
  double Fastest(const std::string& name) const {
    const auto it = fastest_.find(name);
    return it == fastest_.end() ? 0 : it->second;
  }

  benchmark::BenchmarkReporter* display_;
  std::map<std::string, double> fastest_;  // the fastest repetition of each benchmark
  std::map<std::string, Sample> samples_;
  std::map<std::string, std::map<std::string, double>> counters_;
  std::map<std::string, bool> seenAggregate_;
};

// Flags that hold unless the command line gives its own: the repetitions
// interleaved in random order, so that a drift of the machine's speed
// during the run falls on every benchmark alike and the ratios of one run
// compare like with like.
const char* const kDefaultFlags[] = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                     "--benchmark_counters_tabular=true"};

// argv with the default flags after the program name: the command line's
// own flags come later and win.
std::vector<char*> WithDefaultFlags(int argc, char** argv) {
  std::vector<char*> args(argv, argv + 1);
  for (const char* flag : kDefaultFlags) args.push_back(const_cast<char*>(flag));
  args.insert(args.end(), argv + 1, argv + argc);
  args.push_back(nullptr);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = WithDefaultFlags(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::BenchmarkReporter* display = benchmark::CreateDefaultDisplayReporter();
  GoalReporter reporter(display);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool console = dynamic_cast<benchmark::ConsoleReporter*>(display) != nullptr;
  reporter.PrintGoals(console ? stdout : stderr);
  benchmark::Shutdown();
  return 0;
}
