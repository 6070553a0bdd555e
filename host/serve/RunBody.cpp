#include "RunBody.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "Inputs.h"

namespace tarvesk::serve {

namespace {

// Reals parsed as extended, so that "0.9" gives the same value as the
// command line's --curvature 0.9.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

constexpr int kMaxDepth = 4;

const std::set<std::string>& KnownFields() {
  static const std::set<std::string> fields = {"session", "curve",  "method",    "curvature", "forcing",
                                               "history", "inner",  "max_calls", "delay_ms",  "paused"};
  return fields;
}

std::string Shown(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// Parses the text, refusing duplicate members and deep nesting. A number
// too large even for an extended real is blamed on the member it belongs to.
Json ParseStrict(const std::string& body) {
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  std::string lastKey;
  bool tooDeep = false;
  auto callback = [&](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
    using E = nlohmann::detail::parse_event_t;
    if (depth > kMaxDepth) tooDeep = true;
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end && !seen.empty()) seen.pop_back();
    if (event == E::key && !seen.empty()) {
      lastKey = parsed.get<std::string>();
      if (!seen.back().insert(lastKey).second && duplicate.empty()) duplicate = lastKey;
    }
    return !tooDeep;
  };
  Json j;
  try {
    j = Json::parse(body, callback);
  } catch (const Json::out_of_range&) {
    throw FieldError(lastKey, fmt::format("{}: a number is too large", lastKey));
  } catch (const Json::exception& e) {
    if (tooDeep) throw FieldError("", "the body nests deeper than a run's fields do");
    throw FieldError("", fmt::format("the body is not valid JSON{} ({})",
                                     lastKey.empty() ? "" : fmt::format(" (last field read: {})", lastKey),
                                     e.what()));
  }
  if (tooDeep) throw FieldError("", "the body nests deeper than a run's fields do");
  if (!duplicate.empty()) throw FieldError(duplicate, fmt::format("{}: the field appears twice", duplicate));
  return j;
}

const Json& Required(const Json& body, const char* field) {
  const auto it = body.find(field);
  if (it == body.end()) throw FieldError(field, fmt::format("{}: the field is missing", field));
  return *it;
}

long double Real(const Json& value, const std::string& field) {
  if (!value.is_number()) throw FieldError(field, fmt::format("{}: {} is not a number", field, Shown(value)));
  const long double v = value.get<long double>();
  if (!std::isfinite(v)) throw FieldError(field, fmt::format("{}: {} is not a finite number", field, Shown(value)));
  return v;
}

long double OpenUnitInterval(const Json& body, const char* field, const char* symbol) {
  const Json& value = Required(body, field);
  const long double v = Real(value, field);
  if (!(v > 0 && v < 1)) {
    throw FieldError(field, fmt::format("{}: {} is outside 0 < {} < 1", field, Shown(value), symbol));
  }
  return v;
}

int WholeNumber(const Json& body, const char* field, int lo, int hi) {
  const Json& value = Required(body, field);
  const std::string range = fmt::format("a whole number from {} to {}", lo, hi);
  if (!value.is_number_integer()) {
    throw FieldError(field, fmt::format("{}: {} is not {}", field, Shown(value), range));
  }
  const bool inRange = value.is_number_unsigned() ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi)
                                                  : value.get<std::int64_t>() <= hi;
  if (!inRange || value.get<std::int64_t>() < lo) {
    throw FieldError(field, fmt::format("{}: {} is not {}", field, Shown(value), range));
  }
  return static_cast<int>(value.get<std::int64_t>());
}

host::HostCurve Curve(const Json& body) {
  const Json& value = Required(body, "curve");
  if (!value.is_array() || value.size() != host::kControlPoints) {
    throw FieldError("curve", fmt::format("curve: needs an array of seven host values, got {}", Shown(value)));
  }
  host::HostCurve curve{};
  for (int i = 0; i < host::kControlPoints; ++i) {
    const std::string field = fmt::format("curve[{}]", i);
    const long double v = Real(value[i], field);
    curve[i] = static_cast<double>(v);
    const long double n = host::HostToRoughness(curve[i]);
    if (!std::isfinite(curve[i]) || n < kLowestRoughness || n > kHighestRoughness) {
      throw FieldError(field, fmt::format("{}: host value {} is roughness {:.4g}, outside the reachable range "
                                            "[0, 0.1] (host values {:.1f} to {:.1f})",
                                            field, Shown(value[i]), n, host::RoughnessToHost(kLowestRoughness),
                                            host::RoughnessToHost(kHighestRoughness)));
    }
  }
  CheckReachable(curve);
  return curve;
}

}  // namespace

void CheckReachable(const host::HostCurve& curve) {
  // The uniform cubic through the points, end points doubled: nodes 2(i-1)
  // take the points themselves, the midpoints (-y0 + 9 y1 + 9 y2 - y3) / 16.
  for (int s = 1; s < host::kControlPoints; ++s) {
    const long double y0 = curve[s > 1 ? s - 2 : 0];
    const long double y1 = curve[s - 1];
    const long double y2 = curve[s];
    const long double y3 = curve[s + 1 < host::kControlPoints ? s + 1 : host::kControlPoints - 1];
    const long double n = host::HostToRoughness((-y0 + 9 * y1 + 9 * y2 - y3) / 16);
    if (n < kLowestRoughness || n > kHighestRoughness) {
      const int node = 2 * s - 1;
      throw FieldError("curve", fmt::format("curve: the interpolated roughness at node {} ({:.2f} km) is {:.4g}, "
                                            "outside the reachable range [0, 0.1]",
                                            node, host::NodeKm(node), n));
    }
  }
}

RunRequest ParseRunBody(const std::string& body) {
  const Json j = ParseStrict(body);
  if (!j.is_object()) throw FieldError("", "the body must be a JSON object");
  for (const auto& item : j.items()) {
    if (KnownFields().count(item.key()) == 0) {
      throw FieldError(item.key(), fmt::format("{}: unknown field", item.key()));
    }
  }
  RunRequest r;
  r.job.inputs.curve = Curve(j);
  r.job.inputs.method = WholeNumber(j, "method", 0, host::kMethodCount - 1);
  r.job.inputs.curvature = OpenUnitInterval(j, "curvature", "c");
  r.job.inputs.forcing = OpenUnitInterval(j, "forcing", "f");
  r.job.inputs.history = WholeNumber(j, "history", 1, 65536);
  r.job.inputs.inner = WholeNumber(j, "inner", 2, 1001);
  r.job.maxCalls = WholeNumber(j, "max_calls", 1, kMaxCallLimit);
  r.job.delayMs = WholeNumber(j, "delay_ms", 0, kMaxDelayMs);
  if (const auto it = j.find("paused"); it != j.end()) {
    if (!it->is_boolean()) throw FieldError("paused", fmt::format("paused: {} is not true or false", Shown(*it)));
    r.job.paused = it->get<bool>();
  }
  if (const auto it = j.find("session"); it != j.end()) {
    if (!it->is_string() || it->get<std::string>().size() > 64) {
      throw FieldError("session", fmt::format("session: {} is not a page session", Shown(*it)));
    }
    r.session = it->get<std::string>();
  }
  return r;
}

}  // namespace tarvesk::serve
