// Every task gives exactly the records it gives in a freshly loaded library,
// whatever task ran before it in the same library: checked for every pair
// of method codes (7 and -1 included), after a sound first task, a failing
// one and one whose adjoint produces non-finite values.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "support/LibraryHost.h"

namespace tarvesk::testing {
namespace {

using Curve = std::array<double, 7>;

const Curve kLow{60, 110, 150, 120, 80, 100, 140};
const Curve kHigh{120, 180, 220, 160, 90, 140, 200};
const Curve kTooRough{600, 600, 600, 600, 600, 600, 600};
const Curve kAdjointNan{53.5, 268.91, 268.91, 268.91, 157.2, 240.56, 240.64};

const int kMethodCodes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr int kSecondTaskCalls = 10;

// One call's record as a host sees it: the bytes with the message field's
// address zeroed (it differs from load to load), and the message text.
struct Seen {
  RawRecord record;
  std::string message;
  bool operator==(const Seen& o) const { return record.bytes == o.record.bytes && message == o.message; }
};

std::vector<Seen> RunCalls(const LoadedLibrary& lib, RawRecord r, int calls) {
  std::vector<Seen> seen;
  for (int call = 0; call < calls; ++call) {
    (call % 2 ? lib.StartNext(r) : lib.StartFirst(r));
    Seen s{r, r.Message()};
    s.record.Set<std::uint32_t>(offset::kMessage, 0);
    seen.push_back(s);
  }
  return seen;
}

std::vector<Seen> SecondTask(const LoadedLibrary& lib, int method) {
  return RunCalls(lib, TaskRecordFor(method, kHigh), kSecondTaskCalls);
}

const std::vector<Seen>& FreshRecords(int method) {
  static std::map<int, std::vector<Seen>> fresh;
  auto it = fresh.find(method);
  if (it == fresh.end()) {
    LoadedLibrary lib;
    it = fresh.emplace(method, SecondTask(lib, method)).first;
  }
  return it->second;
}

struct FirstTask {
  const char* name;
  Curve curve;
  int calls;
};
const FirstTask kFirstTasks[] = {
    {"sound", kLow, 6},          // method 6 leaves values at the end nodes of its direction
    {"failing", kTooRough, 4},   // the flow of the reference fails: a message at the stop
    {"non-finite", kAdjointNan, 12},  // method 4's adjoint meets a negative depth
};

class AfterAnyTask : public ::testing::TestWithParam<int> {};

TEST_P(AfterAnyTask, EverySecondTaskGivesTheRecordsOfAFreshLibrary) {
  const int first = GetParam();
  for (const FirstTask& f : kFirstTasks) {
    for (int second : kMethodCodes) {
      LoadedLibrary lib;
      const std::vector<Seen> before = RunCalls(lib, TaskRecordFor(first, f.curve), f.calls);
      const std::vector<Seen> seen = SecondTask(lib, second);
      const std::vector<Seen>& fresh = FreshRecords(second);
      for (int call = 0; call < kSecondTaskCalls; ++call) {
        ASSERT_TRUE(seen[call] == fresh[call])
            << "method " << second << " after a " << f.name << " task of method " << first << " (which ended with \""
            << before.back().message << "\") differs at call " << call + 1 << ": message \"" << seen[call].message
            << "\", fresh \"" << fresh[call].message << "\"";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMethodCode, AfterAnyTask, ::testing::ValuesIn(kMethodCodes),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param < 0 ? std::string("Minus") + std::to_string(-info.param)
                                                 : std::string("Code") + std::to_string(info.param);
                         });

// The failing first tasks really fail and the non-finite one really meets
// its non-finite gradient, so the property above is tested where it matters.
TEST(AfterAnyTask, TheFirstTasksFailAsIntended) {
  LoadedLibrary lib;
  const std::vector<Seen> failing = RunCalls(lib, TaskRecordFor(1, kTooRough), 2);
  EXPECT_EQ(failing.back().record.Stop(), 1);
  EXPECT_NE(failing.back().message, "");
  LoadedLibrary other;
  const std::vector<Seen> nonFinite = RunCalls(other, TaskRecordFor(4, kAdjointNan), 12);
  EXPECT_EQ(nonFinite.back().record.Stop(), 1);
  EXPECT_NE(nonFinite.back().message, "");
}

}  // namespace
}  // namespace tarvesk::testing
