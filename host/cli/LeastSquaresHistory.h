// The points of a least-squares solve as its JSON reports them, the same in
// `tarvesk design --json` and `tarvesk compare --least-squares --json`.
#pragma once

#include <nlohmann/json.hpp>

#include "SolveProblems.h"
#include "design/LeastSquares.h"

namespace tarvesk::host {

// The keys of a point. nit, nfev and njev keep the meaning they have in the
// solve's summary: accepted steps, solves in extended reals and Jacobians
// (solves in dual numbers), so far.
namespace least_squares_key {
inline constexpr const char* kHistory = "history";
inline constexpr const char* kSumOfSquares = "sum_of_squares";  // m^2
inline constexpr const char* kRoughness = "roughness";          // the 13 node roughnesses
}  // namespace least_squares_key

// One object a point: nit, nfev, njev, solve_equivalents (the work so far,
// SolveCosts.h), fun (the design's functional), error_norm, cost (half the
// sum of squares, as scipy's least_squares reports it), sum_of_squares and
// roughness.
nlohmann::ordered_json LeastSquaresHistoryJson(const design::LeastSquaresResult& solve);

}  // namespace tarvesk::host
