#include "SweepTask.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "Inputs.h"
#include "ListForms.h"
#include "TaskInputs.h"
#include "JsonDepth.h"

namespace tarvesk::host::sweep {

namespace {

// A plan line's own fields; the task's inputs come from the table.
const char* const kLineFields[] = {"id", "curve_name"};

bool KnownField(const std::string& key) {
  for (const char* f : kLineFields) {
    if (key == f) return true;
  }
  for (const TaskInput& input : TaskInputTable()) {
    if (key == input.key) return true;
  }
  return false;
}

[[noreturn]] void Bad(const std::string& field, const std::string& why) {
  throw PlanLineError(fmt::format("field '{}': {}", field, why));
}

std::string FieldName(const TaskInput& input) { return fmt::format("field '{}'", input.key); }

// A number's decimal text: a whole number as written, a real by its
// shortest decimal form (0.9, not the 64-bit real nearest to it).
std::string NumberText(const Json& v, const TaskInput& input) {
  if (v.is_number_float()) return fmt::format("{}", v.get<double>());
  if (v.is_number()) return v.dump();
  throw PlanLineError(NotANumberMessage(input, FieldName(input), v.dump()));
}

template <typename Check>
auto Checked(Check check) {
  try {
    return check();
  } catch (const UsageError& e) {
    throw PlanLineError(e.what());
  }
}

std::int64_t Whole(const Json& j, Input id) {
  const TaskInput& input = InputOf(id);
  const Json& v = j.at(input.key);
  // A whole number is written in decimal digits: 10.0 and 1e1 are not one.
  if (v.is_number_float()) throw PlanLineError(NotANumberMessage(input, FieldName(input), v.dump()));
  const std::string text = NumberText(v, input);
  return Checked([&] { return CheckWhole(input, FieldName(input), text); });
}

// A parameter in (0, 1), given as a number or as a decimal text, becomes
// the extended real nearest to that decimal, as on the command line.
std::string OpenUnitReal(const Json& j, Input id, long double& value) {
  const TaskInput& input = InputOf(id);
  const Json& v = j.at(input.key);
  const std::string text = v.is_string() ? v.get<std::string>() : NumberText(v, input);
  value = Checked([&] { return CheckOpenUnit(input, FieldName(input), text); });
  return text;
}

}  // namespace

SweepTask ParseTask(const std::string& line) {
  if (!host::JsonDepthWithin(line)) throw PlanLineError("the JSON " + host::JsonTooDeepReason());
  Json j;
  // A key given twice in one object would leave the line's meaning to the
  // reader (the last one wins in some, the first in others): a bad line.
  std::vector<std::set<std::string>> keys;
  std::string repeated;
  const Json::parser_callback_t onlyOnce = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
        repeated.empty()) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  try {
    j = Json::parse(line, onlyOnce);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    const std::size_t colon = what.find("parse error");
    throw PlanLineError("not valid JSON: " + (colon == std::string::npos ? what : what.substr(colon)));
  } catch (const Json::out_of_range&) {
    // A number beyond the range of a 64-bit real (1e999, a whole number of
    // thousands of digits): the line is JSON, but it cannot be read.
    throw PlanLineError("a number is too large to be read");
  }
  if (!repeated.empty()) Bad(repeated, "appears twice in the line");
  if (!j.is_object()) throw PlanLineError("not a JSON object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!KnownField(it.key())) Bad(it.key(), "unknown field");
  }
  for (const char* required : {"id", "method", "curve"}) {
    if (!j.contains(required)) Bad(required, "missing");
  }

  SweepTask t;
  const Json& id = j.at("id");
  if (id.is_string()) {
    t.id = id.get<std::string>();
  } else if (id.is_number_integer()) {
    t.id = id.dump();
  } else {
    Bad("id", "must be a text or a whole number");
  }
  if (t.id.empty()) Bad("id", "is empty");

  t.inputs.method = static_cast<std::int32_t>(Whole(j, Input::Method));

  const Json& curve = j.at("curve");
  if (curve.is_string()) {
    const std::string name = Trimmed(curve.get<std::string>());
    bool found = false;
    for (const NamedCurve& c : NamedCurves()) {
      if (name == c.name) {
        t.inputs.curve = c.values;
        t.curveName = name;
        found = true;
      }
    }
    if (!found) Bad("curve", UnknownCurveText(name));
  } else if (curve.is_array()) {
    if (curve.size() != kControlPoints) {
      Bad("curve", fmt::format("a curve needs seven values, got {}", curve.size()));
    }
    for (int i = 0; i < kControlPoints; ++i) {
      if (!curve[i].is_number() || !std::isfinite(curve[i].get<double>())) {
        Bad("curve", fmt::format("value {} is not a finite number", i + 1));
      }
      t.inputs.curve[i] = curve[i].get<double>();
      const long double n = HostToRoughness(t.inputs.curve[i]);
      if (!(n >= kRoughnessLowest && n <= kRoughnessHighest)) {
        const TaskInput& input = InputOf(Input::Curve);
        throw PlanLineError(OutsideMessage(input, fmt::format("field 'curve' (value {})", i + 1),
                                           fmt::format("{}", t.inputs.curve[i])));
      }
    }
  } else {
    Bad("curve", "must be a curve name or seven numbers");
  }
  if (j.contains("curve_name")) {
    if (!j["curve_name"].is_string()) Bad("curve_name", "must be a text");
    t.curveName = j["curve_name"].get<std::string>();
  }

  if (j.contains("curvature")) t.curvatureText = OpenUnitReal(j, Input::Curvature, t.inputs.curvature);
  if (j.contains("forcing")) t.forcingText = OpenUnitReal(j, Input::Forcing, t.inputs.forcing);
  if (j.contains("history")) t.inputs.history = static_cast<std::int32_t>(Whole(j, Input::History));
  if (j.contains("inner")) t.inputs.inner = static_cast<std::int32_t>(Whole(j, Input::Inner));
  if (j.contains("max_calls")) t.maxCalls = static_cast<int>(Whole(j, Input::MaxCalls));
  return t;
}

Json TaskJson(const SweepTask& t) {
  Json j;
  j["id"] = t.id;
  j["method"] = t.inputs.method;
  j["curve"] = t.inputs.curve;
  if (!t.curveName.empty()) j["curve_name"] = t.curveName;
  // Written as numbers when the decimal reads back as the same text.
  auto real = [](const std::string& text) {
    const double d = std::strtod(text.c_str(), nullptr);
    return fmt::format("{}", d) == text ? Json(d) : Json(text);
  };
  j["curvature"] = real(t.curvatureText);
  j["forcing"] = real(t.forcingText);
  j["history"] = t.inputs.history;
  j["inner"] = t.inputs.inner;
  j["max_calls"] = t.maxCalls;
  return j;
}

}  // namespace tarvesk::host::sweep
