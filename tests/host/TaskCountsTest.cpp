// The task counts that the library reports through TaskCounts are the
// counts of the counting twin (the same task run in-process on the unit):
// call for call, for every method code on every named curve. TaskEndPoint
// gives the nodes behind the record that the last call wrote.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Inputs.h"
#include "Library.h"
#include "TaskRun.h"
#include "Units2/interface/ControlCurve.h"
#include "tarvesk/TaskEndPoint.h"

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

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.curve->name;
  for (char& c : name) c = c == '-' ? '_' : c;
  return "method" + std::to_string(info.param.method) + "_" + name;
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
                         CaseName);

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

// After every call, TaskEndPoint holds the J and error norm that the record
// reports, bit for bit, and 13 nodes whose reported curve is the record's.
class TaskEndPointIsTheRecords : public ::testing::TestWithParam<Case> {};

TEST_P(TaskEndPointIsTheRecords, AfterEveryCall) {
  TaskLibrary library(TARVESK_LIBRARY_PATH);
  ASSERT_TRUE(library.HasTaskEndPoint());
  TaskInputs inputs;
  inputs.method = GetParam().method;
  inputs.curve = GetParam().curve->values;
  TaskRecord record = MakeStartRecord(inputs);
  for (int call = 1; call <= 300; ++call) {
    call == 1 ? library.StartFirst(record) : library.StartNext(record);
    const CallReport report = ReadReport(record, call);
    TarveskTaskEndPoint point{};
    ASSERT_TRUE(library.ReadTaskEndPoint(point)) << "call " << call;
    EXPECT_EQ(point.Functional, report.functional) << "call " << call;
    EXPECT_EQ(point.ErrorNorm, report.errorNorm) << "call " << call;
    NodeVector nodes{};
    for (int j = 0; j < kNodes; ++j) nodes[j] = point.Roughness[j];
    const auto curve = RoughnessToHostCurve(nodes);
    for (int i = 0; i < kControlPoints; ++i) {
      EXPECT_EQ(curve[i].X, record.Points[i + 1].X) << "call " << call << " point " << i + 1;
      EXPECT_EQ(curve[i].Y, record.Points[i + 1].Y) << "call " << call << " point " << i + 1;
    }
    if (record.StopFlag != 0) break;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMethodOnEveryNamedCurve, TaskEndPointIsTheRecords, ::testing::ValuesIn(Cases()),
                         CaseName);

// TaskEndPoint refuses a null or missized buffer, and has nothing to give
// before a call has written a record; it writes nothing when it refuses.
TEST(TaskEndPoint, RefusesANullOrMissizedBufferAndAnUnwrittenTask) {
  void* handle = dlopen(TARVESK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto endPoint = reinterpret_cast<TarveskTaskEndPointFunction>(dlsym(handle, "TaskEndPoint"));
  ASSERT_NE(endPoint, nullptr);
  TarveskTaskEndPoint p{};
  p.Functional = 7;
  EXPECT_EQ(endPoint(nullptr, sizeof p), -1);
  EXPECT_EQ(endPoint(&p, sizeof p - 1), -1);
  EXPECT_EQ(endPoint(&p, sizeof p), 1);
  EXPECT_EQ(p.Functional, 7);
  dlclose(handle);
}

}  // namespace
}  // namespace tarvesk::host
