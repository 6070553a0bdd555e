// The outcome words and result keys, today's and 1.0.0's, and the table's
// own checks of whole numbers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Inputs.h"
#include "Outcome.h"
#include "RunResult.h"
#include "TaskInputs.h"
#include "Units2/methods/ParallelGradient.h"

namespace tarvesk::host {
namespace {

TEST(Outcome, EveryOutcomeReadsBackFromItsOneWord) {
  // The list is written by hand, so a new outcome is covered only once it is added here.
  const Outcome all[] = {Outcome::Converged,     Outcome::Stopped,   Outcome::CallLimit,    Outcome::FailedToStart,
                         Outcome::UserStopped,   Outcome::TimeLimit, Outcome::WorkerFailed, Outcome::LibraryNotLoaded};
  std::set<std::string> words;
  for (Outcome o : all) {
    words.insert(OutcomeWord(o));
    EXPECT_EQ(ReadOutcome(OutcomeWord(o)), o) << OutcomeWord(o);
  }
  // A word shared by two outcomes would enter the set once and leave it short.
  EXPECT_EQ(words.size(), std::size(all));
}

TEST(Outcome, TheWordsOfOneZeroZeroAreRead) {
  // Several old words lead to one outcome, such as "call limit" and "call_limit", so reading an
  // old word and writing the outcome again need not give the same text.
  const std::pair<const char*, Outcome> old[] = {
      {"stopped with message", Outcome::Stopped},  // run --json
      {"call limit", Outcome::CallLimit},
      {"failed to start", Outcome::FailedToStart},
      {"stopped", Outcome::Stopped},  // sweep lines: a library failure
      {"failed", Outcome::WorkerFailed},  // sweep lines: a worker failure
      {"call_limit", Outcome::CallLimit},
  };
  for (const auto& [word, outcome] : old) EXPECT_EQ(ReadOutcome(word), outcome) << word;
  // An unknown word gives an empty optional, not some default outcome, and a capital letter is
  // enough to make a word unknown.
  EXPECT_FALSE(ReadOutcome("finished").has_value());
  EXPECT_FALSE(ReadOutcome("Converged").has_value());
}

TEST(Outcome, OldKeysAreFoundUnderTodaysNames) {
  const auto old = nlohmann::ordered_json::parse(
      R"({"flow_solves": 12, "adjoint_solves": 11, "wall_seconds": 0.5, "functional": 3.0})");
  // Callers ask by today's key alone; FindResult turns to the old name when that key is absent, so
  // kNfev finds flow_solves and its 12.
  const std::pair<const char*, double> keys[] = {{result_key::kNfev, 12}, {result_key::kNjev, 11},
                                                 {result_key::kWallTime, 0.5}, {result_key::kFun, 3.0}};
  for (const auto& [key, value] : keys) {
    const auto* found = FindResult(old, key);
    // The fatal form ends the test before a null pointer could be dereferenced below.
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found->get<double>(), value) << key;
  }
  // Today's key wins over the old one.
  const auto both = nlohmann::ordered_json::parse(R"({"nfev": 5, "flow_solves": 6})");
  EXPECT_EQ(FindResult(both, result_key::kNfev)->get<int>(), 5);
  // A key present under neither name gives a null pointer.
  EXPECT_EQ(FindResult(both, result_key::kStatus), nullptr);
}

TEST(TaskInputs, WholeNumbersAreDecimalDigitsWithinTheRange) {
  const TaskInput& inner = InputOf(Input::InnerSteps);
  // A plus sign, blanks around the number and leading zeros are allowed. "0010" is 10, as a
  // leading zero does not mean octal, which would give 8.
  const std::pair<const char*, long long> accepted[] = {{"2", 2}, {"+10", 10}, {" 1001\t", 1001}, {"0010", 10}};
  for (const auto& [text, value] : accepted) EXPECT_EQ(CheckWhole(inner, "--inner", text), value) << text;
  // The whole text must be digits after the sign, or "1e3" would pass as 1. Text that is a whole
  // number but out of range gets the other message, even when it is too long for a long long; it
  // is then quoted as written, not as a wrapped or clamped value.
  const std::pair<const char*, const char*> refused[] = {
      {"0x20", "--inner: '0x20' is not a whole number"},
      {"1e3", "--inner: '1e3' is not a whole number"},
      {"10.0", "--inner: '10.0' is not a whole number"},
      {"-", "--inner: '-' is not a whole number"},
      {"", "--inner: '' is not a whole number"},
      {"1", "--inner: 1 is outside 2..1001"},
      {"-5", "--inner: -5 is outside 2..1001"},
      {"1002", "--inner: 1002 is outside 2..1001"},
      {"99999999999999999999999", "--inner: 99999999999999999999999 is outside 2..1001"},
  };
  for (const auto& [text, message] : refused) {
    try {
      CheckWhole(inner, "--inner", text);
      // Reached only when CheckWhole did not throw. The failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << text << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(TaskInputs, TheRecordInputsStartAtTheTablesDefaults) {
  const TaskInputs in;
  EXPECT_EQ(in.method, std::stoi(InputOf(Input::Method).defaultText));
  // The text is parsed straight to an extended real: 0.9 read as a double and then widened would
  // differ from 0.9L.
  EXPECT_EQ(in.curvature, ParseReal("", InputOf(Input::Curvature).defaultText));
  EXPECT_EQ(in.forcing, ParseReal("", InputOf(Input::Forcing).defaultText));
  EXPECT_EQ(in.history, std::stoi(InputOf(Input::History).defaultText));
  EXPECT_EQ(in.innerSteps, std::stoi(InputOf(Input::InnerSteps).defaultText));
}

// The C header sets its defaults separately from TaskInputs, so a default changed in one place
// alone fails here.
TEST(TaskInputs, TheHeadersDefaultsAreTheTables) {
  TarveskStartInputs start;
  TarveskDefaultStartInputs(&start);
  const TaskInputs in;
  EXPECT_EQ(start.MethodCode, in.method);
  EXPECT_EQ(start.InnerStepLimit, in.innerSteps);
  EXPECT_EQ(start.HistoryDepth, in.history);
  // The header's reals are 10-byte fields; reading them as long double compares them without
  // rounding to double.
  EXPECT_EQ(ReadExtended(start.CurvatureConstant), in.curvature);
  EXPECT_EQ(ReadExtended(start.ForcingLimit), in.forcing);
}

TEST(InputsAsUsed, MethodSixSearchesWithItsOwnCurvatureAndUnusableLimitsTakeTheUnitsBounds) {
  TaskInputs asked;
  asked.method = 6;
  asked.innerSteps = 0;
  asked.history = -4;
  const TaskInputs used = InputsAsUsed(asked);
  EXPECT_EQ(used.curvature, 0.1L);
  EXPECT_EQ(used.innerSteps, kMaxInnerSteps + 1);  // the unit's own bound, as a host limit
  EXPECT_EQ(used.history, 1);
  // The history of -4 stays in place; only the method and the inner limit change. Method 2 keeps
  // the curvature asked for, and 1001, the top of the accepted range, passes unchanged.
  asked.method = 2;
  asked.innerSteps = 1001;
  EXPECT_EQ(InputsAsUsed(asked).curvature, asked.curvature);
  EXPECT_EQ(InputsAsUsed(asked).innerSteps, 1001);
}

}  // namespace
}  // namespace tarvesk::host
