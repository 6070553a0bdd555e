#include "DispatchOrder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "TaskInputs.h"

namespace tarvesk::host::sweep {

namespace {

// What the tasks of each method cost, measured on result lines with
// bench/dispatch_costs.py: the four 300-task plans `sweep plan --method 0-5
// --curve random:50 --seed S` for S = 7, 11, 31 and 43 (curvature 0.9,
// history 5, call limit 5000), and for method 6 and the parameter terms
// the 396 tasks of `sweep plan --method 0-6 --curve random:12 --seed 23
// --curvature 0.1,0.5,0.9 --forcing 0.1,0.5,0.9 --history 3,5,10
// --inner-steps 5,10,20`.
//
// A task's time is its evaluations (a flow solve with its adjoint sweep)
// times a cost that is the same for every method (2.3e-4 s each on the
// machine measured). Most tasks converge within a few hundred calls; a few
// of methods 0, 2 and 3 stall instead and run to the call limit, each call
// then spending its line search's whole allowance. These are the longest
// tasks of every plan measured (at the call limit 5000: 11 s to 14 s for
// methods 0 and 2, 26 s for method 3). Which curve makes a task stall
// could not be told from the plan line: each of the 18 stalls was one
// method's alone, the other methods solving that curve within 1,210
// calls; and the measures of the curve tried (its distance from the
// starting roughness, its bends) ordered the plans they were picked on
// better but the others worse. Hence the two figures of ExpectedTime: a
// task that may stall starts before any that may not, the longest
// possible stall first.
struct MethodCost {
  double stalledShare;           // tasks that ran to the call limit
  double evaluationsPerStalledCall;
  double convergedCalls;         // mean over the tasks that converged
  double convergedEvaluations;   // the same, at the default parameters (method 6: 10 inner steps)
};
constexpr std::array<MethodCost, 7> kMethodCosts{{
    {11.0 / 200, 10.9, 332, 861},   // 0 steepest descent
    {0, 0, 127, 331},               // 1 conjugate gradients
    {5.0 / 200, 10.9, 235, 1683},   // 2 quasi-Newton
    {2.0 / 200, 22.0, 182, 1057},   // 3 truncated Newton
    {0, 0, 374, 834},               // 4 scaled steepest descent
    {0, 0, 124, 302},               // 5 scaled conjugate gradients
    {0, 0, 63, 1294},               // 6 parallel-gradient search (36 tasks)
}};
constexpr double kSecondsPerEvaluation = 2.3e-4;

// Evaluations of a converging task against those at the default value of
// a parameter, between the values measured (outside them the nearest):
// medians of the tasks that converged. Curvature, the mean over methods 0
// to 5 (a smaller c2 asks more of every line search); history of method 2
// (more pairs, more work before it converges); inner steps of method 6
// (more evaluations a call, fewer calls). The forcing limit of method 3
// showed no effect on the tasks that converge.
struct Point {
  double at, factor;
};
constexpr std::array<Point, 3> kCurvature{{{0.1, 2.14}, {0.5, 1.23}, {0.9, 1.0}}};
constexpr std::array<Point, 3> kHistory{{{3, 0.82}, {5, 1.0}, {10, 1.26}}};
constexpr std::array<Point, 3> kInnerSteps{{{5, 0.95}, {10, 1.0}, {20, 1.20}}};

template <std::size_t N>
double Interpolate(const std::array<Point, N>& points, double at) {
  if (!(at > points.front().at)) return points.front().factor;  // also NaN
  for (std::size_t i = 1; i < N; ++i) {
    if (at <= points[i].at) {
      const Point& a = points[i - 1];
      const Point& b = points[i];
      return a.factor + (b.factor - a.factor) * (at - a.at) / (b.at - a.at);
    }
  }
  return points.back().factor;
}

}  // namespace

ExpectedTime EstimateTime(const SweepTask& task) {
  const int method = std::clamp(static_cast<int>(task.inputs.method), 0, static_cast<int>(kMethodCosts.size()) - 1);
  const MethodCost& cost = kMethodCosts[static_cast<std::size_t>(method)];
  const double calls = std::max(1, task.maxCalls);
  double factor = 1;
  if (ReadsInput(InputOf(Input::Curvature), method)) {
    factor *= Interpolate(kCurvature, static_cast<double>(task.inputs.curvature));
  }
  if (ReadsInput(InputOf(Input::History), method)) factor *= Interpolate(kHistory, task.inputs.history);
  if (ReadsInput(InputOf(Input::InnerSteps), method)) factor *= Interpolate(kInnerSteps, task.inputs.innerSteps);
  // A call limit below the calls a task takes to converge cuts it short.
  const double converged = cost.convergedEvaluations * factor * std::min(1.0, calls / cost.convergedCalls);
  const double stalled = cost.evaluationsPerStalledCall * calls;
  ExpectedTime t;
  t.longest = kSecondsPerEvaluation * std::max(converged, stalled);
  t.mean = kSecondsPerEvaluation * (cost.stalledShare * stalled + (1 - cost.stalledShare) * converged);
  return t;
}

std::deque<long> LongestFirst(const std::vector<PlannedTask>& tasks, std::deque<long> positions,
                              const std::map<std::string, CompletedResult>& known) {
  // The earlier times also by the task's inputs (its line without the id),
  // so that a plan made again with other ids (a method or curves added)
  // keeps the times of the tasks it shares with the earlier one. Keys are
  // the inputs with their names sorted.
  const auto inputsKey = [](Json task) {
    task.erase("id");
    return nlohmann::json::parse(task.dump()).dump();
  };
  std::map<std::string, double> byInputs;
  for (const auto& [id, r] : known) {
    if (r.wallTime >= 0 && r.task.is_object()) byInputs[inputsKey(r.task)] = r.wallTime;
  }
  struct Entry {
    ExpectedTime time;
    long position;
  };
  std::vector<Entry> entries;
  entries.reserve(positions.size());
  for (long p : positions) {
    const SweepTask& t = tasks[static_cast<std::size_t>(p)].task;
    ExpectedTime time = EstimateTime(t);
    const Json line = TaskJson(t);
    const auto found = known.find(t.id);
    if (found != known.end() && found->second.wallTime >= 0 && found->second.task == line) {
      time.longest = time.mean = found->second.wallTime;
    } else if (!byInputs.empty()) {
      if (const auto same = byInputs.find(inputsKey(line)); same != byInputs.end()) {
        time.longest = time.mean = same->second;
      }
    }
    entries.push_back({time, p});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.time.longest, a.time.mean) > std::tie(b.time.longest, b.time.mean);
  });
  std::deque<long> order;
  for (const Entry& e : entries) order.push_back(e.position);
  return order;
}

}  // namespace tarvesk::host::sweep
