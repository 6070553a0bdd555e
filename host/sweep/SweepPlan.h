// A sweep plan read from its JSON Lines file: the good tasks in plan order
// and the lines that could not be read, each with its line number.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "SweepTask.h"

namespace tarvesk::host::sweep {

struct PlannedTask {
  int line = 0;     // 1-based line number in the plan file
  int ordinal = 0;  // 0-based position among the plan's non-blank lines
  SweepTask task;
};

struct BadLine {
  int line = 0;
  int ordinal = 0;
  std::string reason;
};

struct Plan {
  std::vector<PlannedTask> tasks;
  std::vector<BadLine> bad;
};

// Every non-blank line is a task; a repeated id is a bad line.
Plan ReadPlan(std::istream& in);

// Shard I of N (1 <= I <= N), so that the N shards together hold the plan
// once and each holds the same mix of it. The tasks are dealt in turn, one
// to each shard, method by method, and within a method in the order of a
// hash of their ids: each shard gets as many tasks of every method as any
// other (give or take one) and a spread of its curves and parameters,
// whatever the plan's order. The deal depends only on the plan, so every
// shard reading it agrees. Bad lines go by their ordinal, I - 1 modulo N.
Plan SelectShard(const Plan& plan, int index, int count);

}  // namespace tarvesk::host::sweep
