#include "SweepTask.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "Inputs.h"

namespace tarvesk::host::sweep {

namespace {

const char* const kFields[] = {"id", "method", "curve", "curve_name", "curvature", "forcing",
                               "history", "inner", "max_calls"};

[[noreturn]] void Bad(const std::string& field, const std::string& why) {
  throw PlanLineError(fmt::format("field '{}': {}", field, why));
}

std::int64_t Whole(const Json& j, const std::string& field, std::int64_t lo, std::int64_t hi) {
  const Json& v = j.at(field);
  if (!v.is_number_integer()) Bad(field, fmt::format("{} is not a whole number", v.dump()));
  const std::int64_t n = v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)
                             ? hi + 1
                             : v.get<std::int64_t>();
  if (n < lo || n > hi) Bad(field, fmt::format("{} is outside {}..{}", v.dump(), lo, hi));
  return n;
}

// A parameter in (0, 1), given as a number or as a decimal text. A number is
// taken by its shortest decimal form (0.9, not the 64-bit real nearest to
// it), which becomes the extended real nearest to that decimal, as on the
// command line of tarvesk run.
std::string OpenUnitReal(const Json& j, const std::string& field, long double& value) {
  const Json& v = j.at(field);
  std::string text;
  if (v.is_number()) {
    text = v.is_number_float() ? fmt::format("{}", v.get<double>()) : v.dump();
  } else if (v.is_string()) {
    text = v.get<std::string>();
  } else {
    Bad(field, fmt::format("{} is not a number", v.dump()));
  }
  try {
    value = ParseReal(field, text);
  } catch (const UsageError&) {
    Bad(field, fmt::format("'{}' is not a finite number", text));
  }
  if (!(value > 0 && value < 1)) Bad(field, fmt::format("{} is outside 0 < value < 1", text));
  return text;
}

}  // namespace

SweepTask ParseTask(const std::string& line) {
  Json j;
  try {
    j = Json::parse(line);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    const std::size_t colon = what.find("parse error");
    throw PlanLineError("not valid JSON: " + (colon == std::string::npos ? what : what.substr(colon)));
  } catch (const Json::out_of_range&) {
    // A number beyond the range of a 64-bit real (1e999, a whole number of
    // thousands of digits): the line is JSON, but it cannot be read.
    throw PlanLineError("a number is too large to be read");
  }
  if (!j.is_object()) throw PlanLineError("not a JSON object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* f : kFields) known = known || it.key() == f;
    if (!known) Bad(it.key(), "unknown field");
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

  t.inputs.method = static_cast<std::int32_t>(Whole(j, "method", 0, kMethodCount - 1));

  const Json& curve = j.at("curve");
  if (curve.is_string()) {
    const std::string name = curve.get<std::string>();
    bool found = false;
    for (const NamedCurve& c : NamedCurves()) {
      if (name == c.name) {
        t.inputs.curve = c.values;
        t.curveName = name;
        found = true;
      }
    }
    if (!found) Bad("curve", fmt::format("'{}' is not a curve name", name));
  } else if (curve.is_array()) {
    if (curve.size() != kControlPoints) {
      Bad("curve", fmt::format("a curve needs seven values, got {}", curve.size()));
    }
    for (int i = 0; i < kControlPoints; ++i) {
      if (!curve[i].is_number() || !std::isfinite(curve[i].get<double>())) {
        Bad("curve", fmt::format("value {} is not a finite number", i + 1));
      }
      t.inputs.curve[i] = curve[i].get<double>();
    }
  } else {
    Bad("curve", "must be a curve name or seven numbers");
  }
  if (j.contains("curve_name")) {
    if (!j["curve_name"].is_string()) Bad("curve_name", "must be a text");
    t.curveName = j["curve_name"].get<std::string>();
  }

  if (j.contains("curvature")) t.curvatureText = OpenUnitReal(j, "curvature", t.inputs.curvature);
  if (j.contains("forcing")) t.forcingText = OpenUnitReal(j, "forcing", t.inputs.forcing);
  if (j.contains("history")) t.inputs.history = static_cast<std::int32_t>(Whole(j, "history", 1, 65536));
  if (j.contains("inner")) t.inputs.inner = static_cast<std::int32_t>(Whole(j, "inner", 2, 1000));
  if (j.contains("max_calls")) t.maxCalls = static_cast<int>(Whole(j, "max_calls", 1, 100000000));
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
