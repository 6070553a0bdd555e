/*
 * Reads a plan from JSON Lines and picks one shard's share of it. ReadPlan sorts lines into tasks
 * and bad lines, both with their place in the plan; SelectShard then deals them out by rules that
 * depend on the plan alone, so processes given the same plan and count get disjoint shares that
 * together cover it.
 */
#include "SweepPlan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>

#include "BitMixing.h"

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
    // Blank lines take no position, bad lines do.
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

namespace {

// FNV-1a over the id, then mixed: a place for the task in its method's
// deal that does not follow the plan's order.
std::uint64_t IdHash(const std::string& id) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  // unsigned char keeps bytes above 127 from being sign-extended into the high bits.
  for (unsigned char c : id) h = (h ^ c) * 0x100000001B3ULL;
  return Mix(h);
}

}  // namespace

Plan SelectShard(const Plan& plan, int index, int count) {
  struct Place {
    std::int32_t method;
    std::uint64_t hash;
    std::size_t position;
    bool operator<(const Place& o) const {
      // position settles equal hashes, so the order is total and the deal repeatable.
      return std::tie(method, hash, position) < std::tie(o.method, o.hash, o.position);
    }
  };
  std::vector<Place> deal;
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    deal.push_back({plan.tasks[i].task.inputs.method, IdHash(plan.tasks[i].task.id), i});
  }
  std::sort(deal.begin(), deal.end());
  std::vector<std::size_t> mine;
  for (std::size_t turn = 0; turn < deal.size(); ++turn) {
    // Sorted by method first, the deal spreads each method evenly: five tasks of one method over
    // two shards go 3 and 2. index runs from 1 to count.
    if (static_cast<int>(turn % count) == index - 1) mine.push_back(deal[turn].position);
  }
  std::sort(mine.begin(), mine.end());
  Plan shard;
  for (std::size_t i : mine) shard.tasks.push_back(plan.tasks[i]);
  for (const BadLine& b : plan.bad) {
    if (b.ordinal % count == index - 1) shard.bad.push_back(b);
  }
  return shard;
}

}  // namespace tarvesk::host::sweep
