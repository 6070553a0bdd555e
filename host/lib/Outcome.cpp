/*
 * Maps outcomes to words, classes and exit statuses, and finds members of a result under today's
 * or an older key. Three constant tables hold the spellings, and both directions of the word
 * mapping scan the same one, so a word written here reads back as the same outcome. The class
 * predicates build on one another: a study failure is whatever is not a library end, and a failure
 * is that or a stop with a message.
 */
#include "Outcome.h"

#include <utility>

#include "ExitStatus.h"

namespace tarvesk::host {

namespace {

struct OutcomeSpelling {
  Outcome outcome;
  const char* word;
};

// Keep one row for each enumerator, in the enumeration's order: AllOutcomes() copies its order
// from here, and an outcome without a row would be written as worker_failed.
constexpr OutcomeSpelling kWords[] = {
    {Outcome::Converged, "converged"},
    {Outcome::Stopped, "stopped"},
    {Outcome::CallLimit, "call_limit"},
    {Outcome::FailedToStart, "failed_to_start"},
    {Outcome::UserStopped, "user_stopped"},
    {Outcome::TimeLimit, "time_limit"},
    {Outcome::WorkerFailed, "worker_failed"},
    {Outcome::LibraryNotLoaded, "library_not_loaded"},
};

// What 1.0.0 wrote where today's word differs.
constexpr OutcomeSpelling kOldWords[] = {
    {Outcome::Stopped, "stopped with message"},
    {Outcome::CallLimit, "call limit"},
    {Outcome::FailedToStart, "failed to start"},
    {Outcome::WorkerFailed, "failed"},
};

// Keys of 1.0.0's results: today's key, then the old one.
constexpr std::pair<const char*, const char*> kOldKeys[] = {
    {result_key::kNfev, "flow_solves"},
    {result_key::kNjev, "adjoint_solves"},
    {result_key::kWallTime, "wall_seconds"},
    {result_key::kFun, "functional"},
};

}  // namespace

const char* OutcomeWord(Outcome outcome) {
  for (const OutcomeSpelling& s : kWords) {
    if (s.outcome == outcome) return s.word;
  }
  return "worker_failed";
}

std::optional<Outcome> ReadOutcome(const std::string& word) {
  for (const OutcomeSpelling& s : kWords) {
    if (word == s.word) return s.outcome;
  }
  // Reached only when no current word matches, so the old words can add spellings but never change
  // what a current one means.
  for (const OutcomeSpelling& s : kOldWords) {
    if (word == s.word) return s.outcome;
  }
  return std::nullopt;
}

bool IsLibraryEnd(Outcome outcome) {
  return outcome == Outcome::Converged || outcome == Outcome::Stopped || outcome == Outcome::CallLimit ||
         outcome == Outcome::FailedToStart;
}

const std::vector<Outcome>& AllOutcomes() {
  static const std::vector<Outcome> all = [] {
    std::vector<Outcome> v;
    for (const OutcomeSpelling& s : kWords) v.push_back(s.outcome);
    return v;
  }();
  return all;
}

// Narrower than IsLibraryEnd by one outcome, FailedToStart.
bool HasEndPoint(Outcome outcome) {
  return outcome == Outcome::Converged || outcome == Outcome::Stopped || outcome == Outcome::CallLimit;
}

// False for just two outcomes, Converged and CallLimit.
bool IsFailure(Outcome outcome) {
  return outcome == Outcome::Stopped || outcome == Outcome::FailedToStart || IsStudyFailure(outcome);
}

bool IsStudyFailure(Outcome outcome) { return !IsLibraryEnd(outcome); }

bool IsInfrastructureFailure(Outcome outcome) {
  return outcome == Outcome::WorkerFailed || outcome == Outcome::LibraryNotLoaded;
}

int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::Converged: return kConvergedStatus;
    case Outcome::Stopped:
    case Outcome::FailedToStart: return kStoppedStatus;
    case Outcome::CallLimit: return kCallLimitStatus;
    case Outcome::LibraryNotLoaded: return kUsageStatus;
    case Outcome::UserStopped:
    case Outcome::TimeLimit:
    case Outcome::WorkerFailed: return kInternalErrorStatus;
  }
  // Reached only by a value outside the enumeration, for instance one cast from an integer.
  return kInternalErrorStatus;
}

const nlohmann::ordered_json* FindResult(const nlohmann::ordered_json& result, const char* key) {
  if (!result.is_object()) return nullptr;
  // Today's key wins when both are present, and a member that holds null is still found. The
  // pointer refers into result and is valid only while that member stays in place.
  if (const auto it = result.find(key); it != result.end()) return &*it;
  for (const auto& [now, old] : kOldKeys) {
    // The conversion to std::string makes this compare the text; two const char* would compare
    // addresses.
    if (std::string(now) != key) continue;
    if (const auto it = result.find(old); it != result.end()) return &*it;
  }
  return nullptr;
}

}  // namespace tarvesk::host
