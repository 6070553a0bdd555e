// The library's own bound on method 6's inner search, for inner step limits
// outside 2..1001: the public header states it, and it bounds the flow
// solves of a call, which is what makes the cost of a call.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "Units2/interface/IterationDriver.h"
#include "Units2/methods/ParallelGradient.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

TEST(InnerStepBound, ThePublicHeaderStatesTheBound) {
  std::ifstream header(TARVESK_PUBLIC_HEADER);
  ASSERT_TRUE(header) << TARVESK_PUBLIC_HEADER;
  std::stringstream text;
  text << header.rdbuf();
  std::string words;
  for (char c : text.str()) {
    if (c == '\n' || c == '*') c = ' ';
    if (c == ' ' && !words.empty() && words.back() == ' ') continue;
    words += c;
  }
  const std::string sentence = "Below 2 or above " + std::to_string(kLargestInnerStepLimit) +
                               " the library bounds the search at " + std::to_string(kMaxInnerSteps) + " inner steps.";
  EXPECT_NE(words.find(sentence), std::string::npos) << "the header does not say: " << sentence;
}

// The library's bound is the search of a host limit of kMaxInnerSteps + 1
// (a limit L runs L - 1 inner steps): the records of the first calls are
// those of that limit, and differ from those of a limit of kMaxInnerSteps.
TEST(InnerStepBound, ABoundedSearchGivesTheRecordsOfTheLimitOneAboveTheBound) {
  auto records = [](std::int32_t limit) {
    testing::TaskInputs in;
    in.method = 6;
    in.innerSteps = limit;
    auto task = std::make_unique<TaskState>();
    TaskRecord record = testing::MakeRecord(in);
    std::string bytes;
    for (int call = 1; call <= 3; ++call) {
      StartTask(*task, record);
      TaskRecord shown = record;
      shown.Message = 0;         // an address, not a result
      shown.InnerStepLimit = 0;  // the input itself, which the library leaves as it is
      bytes.append(reinterpret_cast<const char*>(&shown), sizeof shown);
      bytes += task->Message.Text();
    }
    return bytes;
  };
  const std::string asBound = records(kMaxInnerSteps + 1);
  for (std::int32_t limit : {0, 5000}) EXPECT_TRUE(records(limit) == asBound) << "limit " << limit;
  EXPECT_FALSE(records(kMaxInnerSteps) == asBound);
}

// Every call of a task whose limit the library bounds makes more flow solves
// than the bound has inner steps, and no more than fit in 25 ms on a quiet
// machine at about 0.3 ms a solve with its adjoint.
TEST(InnerStepBound, ACallOfABoundedSearchStaysWithinItsSolveBudget) {
  constexpr long long kCallSolveBudget = 80;
  for (std::int32_t limit : {0, 1, -5, 1002, 5000, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()}) {
    testing::TaskInputs in;
    in.method = 6;
    in.innerSteps = limit;
    auto task = std::make_unique<TaskState>();
    TaskRecord record = testing::MakeRecord(in);
    long long most = 0;
    for (int call = 1; call <= 8 && !record.StopFlag; ++call) {
      const long long before = task->Evaluations.flowSolves;
      StartTask(*task, record);
      const long long solves = task->Evaluations.flowSolves - before;
      most = solves > most ? solves : most;
    }
    EXPECT_GT(most, kMaxInnerSteps) << "limit " << limit;
    EXPECT_LE(most, kCallSolveBudget) << "limit " << limit;
  }
}

}  // namespace
}  // namespace tarvesk
