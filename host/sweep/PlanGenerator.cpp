#include "PlanGenerator.h"

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "BitMixing.h"
#include "CurveCheck.h"
#include "Inputs.h"
#include "ListForms.h"

namespace tarvesk::host::sweep {

namespace {

// SplitMix64: a small generator whose sequence is fixed by its definition,
// unlike the distributions of the standard library. Its state advances by
// kGoldenGamma per draw and each draw is the state through Mix
// (BitMixing.h).
constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

std::uint64_t SplitMix(std::uint64_t& state) { return Mix(state += kGoldenGamma); }

// The starting state of curve number index of a seed: seed and index hashed
// together, so that neighbouring indices start far apart in the sequence
// and their streams never overlap (a start of seed + index x kGoldenGamma
// would make curve i + 1 the stream of curve i moved on by one draw).
std::uint64_t CurveStream(std::uint64_t seed, int index) {
  // Mixing the seed before the index is added keeps pairs apart: a plain sum would give seed 1
  // with index 1 and seed 2 with index 0 the same stream.
  return Mix(Mix(seed) + static_cast<std::uint64_t>(index));
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53: the result
// runs from 0 up to but not including 1, and the top bit alone gives 0.5.
double Uniform(std::uint64_t& state) { return static_cast<double>(SplitMix(state) >> 11) * 0x1.0p-53; }


struct PlanCurve {
  std::string name;
  HostCurve values;
};

std::vector<PlanCurve> Curves(const PlanOptions& o) {
  std::vector<PlanCurve> curves;
  for (const std::string& argument : o.curves) {
    for (const CurveItem& item : ParseCurveList("--curve", argument, true)) {
      for (int i = 0; i < item.random; ++i) {
        curves.push_back({fmt::format("random-{}-{}", o.seed, i + 1), RandomCurve(o.seed, i)});
      }
      if (item.random == 0) curves.push_back({item.name, item.values});
    }
  }
  if (curves.empty()) throw UsageError("--curve: no curve given");
  return curves;
}

// Each value of a parameter list with its decimal text, checked by the table.
std::vector<std::pair<std::string, long double>> CheckedList(const TaskInput& input,
                                                             const std::vector<std::string>& texts) {
  if (texts.empty()) throw UsageError(fmt::format("{}: no value given", input.option));
  std::vector<std::pair<std::string, long double>> values;
  for (const std::string& t : texts) {
    values.emplace_back(t, input.kind == InputKind::OpenUnit
                               ? CheckOpenUnit(input, input.option, t)
                               : static_cast<long double>(CheckWhole(input, input.option, t)));
  }
  return values;
}

}  // namespace

HostCurve RandomCurve(std::uint64_t seed, int index) {
  std::uint64_t state = CurveStream(seed, index);
  while (true) {
    HostCurve curve{};
    // Rounding comes before the check, so the accepted curve is the very one tested. A draw of 0.5
    // gives 45 + 142 x 0.5 = 116.
    for (double& y : curve) y = std::round((kRandomLow + (kRandomHigh - kRandomLow) * Uniform(state)) * 100) / 100;
    // A rejected curve is dropped whole and the next seven draws come from the same stream, so the
    // result still depends on seed and index alone.
    if (CurveIsUsable(curve)) return curve;
  }
}

std::map<Input, std::vector<std::string>> PlanOptions::DefaultLists() {
  std::map<Input, std::vector<std::string>> lists;
  for (const TaskInput& input : TaskInputTable()) {
    if (IsSetting(input) && input.id != Input::MaxCalls) lists[input.id] = {input.defaultText};
  }
  return lists;
}

std::vector<SweepTask> MakePlan(const PlanOptions& o) {
  const std::vector<int> methods = ParseMethodList("--method", o.methods);
  std::vector<std::pair<const TaskInput*, std::vector<std::pair<std::string, long double>>>> lists;
  for (const auto& [id, texts] : o.lists) lists.emplace_back(&InputOf(id), CheckedList(InputOf(id), texts));
  const TaskInput& maxCallsInput = InputOf(Input::MaxCalls);
  const int maxCalls = static_cast<int>(CheckWhole(maxCallsInput, maxCallsInput.option, o.maxCalls));
  const std::vector<PlanCurve> curves = Curves(o);

  std::vector<SweepTask> plan;
  for (const PlanCurve& curve : curves) {
    for (int method : methods) {
      // The values of each parameter for this method: the whole list when
      // the method reads it, else its first value.
      std::vector<std::size_t> counts;
      for (const auto& [input, values] : lists) {
        counts.push_back(o.everyCombination || ReadsInput(*input, method) ? values.size() : 1);
      }
      // Every combination, the last parameter varying fastest.
      std::vector<std::size_t> at(lists.size(), 0);
      while (true) {
        SweepTask t;
        t.id = fmt::format("{}", plan.size() + 1);
        t.inputs.method = method;
        t.inputs.curve = curve.values;
        t.curveName = curve.name;
        for (std::size_t k = 0; k < lists.size(); ++k) {
          const auto& [text, value] = lists[k].second[at[k]];
          const TaskInput& input = *lists[k].first;
          SetInputValue(t.inputs, input.id, value);
          if (input.kind == InputKind::OpenUnit) t.realTexts[input.id] = text;
        }
        t.maxCalls = maxCalls;
        plan.push_back(std::move(t));
        std::size_t k = lists.size();
        while (k > 0 && ++at[k - 1] == counts[k - 1]) at[--k] = 0;
        if (k == 0) break;
      }
    }
  }
  return plan;
}

}  // namespace tarvesk::host::sweep
