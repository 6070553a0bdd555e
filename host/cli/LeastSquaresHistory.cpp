/*
 * Turns the history of a finished least-squares solve into a JSON array, one object a point in the
 * order of the solve, with keys kept in the order they are set.
 */
#include "LeastSquaresHistory.h"

#include <vector>

#include "Outcome.h"
#include "SolveCosts.h"

namespace tarvesk::host {

nlohmann::ordered_json LeastSquaresHistoryJson(const design::LeastSquaresResult& solve) {
  using namespace result_key;
  using namespace least_squares_key;
  // Starting from an explicit array makes an empty history "[]" instead of null.
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  for (const design::LeastSquaresIterate& p : solve.history) {
    nlohmann::ordered_json j;
    j[kNit] = p.iteration;
    j[kNfev] = p.solves;
    j[kNjev] = p.jacobians;
    j[kSolveEquivalents] = SolveEquivalents(p.solves, 0, p.jacobians);
    j[kFun] = static_cast<double>(p.functional);
    j[kErrorNorm] = static_cast<double>(p.errorNorm);
    // A sum of squares of 0.5 is reported as cost 0.25 here and unhalved below.
    j[kCost] = static_cast<double>(p.cost / 2);
    j[kSumOfSquares] = static_cast<double>(p.cost);
    j[kRoughness] = std::vector<double>(p.roughness.begin(), p.roughness.end());
    points.push_back(j);
  }
  return points;
}

}  // namespace tarvesk::host
