/*
 * Turns a finished task into a RunResult and writes that result out as JSON or as a block of text.
 * SummarizeRun starts from the record that FailedToStart builds and overwrites it from the task's
 * call reports, so a task without calls still carries its settings, reference curve and version.
 * RunResultJson and RunResultText only read the result, so figures such as nit and nfev are
 * settled once, before either writer runs. The counts and the functional are optional, and the
 * text output words an empty one as unknown or none, not as zero.
 */
#include "RunResult.h"

#include <fmt/format.h>

#include "EvaluationCount.h"
#include "Inputs.h"
#include "ResultObject.h"
#include "RunWarnings.h"
#include "SolveCosts.h"
#include "SolveProblems.h"
#include "Units2/methods/MethodSteps.h"
#include "Units2/methods/ParallelGradient.h"
#include "Version.h"

namespace tarvesk::host {

CurvePoints ReferencePoints(const HostCurve& curve) {
  CurvePoints points{};
  for (int i = 0; i < kControlPoints; ++i) {
    // Control points are numbered from 1 while the arrays count from 0: i = 0 is point 1 at 0 km,
    // i = 6 is point 7 at 20 km.
    points[i] = {ControlPointKm(i + 1), curve[i], static_cast<double>(HostToRoughness(curve[i]))};
  }
  return points;
}

// What is not set here keeps the defaults of RunResult: success false, no iterations or calls, and
// empty nfev, njev and functional.
RunResult FailedToStart(const RunSettings& settings, const std::string& why) {
  RunResult r;
  r.status = Outcome::FailedToStart;
  r.message = why;
  r.settings = settings;
  r.reference = ReferencePoints(settings.inputs.curve);
  r.version = TARVESK_VERSION;
  return r;
}

RunResult SummarizeRun(const RunSettings& settings, const TaskResult& task) {
  RunResult r = FailedToStart(settings, "");
  // Has to come before back() and front(), which need at least one call. The result then stays
  // FailedToStart with an empty message.
  if (task.calls.empty()) return r;
  const CallReport& last = task.calls.back();
  r.calls = static_cast<int>(task.calls.size());
  // The guard keeps a count of 0 from becoming -1: a record count of 12 gives nit 11, while 1 and
  // 0 both give 0.
  r.nit = last.iterationCount > 0 ? last.iterationCount - 1 : 0;
  r.status = task.outcome;
  r.success = r.status == Outcome::Converged;
  r.message = last.hasMessage ? last.message : "";
  if (task.countsKnown) {
    long long solves = 0, sweeps = 0;
    for (const CallCost& c : task.costs) {
      solves += c.solves;
      sweeps += c.sweeps;
    }
    // The sum runs over all calls, so the solves that make the observations are taken off once,
    // here, and not per call.
    r.nfev = solves - kObservationSolves;
    r.njev = sweeps;
  }
  if (r.status != Outcome::FailedToStart) r.functional = last.functional;
  r.errorNorm = last.errorNorm;
  // After a single call the first and last records are the same one, and the two norms are equal.
  r.initialErrorNorm = task.calls.front().errorNorm;
  r.warnings = RunWarnings(task.calls.front(), last);
  const FinalNodes nodes = FinalNodeRoughness(task.endPoint, last.points);
  r.finalRoughness = nodes.roughness;
  r.finalRoughnessSource = nodes.source;
  for (int i = 0; i < kControlPoints; ++i) {
    r.final[i] = {ControlPointKm(i + 1), last.points[i].Y, static_cast<double>(HostToRoughness(last.points[i].Y))};
  }
  r.seconds = task.seconds;
  return r;
}

namespace {

nlohmann::ordered_json PointsJson(const CurvePoints& points) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const CurvePoint& p : points) a.push_back({{"x_km", p.xKm}, {"y", p.hostY}, {"n", p.roughness}});
  return a;
}

}  // namespace

void AppendMethodAndSettings(nlohmann::ordered_json& result, const TaskInputs& inputs, int maxCalls) {
  result["method"] = {{"code", inputs.method}, {"name", MethodName(inputs.method)}};
  result[result_key::kSettings] = SettingsAsUsedJson(inputs, maxCalls);
}

nlohmann::ordered_json RunResultJson(const RunResult& r) {
  namespace key = result_key;
  const TaskInputs& in = r.settings.inputs;
  nlohmann::ordered_json j = ResultObject(r);
  // Ordered JSON keeps the order of insertion, so the method and settings follow the keys from
  // ResultObject and precede the curves.
  AppendMethodAndSettings(j, in, r.settings.maxCalls);
  j["reference"] = {{"curve", DescribeCurve(in.curve)}, {"points", PointsJson(r.reference)}};
  j["final"] = {{"points", PointsJson(r.final)}};
  // The names n, x_km and y match the keys PointsJson gives each point, so a rename there has to
  // be repeated here.
  j["units"] = {{key::kFun, kFunctionalUnit}, {key::kErrorNorm, kErrorNormUnit}, {"n", kRoughnessUnit},
                {key::kX, kRoughnessUnit}, {"x_km", "km"},
                {"y", fmt::format("host units, n = {} y + {}", static_cast<double>(kRoughnessScale),
                                  static_cast<double>(kRoughnessOffset))},
                {key::kWallTime, "s"}};
  j["version"] = r.version;
  return j;
}

std::string RunResultText(const RunResult& r) {
  const TaskInputs& in = r.settings.inputs;
  auto count = [](const std::optional<long long>& n) { return n ? fmt::format("{}", *n) : std::string("unknown"); };
  std::string t;
  t += fmt::format("Result:      {} ({})\n", OutcomeWord(r.status), r.success ? "success" : "no success");
  if (!r.message.empty()) t += fmt::format("Message:     {}\n", r.message);
  for (const std::string& w : r.warnings) t += fmt::format("Warning:     {}\n", w);
  t += fmt::format("Iterations:  {} (nit) in {} calls\n", r.nit, r.calls);
  // A task that failed to start made the reference's solve and that of the
  // initial guess, and one of them failed.
  const char* besides = r.status == Outcome::FailedToStart
                            ? "the initial guess's, besides the reference's for the observations; one of the two failed"
                            : "besides the one of the observations";
  t += fmt::format("Evaluations: {} flow solves (nfev, {}), {} adjoint sweeps (njev)\n", count(r.nfev), besides,
                   count(r.njev));
  const std::optional<double> cost = SolveEquivalents(r.nfev, r.njev);
  t += fmt::format("Cost:        {} {}; problem {} ({})\n", cost ? fmt::format("{:.2f}", *cost) : "unknown", kCostUnit,
                   kTiedProblem.name, kTiedProblem.about);
  t += fmt::format("Functional:  {}\n", r.functional ? fmt::format("{:.10e} {}", *r.functional, kFunctionalUnit)
                                                       : std::string("none (no functional was computed)"));
  t += fmt::format("Error norm:  {:.10e} {} (initial {:.10e})\n", r.errorNorm, kErrorNormUnit, r.initialErrorNorm);
  t += fmt::format("Method:      {} ({}); {}, max_calls {}\n", in.method, MethodName(in.method), SettingsText(in),
                   r.settings.maxCalls);
  t += fmt::format("Wall time:   {:.3f} s inside the library; tarvesk {}\n", r.seconds, r.version);
  return t;
}

}  // namespace tarvesk::host
