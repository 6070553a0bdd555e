// The result object of a task: the one builder behind run --json, compare,
// the sweeps' result lines and the browser host's runs. The Python package
// builds its results under the same keys, which it reads from the table
// that tarvesk inputs --json exports (ResultKeys()).
//
// Its keys, in the order a result lists them:
//   status                  how the task ended (Outcome.h): a word
//   success                 true exactly when converged
//   message                 the library's message at the stop, or why the
//                           task got no result; "" when there is none
//   problem                 the problem solved, by its name (SolveProblems.h):
//                           a task's is the tied one
//   nit                     iterations completed
//   calls                   host calls
//   nfev, njev              flow solves of the minimisation and adjoint
//                           sweeps, as scipy counts them (RunResult.h); null
//                           where they were not counted
//   solve_equivalents       their work in flow-solve equivalents
//                           (SolveCosts.h); null where they were not counted
//   fun                     the last record's functional J; null for a task
//                           that failed to start (none was computed)
//   error_norm              the last record's distance to the reference
//   initial_error_norm      that of the initial guess
//   warnings                texts (RunWarnings.h)
//   wall_time               see below
//   x                       the optimised vector as the record reports it:
//                           Manning n at the seven control points
//   x_parameterisation      what x holds (kControlPointRoughness here; a
//                           least-squares solve's x is kNodeRoughness)
//   final_roughness         the 13 node roughnesses behind the last record
//   final_roughness_source  where they come from (NodeRoughness.h)
//
// wall_time has one meaning wherever a result shows it: the wall-clock
// seconds spent inside the solver's own calls (a task's calls of the task
// library; a least-squares solve's solve). It leaves out the host's start
// of a process, the loading of the library, the time a run waits in a
// queue or paused, the pause between calls and the printing. A task that
// got no result of the library has no such time (null). Other durations
// have names of their own: elapsed_time (from a run's or a task's start in
// its worker process to its end, all of the above included) and queue_time
// (from a run's submission to its start).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Outcome.h"
#include "RunResult.h"

namespace tarvesk::host {

// What a result's x holds (its x_parameterisation).
inline constexpr const char* kControlPointRoughness = "control_point_roughness";  // n at the 7 control points
inline constexpr const char* kNodeRoughness = "node_roughness";                    // n at the 13 nodes

// The parameterisations with what each holds, as tarvesk inputs --json
// exports them.
nlohmann::ordered_json ParameterisationsJson();

// The result object of a task the library ran, under exactly ResultKeys()
// in that order.
nlohmann::ordered_json ResultObject(const RunResult& result);

// The result object of a task that got no result of the library (the
// user stopped it before its first call, a time limit, a failed worker, a
// library that did not load): its status and message, success false, the
// task's problem, no warnings and every other key null.
nlohmann::ordered_json ResultWithoutLibrary(Outcome status, const std::string& message);

// A least-squares solve of the residuals (on the two end gauges), as
// compare reports it beside the tasks.
struct LeastSquaresFacts {
  Outcome status = Outcome::Stopped;  // converged, or stopped with its message
  std::string message;
  const char* problem = nullptr;  // its problem's name (SolveProblems.h)
  int nit = 0;            // accepted steps
  long long nfev = 0;     // flow solves in extended reals
  long long njev = 0;     // Jacobians
  double fun = 0;         // the functional J at x
  double errorNorm = 0;
  double cost = 0;        // half the sum of squared residuals at x
  double seconds = 0;     // wall_time: the solve's
  NodeRoughness x{};      // the 13 nodes
};

// Its result object: the keys it shares with a task's result, in their
// order, and cost (result_key::kCost). Its x is the 13 nodes
// (kNodeRoughness), final_roughness the same values; its solve_equivalents
// count its flow solves and Jacobians.
nlohmann::ordered_json LeastSquaresObject(const LeastSquaresFacts& solve);

// Sets the end of a result (its status, success and message) as the host
// saw it: a run the user stopped or the host killed did not end by the
// library's word, whatever the library's last record said.
void SetResultEnd(nlohmann::ordered_json& result, Outcome status, const std::string& message);

}  // namespace tarvesk::host
