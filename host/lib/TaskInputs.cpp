#include "TaskInputs.h"

#include <fmt/format.h>

#include <cctype>
#include <limits>

#include "Inputs.h"
#include "NodeRoughness.h"
#include "Outcome.h"
#include "RunWarnings.h"
#include "Record.h"
#include "ResultObject.h"
#include "Units2/interface/InputChecks.h"
#include "Units2/methods/ParallelGradient.h"

namespace tarvesk::host {

namespace {

// The method codes for which the unit reads a parameter, from the unit's
// own answer: the same answer decides which non-finite values it refuses.
std::vector<int> MethodsWhere(bool (*reads)(std::int32_t)) {
  std::vector<int> methods;
  for (int m = 0; m < kMethodCount; ++m) {
    if (reads(m)) methods.push_back(m);
  }
  return methods;
}

}  // namespace

const std::vector<TaskInput>& TaskInputTable() {
  // Method 1 by default: conjugate gradients reach the reference of every
  // named curve within the default call limit, and it is the method the
  // record's helper and every host start with.
  static const std::vector<TaskInput> table = {
      {Input::Method, "method", "--method", "method", InputKind::Whole, "1", 0, kMethodCount - 1, "", {},
       "method code: 0 steepest descent, 1 conjugate gradients, 2 limited-memory quasi-Newton, "
       "3 truncated Newton, 4 scaled steepest descent, 5 scaled conjugate gradients, 6 parallel-gradient search"},
      {Input::Curve, "curve", "--curve", "curve", InputKind::Curve, "varied", 0, 0, "", {},
       "reference curve: seven host values Y1,...,Y7"},
      {Input::Curvature, "curvature", "--curvature", "curvature", InputKind::OpenUnit, "0.9", 0, 0, "c",
       MethodsWhere(MethodReadsCurvatureConstant), "curvature constant c2 of the Wolfe line searches (method 6 sets its own 0.1)"},
      {Input::Forcing, "forcing", "--forcing", "forcing", InputKind::OpenUnit, "0.5", 0, 0, "f",
       MethodsWhere(MethodReadsForcingLimit),
       "limit of the forcing term of truncated Newton"},
      {Input::History, "history", "--history", "history", InputKind::Whole, "5", 1, 65536, "", {2},
       "correction pairs kept by quasi-Newton"},
      {Input::Inner, "inner", "--inner", "inner_steps", InputKind::Whole, "10", 2, kLargestInnerStepLimit, "", {6},
       "inner steps of the parallel-gradient search"},
      {Input::MaxCalls, "max_calls", "--max-calls", "max_calls", InputKind::Whole, "5000", 1, 100000000, "", {},
       "calls after which the host gives up on a task"},
  };
  return table;
}

const TaskInput& InputOf(Input id) {
  for (const TaskInput& input : TaskInputTable()) {
    if (input.id == id) return input;
  }
  throw std::logic_error("an input missing from the table");
}

bool ReadsInput(const TaskInput& input, int method) {
  if (input.methods.empty()) return true;
  for (int m : input.methods) {
    if (m == method) return true;
  }
  return false;
}

std::string RangeText(const TaskInput& input) {
  switch (input.kind) {
    case InputKind::Whole: return fmt::format("{}..{}", input.lowest, input.highest);
    case InputKind::OpenUnit: return fmt::format("0 < {} < 1", input.symbol);
    case InputKind::Curve: {
      const auto [lo, hi] = HostValueRange();
      return fmt::format("{} to {} (host values of the roughness {} to {})", lo, hi,
                         static_cast<double>(kRoughnessLowest), static_cast<double>(kRoughnessHighest));
    }
  }
  return "";
}

std::string OutsideMessage(const TaskInput& input, const std::string& name, const std::string& value) {
  return fmt::format("{}: {} is outside {}", name, value, RangeText(input));
}

std::string NotANumberMessage(const TaskInput& input, const std::string& name, const std::string& value) {
  return fmt::format("{}: '{}' is not {}", name, value, input.kind == InputKind::Whole ? "a whole number" : "a number");
}

long long CheckWhole(const TaskInput& input, const std::string& name, const std::string& text) {
  // Decimal digits with an optional sign, nothing else: no 0x20, no 1e3,
  // no 10.0. A number too long for 64 bits is simply outside the range.
  const std::string t = Trimmed(text);
  const std::size_t digits = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
  if (t.size() == digits) throw UsageError(NotANumberMessage(input, name, t));
  long long value = 0;
  bool huge = false;
  for (std::size_t i = digits; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) throw UsageError(NotANumberMessage(input, name, t));
    if (value > (std::numeric_limits<long long>::max() - 9) / 10) huge = true;
    if (!huge) value = value * 10 + (t[i] - '0');
  }
  if (!huge && t[0] == '-') value = -value;
  if (huge || value < input.lowest || value > input.highest) throw UsageError(OutsideMessage(input, name, t));
  return value;
}

namespace {

// Whether text is a plain decimal strictly between 0 and 1 ("0.999...",
// ".25"): digits after the point, some not 0, nothing before it but zeros.
bool DecimalInsideOpenUnit(const std::string& text) {
  std::size_t i = text[0] == '+' ? 1 : 0;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size() || text[i] != '.') return false;
  bool nonZero = false;
  for (++i; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    nonZero = nonZero || text[i] != '0';
  }
  return nonZero;
}

}  // namespace

long double CheckOpenUnit(const TaskInput& input, const std::string& name, const std::string& text) {
  const long double value = ParseReal(name, text);
  if (!(value > 0 && value < 1)) {
    const std::string t = Trimmed(text);
    // A decimal inside the range that the nearest extended real leaves at an end.
    if (DecimalInsideOpenUnit(t) && (value == 0 || value == 1)) {
      throw UsageError(fmt::format("{}: {} rounds to {} as an extended real, outside {}", name, t,
                                   value == 1 ? 1 : 0, RangeText(input)));
    }
    throw UsageError(OutsideMessage(input, name, t));
  }
  return value;
}

long long DefaultWhole(Input id) {
  const TaskInput& input = InputOf(id);
  return CheckWhole(input, input.key, input.defaultText);
}

long double DefaultReal(Input id) {
  const TaskInput& input = InputOf(id);
  return CheckOpenUnit(input, input.key, input.defaultText);
}

namespace {

const char* KindName(InputKind kind) {
  switch (kind) {
    case InputKind::Whole: return "whole";
    case InputKind::OpenUnit: return "open_unit";
    case InputKind::Curve: return "curve";
  }
  return "";
}

nlohmann::ordered_json InputJson(const TaskInput& input) {
  nlohmann::ordered_json j;
  j["key"] = input.key;
  j["option"] = input.option;
  j["python"] = input.python;
  j["kind"] = KindName(input.kind);
  switch (input.kind) {
    case InputKind::Whole:
      j["default"] = DefaultWhole(input.id);
      j["lowest"] = input.lowest;
      j["highest"] = input.highest;
      break;
    case InputKind::OpenUnit:
      j["default"] = input.defaultText;
      j["symbol"] = input.symbol;
      break;
    case InputKind::Curve:
      j["default"] = input.defaultText;
      j["lowest"] = HostValueRange().first;
      j["highest"] = HostValueRange().second;
      break;
  }
  j["range"] = RangeText(input);
  j["outside"] = OutsideMessage(input, "{name}", "{value}");
  j["not_a_number"] = NotANumberMessage(input, "{name}", "{value}");
  j["methods"] = input.methods;
  j["about"] = input.about;
  return j;
}

}  // namespace

nlohmann::ordered_json TaskInputTableJson() {
  nlohmann::ordered_json j;
  nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
  for (const TaskInput& input : TaskInputTable()) inputs.push_back(InputJson(input));
  j["inputs"] = inputs;
  nlohmann::ordered_json curves = nlohmann::ordered_json::object();
  for (const NamedCurve& c : NamedCurves()) curves[c.name] = {{"values", c.values}, {"about", c.about}};
  j["curves"] = curves;
  nlohmann::ordered_json methods = nlohmann::ordered_json::array();
  for (int m = 0; m < kMethodCount; ++m) methods.push_back(MethodName(m));
  j["methods"] = methods;
  // Shortest decimal texts of the extended constants: the Python package
  // reads each back as the same extended real.
  nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
  for (Outcome o : AllOutcomes()) {
    outcomes.push_back({{"word", OutcomeWord(o)}, {"library_end", IsLibraryEnd(o)}, {"failure", IsFailure(o)},
                        {"infrastructure", IsInfrastructureFailure(o)}});
  }
  j["outcomes"] = outcomes;
  j["result_keys"] = ResultKeys();
  j["x_parameterisations"] = ParameterisationsJson();
  j["warnings"] = {{"ended_farther", kEndedFartherWarning}, {"curve_end_outside", kCurveEndOutsideWarning}};
  j["roughness_sources"] = {{"from_task", kRoughnessFromTask}, {"interpolated", kRoughnessInterpolated}};
  j["roughness"] = {{"scale", fmt::format("{}", kRoughnessScale)},
                    {"offset", fmt::format("{}", kRoughnessOffset)},
                    {"lowest", fmt::format("{}", kRoughnessLowest)},
                    {"highest", fmt::format("{}", kRoughnessHighest)}};
  return j;
}

}  // namespace tarvesk::host
