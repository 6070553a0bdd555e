// The result of one task run, as every host program reports it: how it
// ended (Outcome.h), what it cost, with which settings, and where it ended.
//
//   nit      iterations completed: the last record's IterationCount - 1
//            (the record after call k holds the results of k - 1)
//   nfev     flow solves of the minimisation, as scipy counts them: the
//            initial guess, then one per line-search trial, one per
//            re-evaluation and the inner solves of methods 3 and 6; not the
//            solve of the reference that makes the observations. Counted as
//            the unit makes them (EvaluationCount.h)
//   njev     adjoint sweeps (gradients), counted the same way
//   settings the inputs as the unit used them (method 6 searches with its
//            own curvature constant), the host's request beside them where
//            it differs
#pragma once

#include <array>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "NodeRoughness.h"
#include "Outcome.h"
#include "Record.h"
#include "TaskRun.h"
#include "Units2/NumberTypes.h"

namespace tarvesk::host {

// Units of the reported quantities, as their headers and keys name them.
inline constexpr const char* kFunctionalUnit = "m^2 s";
inline constexpr const char* kErrorNormUnit = "s m^(1/6)";
inline constexpr const char* kRoughnessUnit = "s m^(-1/3)";

struct RunSettings {
  TaskInputs inputs;     // as the host requested them: the inputs the record carries
  int maxCalls = static_cast<int>(DefaultWhole(Input::MaxCalls));
  std::string library;   // path of the loaded library
};

// One control point of a curve: where it lies and its roughness.
struct CurvePoint {
  double xKm = 0;       // distance along the reach
  double hostY = 0;     // host units
  double roughness = 0; // Manning n
};
using CurvePoints = std::array<CurvePoint, kControlPoints>;

struct RunResult {
  bool success = false;
  Outcome status = Outcome::FailedToStart;
  std::string message;  // the library's message at the stop, or why it did not start
  int nit = 0;
  int calls = 0;
  std::optional<long long> nfev, njev;  // empty when they could not be counted
  // The last record's functional J; none for a task that failed to start,
  // whose first call ended on a failed flow (the reference's, which makes
  // the observations, or the initial guess's): no J was computed.
  std::optional<long double> functional;
  long double errorNorm = 0;
  long double initialErrorNorm = 0;   // of the initial guess: the first record's
  std::vector<std::string> warnings;  // RunWarnings.h
  RunSettings settings;
  CurvePoints reference{}, final{};
  NodeRoughness finalRoughness{};  // the task's 13 nodes behind the final record
  const char* finalRoughnessSource = kRoughnessInterpolated;  // NodeRoughness.h
  double seconds = 0;  // wall time inside the library's calls
  std::string version;
};

RunResult SummarizeRun(const RunSettings& settings, const TaskResult& task);
RunResult FailedToStart(const RunSettings& settings, const std::string& why);

// The reference curve's control points.
CurvePoints ReferencePoints(const HostCurve& curve);

// The method and the settings as the unit used them, as a result lists
// them after its keys (run --json and the sweeps' result lines).
void AppendMethodAndSettings(nlohmann::ordered_json& result, const TaskInputs& inputs, int maxCalls);

nlohmann::ordered_json RunResultJson(const RunResult& result);
// The closing block of the text output: one fact per line.
std::string RunResultText(const RunResult& result);

}  // namespace tarvesk::host
