// How a task run ended, and the keys of a run's result: one vocabulary for
// run --json, compare, the sweeps' result lines, the browser host and the
// Python package.
//
//   converged           the library's stopping rule ended the task (stop
//                       flag set, no message)
//   stopped             the library stopped the task with its own message,
//                       after at least one iteration
//   call_limit          the host's call limit ended it, no stop flag yet
//   failed_to_start     the library stopped it with a message in its first
//                       call (the flow of the reference or of the initial
//                       guess failed)
//   user_stopped        the user stopped it
//   time_limit          the host's wall-time limit ended it
//   worker_failed       the process that ran it failed
//   library_not_loaded  the task library could not be loaded
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvesk::host {

enum class Outcome {
  Converged,
  Stopped,
  CallLimit,
  FailedToStart,
  UserStopped,
  TimeLimit,
  WorkerFailed,
  LibraryNotLoaded,
};

// The outcome's one spelling: "converged", "stopped", "call_limit", ...
const char* OutcomeWord(Outcome outcome);

// The outcome a status word names: today's words and those that 1.0.0
// wrote (run --json: "stopped with message", "call limit", "failed to
// start"; sweep lines: "stopped" for a library failure, "failed" for a
// worker failure). Empty for any other text.
std::optional<Outcome> ReadOutcome(const std::string& word);

// The library's own ends: whether the task library ended the task.
bool IsLibraryEnd(Outcome outcome);

// Whether the task has an end point of its iterations (converged, stopped
// or at the call limit): a final error norm, functional and cost that a
// study's statistics can take. A task that failed to start ended at its
// initial guess, and the hosts' ends have no record at all.
bool HasEndPoint(Outcome outcome);

// A task that failed: the library stopped it with a message that names the
// failure (stopped, failed_to_start), or it got no end of the library at
// all (time limit, user stop, a failed worker, a library that would not
// load). run and compare exit non-zero for these.
bool IsFailure(Outcome outcome);

// A failure of a study rather than of the task: the study got no result of
// the library for it. A sweep's exit status counts these, and sweep run
// --retry failed runs them again; a task the library stopped with a
// message is a result of the study (running it again gives the same stop),
// counted in the sweep's summary and the report.
bool IsStudyFailure(Outcome outcome);
// A failure of the machinery around the task (its worker process or the
// library's loading) rather than of the task: a sweep stops dispatching
// after a run of them.
bool IsInfrastructureFailure(Outcome outcome);

// Exit status of tarvesk for an outcome: 0 converged, 1 stopped or failed
// to start, 3 call limit, 4 an end that the host caused.
int ExitStatus(Outcome outcome);

// The keys of a run's result.
namespace result_key {
inline constexpr const char* kStatus = "status";
inline constexpr const char* kSuccess = "success";  // true exactly when converged
inline constexpr const char* kMessage = "message";
inline constexpr const char* kProblem = "problem";  // the problem solved, by its name (SolveProblems.h)
inline constexpr const char* kNit = "nit";          // iterations
inline constexpr const char* kCalls = "calls";
inline constexpr const char* kNfev = "nfev";  // flow solves of the minimisation, not the solve of the observations
inline constexpr const char* kNjev = "njev";  // adjoint sweeps
// The work a solve took, in flow-solve equivalents (SolveCosts.h).
inline constexpr const char* kSolveEquivalents = "solve_equivalents";
inline constexpr const char* kFun = "fun";    // final functional
inline constexpr const char* kErrorNorm = "error_norm";
inline constexpr const char* kInitialErrorNorm = "initial_error_norm";
inline constexpr const char* kWarnings = "warnings";
inline constexpr const char* kWallTime = "wall_time";  // seconds inside the solver's calls (ResultObject.h)
inline constexpr const char* kX = "x";                // the optimised vector
inline constexpr const char* kXParameterisation = "x_parameterisation";  // what x holds (ResultObject.h)
inline constexpr const char* kFinalRoughness = "final_roughness";  // the 13 node roughnesses
inline constexpr const char* kFinalRoughnessSource = "final_roughness_source";  // NodeRoughness.h
// Beside the result's keys: the settings of run --json, and durations other
// than wall_time (ResultObject.h).
inline constexpr const char* kSettings = "settings";
inline constexpr const char* kRequested = "requested";  // inside settings: the host's request where the unit used another value
inline constexpr const char* kElapsedTime = "elapsed_time";  // a run's or task's start in its worker to its end
inline constexpr const char* kQueueTime = "queue_time";      // a run's submission to its start
// A least-squares solve's: half the sum of squared residuals, as scipy's
// least_squares reports it.
inline constexpr const char* kCost = "cost";
}  // namespace result_key

// Every outcome, in the order of the enumeration, and the keys of a run's
// result in the order a result lists them (defined with the result's
// builder, ResultObject.cpp): exported with the table of task inputs
// (TaskInputTableJson), so that every surface takes the words from here.
const std::vector<Outcome>& AllOutcomes();
const std::vector<const char*>& ResultKeys();

// The member of a result under its key, or under the key 1.0.0 wrote for it
// (flow_solves for nfev, adjoint_solves for njev, wall_seconds for
// wall_time, functional for fun); nullptr when neither is there.
const nlohmann::ordered_json* FindResult(const nlohmann::ordered_json& result, const char* key);

}  // namespace tarvesk::host
