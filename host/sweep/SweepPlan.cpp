#include "SweepPlan.h"

#include <fmt/format.h>

#include <map>

namespace tarvesk::host::sweep {

Plan ReadPlan(std::istream& in) {
  Plan plan;
  std::map<std::string, int> seen;  // id -> line
  std::string text;
  int line = 0, ordinal = 0;
  while (std::getline(in, text)) {
    ++line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    const int position = ordinal++;
    try {
      SweepTask task = ParseTask(text);
      const auto [it, fresh] = seen.emplace(task.id, line);
      if (!fresh) {
        plan.bad.push_back({line, position, fmt::format("field 'id': '{}' repeats line {}", task.id, it->second)});
        continue;
      }
      plan.tasks.push_back({line, position, std::move(task)});
    } catch (const PlanLineError& e) {
      plan.bad.push_back({line, position, e.what()});
    }
  }
  return plan;
}

Plan SelectShard(const Plan& plan, int index, int count) {
  Plan shard;
  for (const PlannedTask& t : plan.tasks) {
    if (t.ordinal % count == index - 1) shard.tasks.push_back(t);
  }
  for (const BadLine& b : plan.bad) {
    if (b.ordinal % count == index - 1) shard.bad.push_back(b);
  }
  return shard;
}

}  // namespace tarvesk::host::sweep
