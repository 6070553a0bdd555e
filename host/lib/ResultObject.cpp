/*
 * Builds the JSON result objects for tasks and least-squares solves. One table pairs each key of a
 * task's result with a function that extracts its value; ResultKeys, ResultObject and
 * ResultWithoutLibrary all loop over it, so they agree on the keys and their order.
 * LeastSquaresObject assigns its keys by hand, because it has cost and lacks some of a task's. The
 * JSON type keeps insertion order, so the order of assignments is the order of the output.
 */
#include "ResultObject.h"

#include <optional>

#include "SolveCosts.h"
#include "SolveProblems.h"

namespace tarvesk::host {

namespace {

using Json = nlohmann::ordered_json;

// An uncounted number becomes null, which keeps it apart from a count of 0.
Json Count(const std::optional<long long>& n) { return n ? Json(*n) : Json(nullptr); }

// One member of the result: its key and how a task's result gives it. The
// order of this table is the order of ResultKeys().
struct Field {
  const char* key;
  Json (*value)(const RunResult&);
};

// A new row here reaches all three users of the table at once. The lambdas must capture nothing,
// or they would not convert to the plain function pointer in Field.
const Field kFields[] = {
    {result_key::kStatus, [](const RunResult& r) { return Json(OutcomeWord(r.status)); }},
    {result_key::kSuccess, [](const RunResult& r) { return Json(r.success); }},
    {result_key::kMessage, [](const RunResult& r) { return Json(r.message); }},
    // The seven methods solve the task's own problem.
    {result_key::kProblem, [](const RunResult&) { return Json(kTiedProblem.name); }},
    {result_key::kNit, [](const RunResult& r) { return Json(r.nit); }},
    {result_key::kCalls, [](const RunResult& r) { return Json(r.calls); }},
    {result_key::kNfev, [](const RunResult& r) { return Count(r.nfev); }},
    {result_key::kNjev, [](const RunResult& r) { return Count(r.njev); }},
    {result_key::kSolveEquivalents,
     [](const RunResult& r) {
       const std::optional<double> cost = SolveEquivalents(r.nfev, r.njev);
       return cost ? Json(*cost) : Json(nullptr);
     }},
    {result_key::kFun,
     [](const RunResult& r) { return r.functional ? Json(static_cast<double>(*r.functional)) : Json(nullptr); }},
    {result_key::kErrorNorm, [](const RunResult& r) { return Json(static_cast<double>(r.errorNorm)); }},
    {result_key::kInitialErrorNorm, [](const RunResult& r) { return Json(static_cast<double>(r.initialErrorNorm)); }},
    {result_key::kWarnings, [](const RunResult& r) { return Json(r.warnings); }},
    {result_key::kWallTime, [](const RunResult& r) { return Json(r.seconds); }},
    {result_key::kX,
     [](const RunResult& r) {
       Json x = Json::array();
       for (const CurvePoint& p : r.final) x.push_back(p.roughness);
       return x;
     }},
    {result_key::kXParameterisation, [](const RunResult&) { return Json(kControlPointRoughness); }},
    {result_key::kFinalRoughness, [](const RunResult& r) { return Json(r.finalRoughness); }},
    {result_key::kFinalRoughnessSource, [](const RunResult& r) { return Json(r.finalRoughnessSource); }},
};

}  // namespace

const std::vector<const char*>& ResultKeys() {
  static const std::vector<const char*> keys = [] {
    std::vector<const char*> v;
    for (const Field& f : kFields) v.push_back(f.key);
    return v;
  }();
  return keys;
}

Json ParameterisationsJson() {
  // A braced list whose items are all pairs starting with a string becomes a JSON object, not an
  // array of arrays.
  return {{kControlPointRoughness, "Manning n at the seven control points (0 to 20 km) of the last record"},
          {kNodeRoughness, "Manning n at the 13 nodes (0 to 20 km, 1.667 km apart)"}};
}

Json ResultObject(const RunResult& result) {
  Json j;
  for (const Field& f : kFields) j[f.key] = f.value(result);
  return j;
}

Json ResultWithoutLibrary(Outcome status, const std::string& message) {
  Json j;
  // Setting every key to null first fixes the order; the assignments below then replace values in
  // place.
  for (const Field& f : kFields) j[f.key] = nullptr;
  SetResultEnd(j, status, message);
  j[result_key::kProblem] = kTiedProblem.name;
  j[result_key::kWarnings] = Json::array();
  return j;
}

Json LeastSquaresObject(const LeastSquaresFacts& solve) {
  namespace key = result_key;
  Json j;
  // Comes first so that status, success and message lead the object, as they do in a task's.
  SetResultEnd(j, solve.status, solve.message);
  j[key::kProblem] = solve.problem != nullptr ? Json(solve.problem) : Json(nullptr);
  j[key::kNit] = solve.nit;
  j[key::kNfev] = solve.nfev;
  j[key::kNjev] = solve.njev;
  // The Jacobians go in as the third argument, and the second, where a task passes its adjoint
  // sweeps, is 0.
  j[key::kSolveEquivalents] = SolveEquivalents(solve.nfev, 0, solve.njev);
  j[key::kFun] = solve.fun;
  j[key::kCost] = solve.cost;
  j[key::kErrorNorm] = solve.errorNorm;
  j[key::kWallTime] = solve.seconds;
  j[key::kX] = solve.x;
  j[key::kXParameterisation] = kNodeRoughness;
  j[key::kFinalRoughness] = solve.x;
  return j;
}

// Replaces the three members where they exist and appends them to an object that lacks them.
// Success is derived from the status, so the two cannot disagree after this call.
void SetResultEnd(Json& result, Outcome status, const std::string& message) {
  result[result_key::kStatus] = OutcomeWord(status);
  result[result_key::kSuccess] = status == Outcome::Converged;
  result[result_key::kMessage] = message;
}

}  // namespace tarvesk::host
