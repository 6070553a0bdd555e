/*
 * Builds the JSON object of a task and writes it as one line of text. ResultJson takes the end
 * figures from the last call report and can append the report of each call through CallJson;
 * FailedJson writes the same keys apart from the history, with null for what a run would have
 * supplied, so readers find one layout.
 */
#include "ResultLine.h"

#include <fmt/format.h>

#include "CallReportJson.h"
#include "EvaluationCount.h"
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

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Converged: return "converged";
    case Outcome::Stopped:
    case Outcome::FailedToStart: return "stopped";
    case Outcome::CallLimit: return "call_limit";
    default: break;
  }
  return "call_limit";
}

Json ResultJson(const SweepTask& task, const TaskResult& result, bool histories) {
  // Needs at least one call report: back() on an empty list is undefined.
  const CallReport& last = result.calls.back();
  Json j;
  j["id"] = task.id;
  j["task"] = TaskJson(task);
  j["outcome"] = OutcomeName(result.outcome);
  j["message"] = last.hasMessage ? Json(last.message) : Json(nullptr);
  j["calls"] = result.calls.size();
  j["iteration_count"] = last.iterationCount;
  // flow_solves as 1.0.0 counted them: the solve of the observations too.
  j["flow_solves"] = last.nfev ? Json(*last.nfev + kObservationSolves) : Json(nullptr);
  // Null means not counted, which a reader can tell from a count of zero.
  j["adjoint_solves"] = last.njev ? Json(*last.njev) : Json(nullptr);
  j["error_norm"] = static_cast<double>(last.errorNorm);
  // Kept as text because the number above is narrowed to a double, which drops digits of an
  // extended real.
  j["error_norm_extended"] = ExactText(last.errorNorm);
  j["functional"] = static_cast<double>(last.functional);
  j["functional_extended"] = ExactText(last.functional);
  Json y = Json::array(), n = Json::array();
  for (const ControlPoint& p : last.points) {
    y.push_back(p.Y);
    n.push_back(static_cast<double>(HostToRoughness(p.Y)));
  }
  j["final_curve"] = y;
  j["final_roughness"] = n;
  j["wall_seconds"] = result.seconds;
  j["version"] = TARVESK_VERSION;
  if (histories) {
    Json h = Json::array();
    for (const CallReport& r : result.calls) h.push_back(CallJson(r));
    j["history"] = h;
  }
  return j;
}

Json FailedJson(const SweepTask& task, const std::string& reason, double seconds) {
  Json j;
  j["id"] = task.id;
  j["task"] = TaskJson(task);
  j["outcome"] = "failed";
  j["message"] = reason;
  for (const char* field : {"calls", "iteration_count", "flow_solves", "adjoint_solves", "error_norm",
                            "error_norm_extended", "functional", "functional_extended", "final_curve",
                            "final_roughness"}) {
    j[field] = nullptr;
  }
  j["wall_seconds"] = seconds;
  j["version"] = TARVESK_VERSION;
  return j;
}

// Indent -1 puts the object on one line, and newlines inside strings are written as escapes, so
// the text holds no raw newline and one line stays one result.
std::string Line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace tarvesk::host::sweep
