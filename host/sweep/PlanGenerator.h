// The plan of the common sweep: methods x reference curves x parameter
// lists, with seeded random curves. The same options always give the same
// plan, line for line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Record.h"
#include "SweepTask.h"
#include "TaskInputs.h"

namespace tarvesk::host::sweep {

struct PlanOptions {
  std::string methods = "0-6";  // a method list (ListForms.h)
  std::vector<std::string> curves{"varied"};  // each names and random:N, or seven values (ListForms.h)
  std::uint64_t seed = 1;
  // Parameter lists as given, each value checked by the table; each list
  // starts as the table's default.
  // Every input of the record but the method and the curve.
  std::map<Input, std::vector<std::string>> lists = DefaultLists();
  std::string maxCalls = InputOf(Input::MaxCalls).defaultText;
  bool everyCombination = false;

  static std::map<Input, std::vector<std::string>> DefaultLists();
};

// Host values of the random curves are drawn uniformly from this range
// (roughness 0.020 to 0.036) and rounded to 0.01; a draw that CurveIsUsable
// rejects is drawn again.
constexpr double kRandomLow = 45, kRandomHigh = 187;

// Random curve number index (0-based) of a seed: the same whatever else the
// plan holds, so random:100 is the first hundred curves of random:500.
HostCurve RandomCurve(std::uint64_t seed, int index);

// The tasks in plan order: curve, then method, then curvature, forcing,
// history and inner steps. A parameter that a method does not read (as the
// table of inputs says) stays at its first listed value for that method
// unless everyCombination is set. Ids are the tasks' positions, from 1. Throws UsageError.
std::vector<SweepTask> MakePlan(const PlanOptions& options);

}  // namespace tarvesk::host::sweep
