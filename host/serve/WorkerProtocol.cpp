#include "WorkerProtocol.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "CallReportJson.h"
#include "Inputs.h"
#include "JsonDepth.h"

namespace tarvesk::serve {

namespace {

using Json = nlohmann::ordered_json;


}  // namespace

std::string JobLine(const WorkerJob& job) {
  Json j;
  j["method"] = job.inputs.method;
  Json curve = Json::array();
  for (double y : job.inputs.curve) curve.push_back(fmt::format("{:.17g}", y));
  j["curve"] = curve;
  // The other inputs of the record by their names; reals by their exact text.
  for (const host::TaskInput& input : host::TaskInputTable()) {
    const auto value = host::InputValue(job.inputs, input.id);
    if (!value || input.id == host::Input::Method) continue;
    if (input.kind == host::InputKind::OpenUnit) {
      j[input.key] = host::ExactText(*value);
    } else {
      j[input.key] = static_cast<long long>(*value);
    }
  }
  j["max_calls"] = job.maxCalls;
  j["delay_ms"] = job.delayMs;
  j["paused"] = job.paused;
  return host::JsonLine(j);
}

WorkerJob ParseJobLine(const std::string& line) {
  if (!host::JsonDepthWithin(line)) throw std::runtime_error("job: the line " + host::JsonTooDeepReason());
  const Json j = Json::parse(line);
  WorkerJob job;
  job.inputs.method = j.at("method").get<std::int32_t>();
  const Json& curve = j.at("curve");
  if (curve.size() != host::kControlPoints) throw std::runtime_error("job: the curve needs seven values");
  for (int i = 0; i < host::kControlPoints; ++i) {
    job.inputs.curve[i] = static_cast<double>(host::ParseReal("curve", curve[i].get<std::string>()));
  }
  for (const host::TaskInput& input : host::TaskInputTable()) {
    if (!host::InputValue(job.inputs, input.id) || input.id == host::Input::Method) continue;
    const Json& v = j.at(input.key);
    host::SetInputValue(job.inputs, input.id,
                        input.kind == host::InputKind::OpenUnit ? host::ParseReal(input.key, v.get<std::string>())
                                                                : static_cast<long double>(v.get<std::int32_t>()));
  }
  job.maxCalls = j.at("max_calls").get<int>();
  if (const std::string problem = host::InputsProblem(job.inputs, job.maxCalls); !problem.empty()) {
    throw std::runtime_error("job: " + problem);
  }
  job.delayMs = j.at("delay_ms").get<int>();
  job.paused = j.at("paused").get<bool>();
  return job;
}

const char* CommandWord(WorkerCommand command) {
  switch (command) {
    case WorkerCommand::Run: return "run";
    case WorkerCommand::Pause: return "pause";
    case WorkerCommand::Step: return "step";
    case WorkerCommand::Stop: return "stop";
  }
  return "stop";
}

// The line must equal the word exactly, so "Run" or "run " is no command. On false, the caller's
// command stays untouched.
bool ParseCommand(const std::string& line, WorkerCommand& command) {
  for (WorkerCommand c : {WorkerCommand::Run, WorkerCommand::Pause, WorkerCommand::Step, WorkerCommand::Stop}) {
    if (line == CommandWord(c)) {
      command = c;
      return true;
    }
  }
  return false;
}

std::string CallLine(const host::CallReport& r, double seconds, double endTime, double endWallTime) {
  Json j = host::CallReportJson(r);
  j["event"] = "call";
  j["seconds"] = seconds;
  j["end_time"] = endTime;
  j["end_wall_time"] = endWallTime;
  return host::JsonLine(j);
}

std::string EndLine(RunEnd end, const std::string& message, int calls, const Json& result) {
  Json j;
  j["event"] = "end";
  j["outcome"] = host::OutcomeWord(end);
  // An empty message is sent as null, so readers need not treat "" as a case of its own.
  j["message"] = message.empty() ? Json(nullptr) : Json(message);
  j["calls"] = calls;
  j["result"] = result;
  return host::JsonLine(j);
}

}  // namespace tarvesk::serve
