#include "DispatchOrder.h"

#include <algorithm>
#include <utility>

namespace tarvesk::host::sweep {

namespace {

// Mean seconds of a task per call the limit allows, by method, from the
// 300 tasks of `sweep plan --method 0-5 --curve random:50 --seed 7` (call
// limit 5000) on one machine: only their ratios matter. Steepest descent
// most often runs to the limit; quasi-Newton and truncated Newton take the
// most work a call; the conjugate-gradient methods stop soonest. Method 6,
// not in that plan, does several flow solves a call and is taken as
// costly as truncated Newton.
constexpr double kSecondsPerAllowedCall[] = {4.9e-4, 2.6e-5, 2.9e-4, 2.7e-4, 7.0e-5, 2.6e-5, 2.7e-4};

}  // namespace

double EstimatedSeconds(int method, int maxCalls) {
  const int m = std::clamp(method, 0, static_cast<int>(std::size(kSecondsPerAllowedCall)) - 1);
  return kSecondsPerAllowedCall[m] * maxCalls;
}

std::deque<long> LongestFirst(const std::vector<PlannedTask>& tasks, std::deque<long> positions,
                              const std::map<std::string, CompletedResult>& known) {
  std::vector<std::pair<double, long>> expected;
  expected.reserve(positions.size());
  for (long p : positions) {
    const SweepTask& t = tasks[static_cast<std::size_t>(p)].task;
    double seconds = EstimatedSeconds(t.inputs.method, t.maxCalls);
    const auto found = known.find(t.id);
    if (found != known.end() && found->second.wallTime >= 0 && found->second.task == TaskJson(t)) {
      seconds = found->second.wallTime;
    }
    expected.emplace_back(seconds, p);
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::deque<long> order;
  for (const auto& [seconds, p] : expected) order.push_back(p);
  return order;
}

}  // namespace tarvesk::host::sweep
