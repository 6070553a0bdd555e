// Method 2 run through the record from the call that starts a task to the
// call that reports its stop, as a host runs it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/LibraryHost.h"

namespace tarvesk::testing {
namespace {

constexpr std::array<double, 7> kCurve = {100, 150, 170, 120, 60, 90, 140};
constexpr int kCallLimit = 2000;
constexpr const char* kHistoryTooDeep =
    "Error! The history depth is too large: at most 65536 correction pairs can "
    "be stored.";

// What one call reports to the host: every output field of the record, the
// extended values and the points as their bytes.
struct Report {
  std::int32_t count = 0;
  std::uint8_t stop = 0;
  std::uint8_t iterateComplete = 0;
  std::int32_t pointCount = 0;
  std::array<std::uint8_t, 10> functional{};
  std::array<std::uint8_t, 10> errorNorm{};
  std::array<std::uint8_t, 7 * 16> points{};
  std::string message;

  static Report Of(const RawRecord& r) {
    Report p;
    p.count = r.Count();
    p.stop = r.Stop();
    p.iterateComplete = r.bytes[offset::kIterateComplete];
    p.pointCount = r.Get<std::int32_t>(offset::kPointCount);
    std::memcpy(p.functional.data(), r.bytes.data() + offset::kFunctional, 10);
    std::memcpy(p.errorNorm.data(), r.bytes.data() + offset::kErrorNorm, 10);
    std::memcpy(p.points.data(), r.bytes.data() + offset::kPoints + 16, p.points.size());
    p.message = r.Message();
    return p;
  }
  bool operator==(const Report& o) const {
    return count == o.count && stop == o.stop && iterateComplete == o.iterateComplete && pointCount == o.pointCount &&
           functional == o.functional && errorNorm == o.errorNorm && points == o.points && message == o.message;
  }
};

std::ostream& operator<<(std::ostream& os, const Report& p) {
  long double f = 0, e = 0;
  std::memcpy(&f, p.functional.data(), 10);
  std::memcpy(&e, p.errorNorm.data(), 10);
  return os << "{count " << p.count << ", stop " << int(p.stop) << ", J " << f << ", error " << e << ", \"" << p.message
            << "\"}";
}

// Starts a task in r and calls until the record shows the stop (or the
// limit); one report per call.
std::vector<Report> RunTaskToStop(const LoadedLibrary& lib, RawRecord& r, int callLimit = kCallLimit) {
  std::vector<Report> reports;
  lib.StartFirst(r);
  reports.push_back(Report::Of(r));
  while (!r.Stop() && static_cast<int>(reports.size()) < callLimit) {
    lib.StartNext(r);
    reports.push_back(Report::Of(r));
  }
  return reports;
}

// The record for a new task in the same record: count 0 and the host's
// curve again (the write-backs replaced it).
void RestartTask(RawRecord& r, std::int32_t history) {
  r.Set<std::int32_t>(offset::kIterationCount, 0);
  r.Set<std::int32_t>(offset::kHistoryDepth, history);
  for (int i = 1; i <= 7; ++i) r.SetPointY(i, kCurve[i - 1]);
}

std::vector<Report> FreshRun(std::int32_t history, int callLimit = kCallLimit) {
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(2, kCurve, 0.9L, 0.5L, history);
  return RunTaskToStop(lib, r, callLimit);
}

void ExpectSameReports(const std::vector<Report>& actual, const std::vector<Report>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t call = 0; call < actual.size(); ++call) {
    ASSERT_EQ(actual[call], expected[call]) << "call " << call + 1;
  }
}

long double Extended(const std::array<std::uint8_t, 10>& bytes) {
  long double v = 0;
  std::memcpy(&v, bytes.data(), 10);
  return v;
}

class QuasiNewtonRun : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(QuasiNewtonRun, RunsFromTheFirstCallToTheStoppingRule) {
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(2, kCurve, 0.9L, 0.5L, GetParam());
  const std::vector<Report> reports = RunTaskToStop(lib, r);
  ASSERT_EQ(reports.back().stop, 1) << "no stop within " << kCallLimit << " calls";
  ASSERT_GT(reports.size(), 2u);
  // One iteration per call; the count of the stopping iteration is reported
  // with the flag.
  for (std::size_t call = 0; call < reports.size(); ++call) {
    EXPECT_EQ(reports[call].count, static_cast<std::int32_t>(call) + 1) << call;
    EXPECT_EQ(reports[call].stop, call + 1 == reports.size() ? 1 : 0) << call;
    EXPECT_EQ(reports[call].iterateComplete, 1) << call;
    EXPECT_EQ(reports[call].pointCount, 7) << call;
  }
  // Stopped by the stopping rule, not by a failure, far closer to the
  // reference.
  const Report& first = reports.front();
  const Report& last = reports.back();
  EXPECT_EQ(last.message, "");
  EXPECT_LT(Extended(last.functional), 0.01L * Extended(first.functional)) << last;
  EXPECT_LT(Extended(last.errorNorm), 0.5L * Extended(first.errorNorm)) << last;
  // The first step follows the scaled gradient, a descent direction.
  EXPECT_LT(Extended(reports[1].functional), Extended(first.functional));
  // A stopped task only writes back.
  const RawRecord stopped = r;
  lib.StartNext(r);
  EXPECT_EQ(r.bytes, stopped.bytes);
}

INSTANTIATE_TEST_SUITE_P(HistoryDepths, QuasiNewtonRun, ::testing::Values(1, 5), ::testing::PrintToStringParamName());

struct EarlierTaskCase {
  std::int32_t earlierMethod;
  std::int32_t earlierHistory;
  std::int32_t history;
};

void PrintTo(const EarlierTaskCase& c, std::ostream* os) {
  *os << "method " << c.earlierMethod << " depth " << c.earlierHistory << ", then depth " << c.history;
}

class QuasiNewtonAfterEarlierTask : public ::testing::TestWithParam<EarlierTaskCase> {};

TEST_P(QuasiNewtonAfterEarlierTask, RunsAsInAFreshlyLoadedLibrary) {
  // The earlier task fills the history rows (and the previous scaled
  // gradient); the new task resizes them, keeping what it can, and must
  // never use a row it has not written itself.
  const EarlierTaskCase c = GetParam();
  const std::vector<Report> fresh = FreshRun(c.history);  // loaded and unloaded again before lib
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(c.earlierMethod, kCurve, 0.9L, 0.5L, c.earlierHistory);
  const std::vector<Report> earlier = RunTaskToStop(lib, r);
  ASSERT_EQ(earlier.back().stop, 1);
  ASSERT_EQ(earlier.back().message, "");  // no message carried into the new task
  r.Set<std::int32_t>(offset::kMethodCode, 2);
  RestartTask(r, c.history);
  const std::vector<Report> reports = RunTaskToStop(lib, r);
  ExpectSameReports(reports, fresh);
}

INSTANTIATE_TEST_SUITE_P(Histories, QuasiNewtonAfterEarlierTask,
                         ::testing::Values(EarlierTaskCase{2, 10, 5},  // shrunk: rows 1..5 keep old pairs
                                           EarlierTaskCase{2, 3, 5},   // grown: rows 1..3 old, 4..5 zero
                                           EarlierTaskCase{2, 5, 5}, EarlierTaskCase{2, 5, 1},
                                           EarlierTaskCase{1, 5, 5}),  // another method in between
                         [](const ::testing::TestParamInfo<EarlierTaskCase>& info) {
                           const EarlierTaskCase& c = info.param;
                           return "Method" + std::to_string(c.earlierMethod) + "Depth" +
                                  std::to_string(c.earlierHistory) + "ThenDepth" + std::to_string(c.history);
                         });

class QuasiNewtonShallowHistory : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(QuasiNewtonShallowHistory, RunsExactlyAsDepthOne) { ExpectSameReports(FreshRun(GetParam()), FreshRun(1)); }

INSTANTIATE_TEST_SUITE_P(Depths, QuasiNewtonShallowHistory,
                         ::testing::Values(0, -3, std::numeric_limits<std::int32_t>::min()));

class QuasiNewtonTooDeepHistory : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(QuasiNewtonTooDeepHistory, StopsAtTheFirstCallWithTheReason) {
  const Report normalFirst = FreshRun(5, 1).front();
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(2, kCurve, 0.9L, 0.5L, GetParam());
  lib.StartFirst(r);
  EXPECT_EQ(r.Count(), 1);
  EXPECT_EQ(r.Stop(), 1);
  EXPECT_EQ(r.Message(), kHistoryTooDeep);
  // The initial guess is still evaluated and reported.
  const Report report = Report::Of(r);
  EXPECT_EQ(report.functional, normalFirst.functional);
  EXPECT_EQ(report.errorNorm, normalFirst.errorNorm);
  EXPECT_EQ(report.points, normalFirst.points);
  const RawRecord stopped = r;
  lib.StartNext(r);
  EXPECT_EQ(r.bytes, stopped.bytes);
}

INSTANTIATE_TEST_SUITE_P(Depths, QuasiNewtonTooDeepHistory,
                         ::testing::Values(65537, std::numeric_limits<std::int32_t>::max()));

TEST(QuasiNewtonDeepestHistory, RunsLikeAnyDepthWhileFewerPairsExist) {
  // Iteration c uses min(M, c - 1) pairs: up to iteration 6, depth 65536
  // and depth 5 use the same pairs, and calls 1..7 report those iterations.
  ExpectSameReports(FreshRun(65536, 7), FreshRun(5, 7));
  const std::vector<Report> deep = FreshRun(65536, 7);
  EXPECT_EQ(deep.back().stop, 0);
  EXPECT_EQ(deep.back().message, "");
}

// Loads and unloads the library twice, each time running method 2 through a
// shrinking and a growing history and a history too deep to hold. Run on its
// own it checks the reports; under valgrind it is the workload of the leak
// test.
TEST(QuasiNewtonMemory, LoadRunAndUnloadWorkload) {
  for (int round = 0; round < 2; ++round) {
    LoadedLibrary lib;
    RawRecord r = TaskRecordFor(2, kCurve, 0.9L, 0.5L, 5);
    const std::vector<Report> first = RunTaskToStop(lib, r, 12);
    EXPECT_EQ(first.back().count, 12);
    for (std::int32_t history : {10, 1, 3}) {
      RestartTask(r, history);
      const std::vector<Report> next = RunTaskToStop(lib, r, 6);
      EXPECT_EQ(next.back().count, 6) << history;
      EXPECT_EQ(next.back().stop, 0) << history;
    }
    RestartTask(r, std::numeric_limits<std::int32_t>::max());
    lib.StartFirst(r);
    EXPECT_EQ(r.Stop(), 1);
    EXPECT_EQ(r.Message(), kHistoryTooDeep);
  }
}

TEST(QuasiNewtonMemory, LeaksNothingUnderValgrind) {
  if (std::getenv("TARVESK_UNDER_VALGRIND") != nullptr) GTEST_SKIP() << "already the workload";
  if (std::system("command -v valgrind > /dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind not installed";
  const std::string log = ::testing::TempDir() + "quasi_newton_valgrind.log";
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command =
      // Leaks and invalid accesses count; the uninitialised padding that the
      // test framework prints when it names other tests' cases does not.
      std::string(
          "TARVESK_UNDER_VALGRIND=1 valgrind --error-exitcode=1 "
          "--leak-check=full "
          "--errors-for-leak-kinds=definite,indirect,possible "
          "--undef-value-errors=no ") +
      self + " --gtest_filter=QuasiNewtonMemory.LoadRunAndUnloadWorkload > " + log + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(status, 0) << text.str();
  EXPECT_NE(text.str().find("ERROR SUMMARY: 0 errors"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace tarvesk::testing
