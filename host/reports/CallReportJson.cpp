/*
 * Builds one JSON object per call report and prints it on a single line. ordered_json keeps keys
 * in the order they are assigned, so the sequence of assignments in CallReportJson is the order a
 * reader of the output sees.
 */
#include "CallReportJson.h"

#include <fmt/format.h>

namespace tarvesk::host {

namespace {

nlohmann::ordered_json Count(const std::optional<long long>& n) {
  return n ? nlohmann::ordered_json(*n) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string ExactText(long double v) { return fmt::format("{:.20e}", v); }

nlohmann::ordered_json CallReportJson(const CallReport& r) {
  nlohmann::ordered_json j;
  j["call"] = r.call;
  j["iteration_count"] = r.iterationCount;
  j["nfev"] = Count(r.nfev);
  j["njev"] = Count(r.njev);
  // The number suits ordinary JSON readers; the text beside it keeps the digits that the cast to
  // double drops.
  j["functional"] = static_cast<double>(r.functional);
  j["functional_extended"] = ExactText(r.functional);
  j["error_norm"] = static_cast<double>(r.errorNorm);
  j["error_norm_extended"] = ExactText(r.errorNorm);
  j["stop_flag"] = r.stopFlag;
  j["iterate_complete"] = r.iterateComplete;
  j["point_count"] = r.pointCount;
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  for (const ControlPoint& p : r.points) points.push_back({{"x", p.X}, {"y", p.Y}});
  j["points"] = points;
  j["message"] = r.hasMessage ? nlohmann::ordered_json(r.message) : nlohmann::ordered_json(nullptr);
  return j;
}

std::string JsonLine(const nlohmann::ordered_json& j) {
  // An indent of -1 means no line breaks, and newlines inside strings are escaped.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarvesk::host
