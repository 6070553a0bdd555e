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
  return FindInput(key) != nullptr;
}

[[noreturn]] void Bad(const std::string& field, const std::string& why) {
  throw PlanLineError(fmt::format("field '{}': {}", field, why));
}

// A plan line names an input by its name or by its older alias.
const char* KeyOf(const Json& j, const TaskInput& input) {
  try {
    return KeyIn(j, input);
  } catch (const UsageError& e) {
    throw PlanLineError(e.what());
  }
}

std::string FieldName(const Json& j, const TaskInput& input) {
  const char* key = KeyOf(j, input);
  return fmt::format("field '{}'", key != nullptr ? key : input.key);
}

// A number's decimal text: a whole number as written, a real by its
// shortest decimal form (0.9, not the 64-bit real nearest to it).
std::string NumberText(const Json& v, const TaskInput& input, const std::string& field) {
  if (v.is_number_float()) return fmt::format("{}", v.get<double>());
  if (v.is_number()) return v.dump();
  throw PlanLineError(NotANumberMessage(input, field, v.dump()));
}

template <typename Check>
auto Checked(Check check) {
  try {
    return check();
  } catch (const UsageError& e) {
    throw PlanLineError(e.what());
  }
}

std::int64_t Whole(const Json& j, const TaskInput& input) {
  const std::string field = FieldName(j, input);
  const Json& v = j.at(KeyOf(j, input));
  // A whole number is written in decimal digits: 10.0 and 1e1 are not one.
  if (v.is_number_float()) throw PlanLineError(NotANumberMessage(input, field, v.dump()));
  const std::string text = NumberText(v, input, field);
  return Checked([&] { return CheckWhole(input, field, text); });
}

// A parameter in (0, 1), given as a number or as a decimal text, becomes
// the extended real nearest to that decimal, as on the command line.
std::string OpenUnitReal(const Json& j, const TaskInput& input, long double& value) {
  const std::string field = FieldName(j, input);
  const Json& v = j.at(KeyOf(j, input));
  const std::string text = v.is_string() ? v.get<std::string>() : NumberText(v, input, field);
  value = Checked([&] { return CheckOpenUnit(input, field, text); });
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

  t.inputs.method = static_cast<std::int32_t>(Whole(j, InputOf(Input::Method)));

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

  // The other inputs, each at the table's default when the line leaves it out.
  for (const TaskInput& input : TaskInputTable()) {
    if (input.id == Input::Method || input.kind == InputKind::Curve || KeyOf(j, input) == nullptr) continue;
    if (input.id == Input::MaxCalls) {
      t.maxCalls = static_cast<int>(Whole(j, input));
    } else if (input.kind == InputKind::OpenUnit) {
      long double value = 0;
      t.realTexts[input.id] = OpenUnitReal(j, input, value);
      SetInputValue(t.inputs, input.id, value);
    } else {
      SetInputValue(t.inputs, input.id, static_cast<long double>(Whole(j, input)));
    }
  }
  return t;
}

std::map<Input, std::string> SweepTask::DefaultRealTexts() {
  std::map<Input, std::string> texts;
  for (const TaskInput& input : TaskInputTable()) {
    if (input.kind == InputKind::OpenUnit) texts[input.id] = input.defaultText;
  }
  return texts;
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
  for (const TaskInput& input : TaskInputTable()) {
    if (input.id == Input::Method || input.kind == InputKind::Curve) continue;
    if (input.id == Input::MaxCalls) {
      j[input.key] = t.maxCalls;
    } else if (input.kind == InputKind::OpenUnit) {
      j[input.key] = real(t.realTexts.at(input.id));
    } else if (const auto value = InputValue(t.inputs, input.id)) {
      j[input.key] = static_cast<long long>(*value);
    }
  }
  return j;
}

}  // namespace tarvesk::host::sweep
