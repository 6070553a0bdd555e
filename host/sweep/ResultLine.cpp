#include "ResultLine.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "CallReportJson.h"
#include "EvaluationCount.h"
#include "NodeRoughness.h"
#include "ResultObject.h"
#include "RunResult.h"
#include "RunWarnings.h"
#include "SolveCosts.h"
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
  // Null tells a call without a message from one whose message is empty.
  j["message"] = r.hasMessage ? Json(r.message) : Json(nullptr);
  return j;
}

// Flow solves of the minimisation from a 1.0.0 count, which counted the
// solve of the reference that makes the observations too.
Json MinimisationSolves(long long solves) { return Json(std::max(0LL, solves - kObservationSolves)); }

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

// Appends the members of a result object to a line, in their order.
void AppendResult(Json& line, const Json& result) {
  for (const auto& [key, value] : result.items()) line[key] = value;
}

// A 1.0.0 line in this version's keys.
Json FromFormer(const Json& old) {
  namespace key = result_key;
  Json j;
  j["id"] = old["id"];
  j["task"] = old["task"];
  const std::string word = FormerStatus(old);
  const Json text = old.value("message", Json(nullptr));
  const std::optional<Outcome> status = ReadOutcome(word);
  Json result = ResultWithoutLibrary(status.value_or(Outcome::WorkerFailed), text.is_string() ? text.get<std::string>() : "");
  // A word this version does not know stays as that version wrote it.
  if (!status) result[key::kStatus] = word;
  const Json count = old.value("iteration_count", Json(nullptr));
  result[key::kNit] = count.is_number_integer() ? Json(std::max(0, count.get<int>() - 1)) : Json(nullptr);
  result[key::kCalls] = old.value("calls", Json(nullptr));
  // 1.0.0 counted the solve of the observations among the flow solves.
  const Json solves = FormerValue(old, key::kNfev);
  result[key::kNfev] = solves.is_number_integer() ? MinimisationSolves(solves.get<long long>()) : Json(nullptr);
  result[key::kNjev] = FormerValue(old, key::kNjev);
  if (result[key::kNfev].is_number_integer() && result[key::kNjev].is_number_integer()) {
    result[key::kSolveEquivalents] =
        SolveEquivalents(result[key::kNfev].get<long long>(), result[key::kNjev].get<long long>());
  }
  result[key::kFun] = FormerValue(old, key::kFun);
  result[key::kErrorNorm] = old.value("error_norm", Json(nullptr));
  const Json curve = old.value("final_curve", Json(nullptr));
  std::array<ControlPoint, kControlPoints> points{};
  if (FormerPoints(curve, points)) {
    result[key::kWarnings] = CurveEndWarnings(points);
    Json x = Json::array();
    for (const ControlPoint& p : points) x.push_back(static_cast<double>(HostToRoughness(p.Y)));
    result[key::kX] = x;
    result[key::kXParameterisation] = kControlPointRoughness;
    result[key::kFinalRoughness] = ReportedNodeRoughness(points);
    result[key::kFinalRoughnessSource] = kRoughnessInterpolated;
  }
  result[key::kWallTime] = FormerValue(old, key::kWallTime);
  AppendResult(j, result);
  j["fun_extended"] = old.value("functional_extended", Json(nullptr));
  j["error_norm_extended"] = old.value("error_norm_extended", Json(nullptr));
  j["final_curve"] = curve;
  j["version"] = old.value("version", Json(nullptr));
  if (old.contains("history")) j["history"] = old["history"];
  return j;
}

}  // namespace

const char* StatusWord(const TaskResult& result) { return OutcomeWord(result.outcome); }

Json ResultJson(const SweepTask& task, const TaskResult& result, bool histories) {
  RunSettings settings;
  settings.inputs = task.inputs;
  settings.maxCalls = task.maxCalls;
  const CallReport& last = result.calls.back();
  Json j;
  j["id"] = task.id;
  j["task"] = TaskJson(task);
  const RunResult summary = SummarizeRun(settings, result);
  AppendResult(j, ResultObject(summary));
  AppendMethodAndSettings(j, task.inputs, task.maxCalls);
  j["fun_extended"] = summary.functional ? Json(ExactText(*summary.functional)) : Json(nullptr);
  j["error_norm_extended"] = ExactText(last.errorNorm);
  Json y = Json::array();
  for (const ControlPoint& p : last.points) y.push_back(p.Y);
  j["final_curve"] = y;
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
  j["id"] = task.id;
  j["task"] = TaskJson(task);
  AppendResult(j, ResultWithoutLibrary(status, reason));
  AppendMethodAndSettings(j, task.inputs, task.maxCalls);
  j["fun_extended"] = nullptr;
  j["error_norm_extended"] = nullptr;
  j["final_curve"] = nullptr;
  j[result_key::kElapsedTime] = seconds;
  j["version"] = TARVESK_VERSION;
  return j;
}

Json CurrentResult(const Json& line) {
  return line.contains("outcome") && !line.contains("status") ? FromFormer(line) : line;
}

// Indent -1 puts the object on one line, and newlines inside strings are written as escapes, so
// the text holds no raw newline and one line stays one result.
std::string Line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace tarvesk::host::sweep
