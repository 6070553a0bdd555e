// The task counts that the library reports through TaskCounts are the
// counts of the counting twin (the same task run in-process on the unit):
// call for call, for every method code on every named curve.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Inputs.h"
#include "Library.h"
#include "TaskRun.h"

namespace tarvesk::host {
namespace {

// Runs the same inputs twice through the library, once counted by its TaskCounts export and once
// by the twin, and compares the two runs call by call. Cases() crosses curves with method codes,
// and the parameterised suite makes one test of each pair. A separate test loads the library by
// hand and probes the export's buffer checks.
struct Case {
  int method;
  const NamedCurve* curve;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const NamedCurve& curve : NamedCurves()) {
    for (int m = 0; m < kMethodCount; ++m) cases.push_back({m, &curve});
  }
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << "method " << c.method << " on " << c.curve->name; }

class TaskCountsEqualTwin : public ::testing::TestWithParam<Case> {};

TEST_P(TaskCountsEqualTwin, CallForCall) {
  TaskInputs inputs;
  inputs.method = GetParam().method;
  inputs.curve = GetParam().curve->values;
  constexpr int kCalls = 300;
  TaskResult fromLibrary, fromTwin;
  {
    // Each run has its own block, so the first TaskLibrary is destroyed before the second is
    // built.
    TaskLibrary library(TARVESK_LIBRARY_PATH);
    ASSERT_TRUE(library.HasTaskCounts());
    fromLibrary = RunToStop(library, inputs, kCalls);
  }
  {
    TaskLibrary library(TARVESK_LIBRARY_PATH);
    fromTwin = RunToStop(library, inputs, kCalls, {}, true, true);
  }
  // Without these two checks both runs could be counted by the same source, and the comparison
  // would prove nothing.
  ASSERT_FALSE(fromLibrary.countedByTwin);
  ASSERT_TRUE(fromTwin.countedByTwin);
  ASSERT_TRUE(fromLibrary.countsKnown);
  ASSERT_TRUE(fromTwin.countsKnown) << "the twin wrote another record than the library";
  ASSERT_EQ(fromLibrary.calls.size(), fromTwin.calls.size());
  ASSERT_EQ(fromLibrary.costs.size(), fromTwin.costs.size());
  long long solves = 0;
  // Indexes calls by the length of costs, so each cost needs its call, with nfev set.
  for (std::size_t i = 0; i < fromTwin.costs.size(); ++i) {
    EXPECT_EQ(fromLibrary.costs[i].solves, fromTwin.costs[i].solves) << "call " << i + 1;
    EXPECT_EQ(fromLibrary.costs[i].sweeps, fromTwin.costs[i].sweeps) << "call " << i + 1;
    EXPECT_EQ(*fromLibrary.calls[i].nfev, *fromTwin.calls[i].nfev) << "call " << i + 1;
    solves += fromTwin.costs[i].solves;
  }
  // Two runs that counted nothing would agree too; a positive sum rules that out.
  EXPECT_GT(solves, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryMethodOnEveryNamedCurve, TaskCountsEqualTwin, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.curve->name;
                           // Test names may hold only letters, digits and underscores, so a curve
                           // "a-b" under method 3 gives "method3_a_b".
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return "method" + std::to_string(info.param.method) + "_" + name;
                         });

// TaskCounts refuses a null or missized buffer and writes nothing into it;
// before any task its counts are zero.
TEST(TaskCounts, RefusesANullOrMissizedBuffer) {
  void* handle = dlopen(TARVESK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto counts = reinterpret_cast<TarveskTaskCountsFunction>(dlsym(handle, "TaskCounts"));
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts(nullptr, sizeof(TarveskTaskCounts)), -1);
  // The sevens are markers: still there after the refusals, they show nothing was written; turned
  // to zero, they show the accepted call did write.
  TarveskTaskCounts c{7, 7, 7, 7};
  EXPECT_EQ(counts(&c, sizeof c - 1), -1);
  EXPECT_EQ(counts(&c, sizeof c + 8), -1);
  EXPECT_EQ(c.FlowSolves, 7);
  EXPECT_EQ(c.AdjointSweepsAtWrite, 7);
  EXPECT_EQ(counts(&c, sizeof c), 0);
  EXPECT_EQ(c.FlowSolves, 0);
  EXPECT_EQ(c.AdjointSweepsAtWrite, 0);
  dlclose(handle);
}

}  // namespace
}  // namespace tarvesk::host
