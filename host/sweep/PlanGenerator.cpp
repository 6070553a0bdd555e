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
  return Mix(Mix(seed) + static_cast<std::uint64_t>(index));
}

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

// Each parameter value with its decimal text, checked by the table.
std::vector<std::pair<std::string, long double>> OpenUnitList(Input id, const std::vector<std::string>& texts) {
  const TaskInput& input = InputOf(id);
  if (texts.empty()) throw UsageError(fmt::format("{}: no value given", input.option));
  std::vector<std::pair<std::string, long double>> values;
  for (const std::string& t : texts) values.emplace_back(t, CheckOpenUnit(input, input.option, t));
  return values;
}

std::vector<std::int32_t> WholeList(Input id, const std::vector<std::string>& texts) {
  const TaskInput& input = InputOf(id);
  if (texts.empty()) throw UsageError(fmt::format("{}: no value given", input.option));
  std::vector<std::int32_t> values;
  for (const std::string& t : texts) values.push_back(static_cast<std::int32_t>(CheckWhole(input, input.option, t)));
  return values;
}

// The list itself when the method reads the parameter, else its first value.
template <typename T>
std::vector<T> ForMethod(const std::vector<T>& list, bool reads) {
  return reads ? list : std::vector<T>{list.front()};
}

}  // namespace

HostCurve RandomCurve(std::uint64_t seed, int index) {
  std::uint64_t state = CurveStream(seed, index);
  while (true) {
    HostCurve curve{};
    for (double& y : curve) y = std::round((kRandomLow + (kRandomHigh - kRandomLow) * Uniform(state)) * 100) / 100;
    if (CurveIsUsable(curve)) return curve;
  }
}

std::vector<SweepTask> MakePlan(const PlanOptions& o) {
  const std::vector<int> methods = ParseMethodList("--method", o.methods);
  const auto curvature = OpenUnitList(Input::Curvature, o.curvature);
  const auto forcing = OpenUnitList(Input::Forcing, o.forcing);
  const std::vector<std::int32_t> history = WholeList(Input::History, o.history);
  const std::vector<std::int32_t> innerSteps = WholeList(Input::Inner, o.inner);
  const TaskInput& maxCallsInput = InputOf(Input::MaxCalls);
  const int maxCalls = static_cast<int>(CheckWhole(maxCallsInput, maxCallsInput.option, o.maxCalls));
  const std::vector<PlanCurve> curves = Curves(o);

  std::vector<SweepTask> plan;
  const bool all = o.everyCombination;
  for (const PlanCurve& curve : curves) {
    for (int method : methods) {
      const auto reads = [&](Input id) { return all || ReadsInput(InputOf(id), method); };
      for (const auto& [cText, c] : ForMethod(curvature, reads(Input::Curvature))) {
        for (const auto& [fText, f] : ForMethod(forcing, reads(Input::Forcing))) {
          for (std::int32_t h : ForMethod(history, reads(Input::History))) {
            for (std::int32_t inner : ForMethod(innerSteps, reads(Input::Inner))) {
              SweepTask t;
              t.id = fmt::format("{}", plan.size() + 1);
              t.inputs.method = method;
              t.inputs.curve = curve.values;
              t.curveName = curve.name;
              t.inputs.curvature = c;
              t.curvatureText = cText;
              t.inputs.forcing = f;
              t.forcingText = fText;
              t.inputs.history = h;
              t.inputs.inner = inner;
              t.maxCalls = maxCalls;
              plan.push_back(std::move(t));
            }
          }
        }
      }
    }
  }
  return plan;
}

}  // namespace tarvesk::host::sweep
