/*
 * Expands the sweep options into a flat list of tasks. MakePlan parses and checks the option texts
 * first, builds the curves from names, seeded random draws and explicit values, and then nests
 * loops over curves, methods and parameter lists. Random curves pass through CurveIsUsable before
 * they enter the plan. Nothing here reads a clock or a global generator, so the result depends on
 * the options and the tables alone.
 */
#include "PlanGenerator.h"

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "CurveCheck.h"
#include "Inputs.h"

namespace tarvesk::host::sweep {

namespace {

// SplitMix64: a small generator whose sequence is fixed by its definition,
// unlike the distributions of the standard library. Its state advances by
// kGoldenGamma per draw and each draw is the state through Mix.
constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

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

int ParseCount(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  long n = -1;
  try {
    n = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole text must be used: '12x' converts to 12 but uses two of three characters. An empty
  // text passes the length test with used at 0 and is caught by n still being -1.
  if (used != text.size() || n < 1 || n > 1000000) {
    throw UsageError(fmt::format("{}: '{}' is not a count 1..1000000", option, text));
  }
  return static_cast<int>(n);
}

struct PlanCurve {
  std::string name;
  HostCurve values;
};

std::vector<PlanCurve> Curves(const PlanOptions& o) {
  std::vector<PlanCurve> curves;
  for (const std::string& item : o.curves) {
    if (item.rfind("random:", 0) == 0) {
      const int count = ParseCount("--curves", item.substr(7));
      for (int i = 0; i < count; ++i) {
        // The stream index counts from 0 while the name counts from 1: random:2 with seed 7 gives
        // random-7-1 and random-7-2.
        curves.push_back({fmt::format("random-{}-{}", o.seed, i + 1), RandomCurve(o.seed, i)});
      }
    } else {
      bool named = false;
      for (const NamedCurve& c : NamedCurves()) {
        if (item == c.name) {
          curves.push_back({c.name, c.values});
          named = true;
        }
      }
      if (!named) {
        throw UsageError(fmt::format("--curves: '{}' is neither random:N nor a curve name", item));
      }
    }
  }
  for (const std::string& values : o.curveValues) curves.push_back({"", ParseCurve("--curve", values)});
  if (curves.empty()) throw UsageError("--curves: no curve given");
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
  // front() needs a list with at least one value; OpenUnitList and WholeList throw on an empty one
  // before this runs.
  return reads ? list : std::vector<T>{list.front()};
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

std::vector<int> ParseMethods(const std::string& text) {
  std::vector<int> methods;
  std::set<int> seen;
  std::size_t start = 0;
  // The test includes text.size(), so a trailing comma or an empty text yields one empty item,
  // which code() rejects.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Searching from 1 leaves a leading dash in the item, so '-1' is refused as a method code and
    // not split.
    const std::size_t dash = item.find('-', 1);
    auto code = [&](const std::string& s) {
      if (s.size() != 1 || s[0] < '0' || s[0] >= '0' + kMethodCount) {
        throw UsageError(fmt::format("--methods: '{}' is not a method code 0..6", s));
      }
      return s[0] - '0';
    };
    const int lo = code(dash == std::string::npos ? item : item.substr(0, dash));
    const int hi = dash == std::string::npos ? lo : code(item.substr(dash + 1));
    if (hi < lo) throw UsageError(fmt::format("--methods: the range '{}' runs backwards", item));
    for (int m = lo; m <= hi; ++m) {
      if (seen.insert(m).second) methods.push_back(m);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return methods;
}

std::vector<SweepTask> MakePlan(const PlanOptions& o) {
  const std::vector<int> methods = ParseMethods(o.methods);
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
      // A method that does not read a parameter gets one pass of that loop, not one per value:
      // three curvatures and two forcings make 3 x 2 tasks for a method reading both, and 3 for
      // one reading curvature alone.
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
