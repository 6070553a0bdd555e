#include "ResultLine.h"

#include <fmt/format.h>

#include <algorithm>

#include "CallReportJson.h"
#include "EvaluationCount.h"
#include "NodeRoughness.h"
#include "RunWarnings.h"
#include "Version.h"

namespace tarvesk::host::sweep {

namespace {

// 21 significant digits: an extended real reads back exactly.

Json CallJson(const CallReport& r) {
  Json j;
  j["call"] = r.call;
  j["iteration_count"] = r.iterationCount;
  j["functional"] = static_cast<double>(r.functional);
  j["error_norm"] = static_cast<double>(r.errorNorm);
  j["stop_flag"] = r.stopFlag;
  j["iterate_complete"] = r.iterateComplete;
  Json y = Json::array();
  for (const ControlPoint& p : r.points) y.push_back(p.Y);
  j["curve"] = y;
  j["message"] = r.hasMessage ? Json(r.message) : Json(nullptr);
  return j;
}

// Flow solves of the minimisation from a 1.0.0 count, which counted the
// solve of the reference that makes the observations too.
Json MinimisationSolves(long long solves) { return Json(std::max(0LL, solves - kObservationSolves)); }

// The keys of a line in the order this version writes them.
const char* const kResultKeys[] = {"id", "task", "status", "success", "message", "nit", "calls", "nfev", "njev",
                                   "fun", "fun_extended", "error_norm", "error_norm_extended",
                                   "initial_error_norm", "warnings", "final_curve", "final_roughness",
                                   "final_roughness_source", "wall_time",
                                   "version", "library"};

// The status word of a 1.0.0 line: its outcome word read back (Outcome.h),
// with a stop in the first call told from a later one by its calls, and a
// failure by the reason that version gave.
std::string FormerStatus(const Json& line) {
  const std::optional<Outcome> read = ReadOutcome(line.value("outcome", ""));
  if (!read) return line.value("outcome", "");
  const Json& text = line.contains("message") ? line["message"] : Json();
  const std::string message = text.is_string() ? text.get<std::string>() : "";
  if (*read == Outcome::Stopped && line.contains("calls") && line["calls"] == 1) {
    return OutcomeWord(Outcome::FailedToStart);
  }
  if (*read != Outcome::WorkerFailed) return OutcomeWord(*read);
  if (message.rfind("failed to start", 0) == 0) return OutcomeWord(Outcome::LibraryNotLoaded);
  if (message.find("wall limit") != std::string::npos) return OutcomeWord(Outcome::TimeLimit);
  return OutcomeWord(Outcome::WorkerFailed);
}

// A member of a 1.0.0 line under this version's key or the one 1.0.0 wrote.
Json FormerValue(const Json& line, const char* key) {
  const Json* found = FindResult(line, key);
  return found != nullptr ? *found : Json(nullptr);
}

// The control points of a 1.0.0 line's final curve; false when it holds none.
bool FormerPoints(const Json& curve, std::array<ControlPoint, kControlPoints>& points) {
  if (!curve.is_array() || curve.size() != kControlPoints) return false;
  for (int i = 0; i < kControlPoints; ++i) {
    if (!curve[i].is_number()) return false;
    points[i].Y = curve[i].get<double>();
  }
  return true;
}

// A 1.0.0 line in this version's keys.
Json FromFormer(const Json& old) {
  Json j;
  j["id"] = old["id"];
  j["task"] = old["task"];
  j["status"] = FormerStatus(old);
  j["success"] = j["status"] == OutcomeWord(Outcome::Converged);
  j["message"] = old.value("message", Json(nullptr));
  const Json count = old.value("iteration_count", Json(nullptr));
  j["nit"] = count.is_number_integer() ? Json(std::max(0, count.get<int>() - 1)) : Json(nullptr);
  j["calls"] = old.value("calls", Json(nullptr));
  // 1.0.0 counted the solve of the observations among the flow solves.
  const Json solves = FormerValue(old, result_key::kNfev);
  j["nfev"] = solves.is_number_integer() ? MinimisationSolves(solves.get<long long>()) : Json(nullptr);
  j["njev"] = FormerValue(old, result_key::kNjev);
  j["fun"] = FormerValue(old, result_key::kFun);
  j["fun_extended"] = old.value("functional_extended", Json(nullptr));
  j["error_norm"] = old.value("error_norm", Json(nullptr));
  j["error_norm_extended"] = old.value("error_norm_extended", Json(nullptr));
  j["initial_error_norm"] = nullptr;
  const Json curve = old.value("final_curve", Json(nullptr));
  std::array<ControlPoint, kControlPoints> points{};
  const bool hasCurve = FormerPoints(curve, points);
  j["warnings"] = hasCurve ? Json(CurveEndWarnings(points)) : Json::array();
  j["final_curve"] = curve;
  j["final_roughness"] = hasCurve ? Json(ReportedNodeRoughness(points)) : Json(nullptr);
  j["final_roughness_source"] = hasCurve ? Json(kRoughnessInterpolated) : Json(nullptr);
  j["wall_time"] = FormerValue(old, result_key::kWallTime);
  j["version"] = old.value("version", Json(nullptr));
  if (old.contains("history")) j["history"] = old["history"];
  return j;
}

}  // namespace

const char* StatusWord(const TaskResult& result) { return OutcomeWord(result.outcome); }

Json ResultJson(const SweepTask& task, const TaskResult& result, bool histories) {
  const CallReport& first = result.calls.front();
  const CallReport& last = result.calls.back();
  Json j;
  j["id"] = task.id;
  j["task"] = TaskJson(task);
  j["status"] = StatusWord(result);
  j["success"] = result.outcome == Outcome::Converged;
  j["message"] = last.hasMessage ? Json(last.message) : Json(nullptr);
  j["nit"] = std::max(0, last.iterationCount - 1);
  j["calls"] = result.calls.size();
  j["nfev"] = last.nfev ? Json(*last.nfev) : Json(nullptr);
  j["njev"] = last.njev ? Json(*last.njev) : Json(nullptr);
  j["fun"] = static_cast<double>(last.functional);
  j["fun_extended"] = ExactText(last.functional);
  j["error_norm"] = static_cast<double>(last.errorNorm);
  j["error_norm_extended"] = ExactText(last.errorNorm);
  j["initial_error_norm"] = static_cast<double>(first.errorNorm);
  j["warnings"] = RunWarnings(first, last);
  Json y = Json::array();
  for (const ControlPoint& p : last.points) y.push_back(p.Y);
  j["final_curve"] = y;
  const FinalNodes nodes = FinalNodeRoughness(result.endPoint, last.points);
  j["final_roughness"] = nodes.roughness;
  j["final_roughness_source"] = nodes.source;
  j["wall_time"] = result.seconds;
  j["version"] = TARVESK_VERSION;
  if (histories) {
    Json h = Json::array();
    for (const CallReport& r : result.calls) h.push_back(CallJson(r));
    j["history"] = h;
  }
  return j;
}

Json FailedJson(const SweepTask& task, Outcome status, const std::string& reason, double seconds) {
  Json j;
  for (const char* key : kResultKeys) j[key] = nullptr;
  j["id"] = task.id;
  j["task"] = TaskJson(task);
  j["status"] = OutcomeWord(status);
  j["success"] = false;
  j["message"] = reason;
  j["warnings"] = Json::array();
  j["wall_time"] = seconds;
  j["version"] = TARVESK_VERSION;
  return j;
}

Json CurrentResult(const Json& line) {
  return line.contains("outcome") && !line.contains("status") ? FromFormer(line) : line;
}

std::string Line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace tarvesk::host::sweep
