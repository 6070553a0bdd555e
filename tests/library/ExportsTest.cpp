/*
 * Drives the library the way a host does: fill a raw record, pass it to the StartFirst, StartNext
 * and ExitTask exports, then read the results back by byte offset. StartFirst, or StartNext on a
 * record with count 0, begins a task and reports the initial guess as iteration 1. Further
 * StartNext calls advance it until the stop flag is set. Task state lives in the loaded library as
 * well as in the record, so the tests load their own copy and some compare against a separate
 * load. The last tests pass a hostile control word and hostile field values.
 */
#include <gtest/gtest.h>

#include "support/LibraryHost.h"

namespace tarvesk::testing {
namespace {

TEST(Exports, FirstCallReportsTheInitialGuessByOffsets) {
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(7, {100, 150, 170, 120, 60, 90, 140});
  // Host X values do not survive.
  for (int i = 0; i <= 8; ++i) r.Set<double>(offset::kPoints + 16 * i, 1234.5);
  lib.StartFirst(r);
  EXPECT_EQ(r.Count(), 1);
  EXPECT_EQ(r.Get<std::int32_t>(offset::kPointCount), 7);
  // Points are numbered from 1, so xs[0] is only filler. The last station is 100.92, not the 102
  // that steps of 17 would give.
  const double xs[8] = {0, 0, 17, 34, 51, 68, 85, 100.92};
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(r.PointX(i), xs[i]) << i;
    EXPECT_NEAR(r.PointY(i), (0.035 - 0.015) / 0.00011236, 1e-9) << i;
  }
  // Entries 0 and 8 border the seven points in use, so their surviving 1234.5 shows that the
  // write-back covers exactly 1 to 7.
  EXPECT_EQ(r.PointX(0), 1234.5);
  EXPECT_EQ(r.PointX(8), 1234.5);
  EXPECT_GT(r.Functional(), 0);
  EXPECT_GT(r.ErrorNorm(), 0);
  EXPECT_EQ(r.Stop(), 0);
  EXPECT_EQ(r.bytes[offset::kIterateComplete], 1);
}

}  // namespace
}  // namespace tarvesk::testing

namespace tarvesk::testing {
namespace {

// Element i - 1 holds Y of point i. By the scale in the test above, roughness is 0.015 +
// 0.00011236 * Y, so 60 gives about 0.0217 and 170 about 0.0341.
constexpr std::array<double, 7> kCurve = {100, 150, 170, 120, 60, 90, 140};

TEST(Exports, MethodCodesWithoutAStepStopInTheFirstIteration) {
  for (std::int32_t code : {7, -1, 1000}) {
    LoadedLibrary lib;
    RawRecord r = TaskRecordFor(code, kCurve);
    lib.StartFirst(r);
    const long double functional = r.Functional();
    EXPECT_EQ(r.Stop(), 0);
    lib.StartNext(r);
    EXPECT_EQ(r.Count(), 2) << code;
    EXPECT_EQ(r.Stop(), 1) << code;
    EXPECT_EQ(r.Functional(), functional);
    // 178.0 is rounded: the guess 0.035 maps to 0.02 / 0.00011236 = 177.9993, hence the wide
    // tolerance.
    for (int i = 1; i <= 7; ++i) EXPECT_NEAR(r.PointY(i), 178.0, 0.01);
    // A stopped task only writes back.
    const RawRecord stopped = r;
    lib.StartNext(r);
    EXPECT_EQ(r.bytes, stopped.bytes);
  }
}

TEST(Exports, EachCallReportsTheIterationOfThePreviousOne) {
  RawRecord fresh = TaskRecordFor(1, kCurve);
  {
    // The inner scope ends this library's lifetime before lib is created, so the reference value
    // comes from a separate load.
    LoadedLibrary other;
    other.StartFirst(fresh);
  }
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(1, kCurve);
  lib.StartFirst(r);
  long double previous = r.Functional();
  for (int call = 2; call <= 6; ++call) {
    lib.StartNext(r);
    EXPECT_EQ(r.Count(), call);
    EXPECT_LT(r.Functional(), previous);  // conjugate gradients descend
    previous = r.Functional();
  }
  // A record with count 0 restarts the task, whichever export receives it.
  // The write-backs replaced the host's curve; the host passes it again.
  r.Set<std::int32_t>(offset::kIterationCount, 0);
  for (int i = 1; i <= 7; ++i) r.SetPointY(i, kCurve[i - 1]);
  lib.StartNext(r);
  EXPECT_EQ(r.Count(), 1);
  // Exact equality: six iterations of the earlier task must leave nothing behind that alters the
  // restarted one.
  EXPECT_EQ(r.Functional(), fresh.Functional());
}

TEST(Exports, ExitTaskMakesTheRoughnessReachedTheNewReference) {
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(1, kCurve);
  lib.StartFirst(r);
  for (int call = 0; call < 5; ++call) lib.StartNext(r);
  const long double errorBefore = r.ErrorNorm();
  // The host leaves the count in the record alone, so the return to count 1 below comes from
  // ExitTask and not from a zero count.
  lib.ExitTask();
  lib.StartNext(r);
  EXPECT_EQ(r.Count(), 1);
  EXPECT_EQ(r.Stop(), 0);
  // The guess restarts at 0.035, now measured against the roughness reached.
  for (int i = 1; i <= 7; ++i) EXPECT_NEAR(r.PointY(i), 178.0, 0.01);
  EXPECT_NE(r.ErrorNorm(), errorBefore);
  lib.StartNext(r);
  EXPECT_EQ(r.Count(), 2);
}

TEST(Exports, AStoppedTaskStaysStoppedAfterExitTask) {
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(7, kCurve);
  lib.StartFirst(r);
  lib.StartNext(r);
  ASSERT_EQ(r.Stop(), 1);
  lib.ExitTask();
  lib.StartNext(r);
  EXPECT_EQ(r.Count(), 1);
  EXPECT_EQ(r.Stop(), 1);
  lib.StartNext(r);
  // The count stays at 1 because the task is still stopped; a running task would have moved on to
  // 2.
  EXPECT_EQ(r.Count(), 1);
}

TEST(Exports, EveryTaskStartsWithNoMessage) {
  LoadedLibrary lib;
  // A Y of 600 corresponds to a roughness of 0.015 + 600 * 0.00011236 = 0.0824, well above the
  // guess of 0.035.
  RawRecord rough = TaskRecordFor(0, {600, 600, 600, 600, 600, 600, 600});
  lib.StartFirst(rough);
  EXPECT_EQ(rough.Stop(), 1);
  const std::string message = rough.Message();
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // reported x open.
  EXPECT_EQ(message.rfind("Error! The depth of water is negative at x=", 0), 0u) << message;
  RawRecord next = TaskRecordFor(1, kCurve);
  lib.StartFirst(next);
  EXPECT_EQ(next.Stop(), 0);
  EXPECT_EQ(next.Message(), "");
  lib.StartNext(next);
  EXPECT_EQ(next.Message(), "");
  EXPECT_EQ(rough.Message(), message);  // the first record's reference is still good
}

// The header's helper gives a 64-bit host the text the 4-byte field points at.
TEST(Exports, HeaderHelperReadsTheMessageText) {
  LoadedLibrary lib;
  RawRecord rough = TaskRecordFor(0, {600, 600, 600, 600, 600, 600, 600});
  lib.StartFirst(rough);
  ASSERT_EQ(rough.Stop(), 1);
  // Without this check, two empty strings would pass the comparison below.
  ASSERT_NE(rough.Message(), "");
  EXPECT_EQ(std::string(TarveskMessageText(rough.AsRecord())), rough.Message());
  RawRecord fine = TaskRecordFor(1, kCurve);
  lib.StartFirst(fine);
  // A zero field means no message, for which the helper must return an empty string and not a null
  // pointer.
  ASSERT_EQ(fine.Get<std::uint32_t>(offset::kMessage), 0u);
  EXPECT_STREQ(TarveskMessageText(fine.AsRecord()), "");
}

// The x87 control word holds the precision, rounding mode and exception masks that long double
// arithmetic obeys.
std::uint16_t ControlWord() {
  std::uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void SetControlWord(std::uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

TEST(Exports, RunInFullPrecisionWhateverControlWordTheHostLeft) {
  RawRecord expected = TaskRecordFor(1, kCurve);
  {
    LoadedLibrary lib;
    // StartNext alone is enough, since the first call sees count 0 and starts the task.
    for (int call = 0; call < 4; ++call) lib.StartNext(expected);
  }
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(1, kCurve);
  const std::uint16_t saved = ControlWord();
  // 53-bit precision, round towards zero, invalid and zero-divide unmasked.
  const std::uint16_t hostile = 0x0E7A;
  SetControlWord(hostile);
  for (int call = 0; call < 4; ++call) lib.StartNext(r);
  const std::uint16_t after = ControlWord();
  // Restored before the checks, so that the test framework does not run with unmasked exceptions
  // and altered rounding.
  SetControlWord(saved);
  EXPECT_EQ(after, hostile);
  EXPECT_EQ(r.bytes, expected.bytes);
}

// Every call returns and touches no byte outside the fields it owns, for
// hostile values in every input field.
struct HostileCase {
  const char* name;
  std::int32_t method, history, inner;
  long double curvature, forcing;
  // Replaces curve[3], the Y of point 4.
  double y;
};

// Found by the test framework through argument-dependent lookup; otherwise it would print the
// struct's raw bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileRecords : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRecords, NeverWriteOutsideTheOwnedFields) {
  const HostileCase c = GetParam();
  LoadedLibrary lib;
  std::array<double, 7> curve = kCurve;
  curve[3] = c.y;
  RawRecord r = TaskRecordFor(c.method, curve, c.curvature, c.forcing, c.history, c.inner);
  // Each listed byte gets its own value, wrapping past 255: byte 127 becomes 0x3F. Bytes such as
  // 74 and 79 are the ends of a gap between two owned ranges, where a write of the wrong length
  // would show.
  for (int i : {0, 2, 3, 5, 6, 8, 9, 10, 11, 14, 15, 21, 22, 23, 28, 29, 30, 31, 42, 47, 58, 59, 74, 79, 90, 107, 112, 127})
    r.bytes[i] = static_cast<std::uint8_t>(0xC0 + i);
  for (int i = 0; i < 16; ++i) r.bytes[offset::kPoints + i] = 0xEE;                  // entry 0
  for (int i = 8 * 16; i < 101 * 16; ++i) r.bytes[offset::kPoints + i] = 0xDD;      // entries 8..100
  r.Set<std::uint32_t>(offset::kMessage, 0xDEADBEEF);                               // junk reference
  // Taken after all the fills, so every later difference comes from the library.
  const RawRecord before = r;
  for (int call = 0; call < 40 && !r.Stop(); ++call) lib.StartNext(r);
  for (int i = 0; i < offset::kRecordBytes; ++i) {
    // Points start at byte 128, so entries 1 to 7 take 144 to 255 and entry 100 ends at 1743.
    // Bytes from 1744 on are not checked. The two ten-byte ranges hold extended values without
    // their padding.
    const bool owned = i == 13 || i == 20 || (i >= 16 && i < 20) || (i >= 64 && i < 74) || (i >= 80 && i < 90) ||
                       (i >= 108 && i < 112) || (i >= 144 && i < 256) || i >= 1744;
    if (!owned) EXPECT_EQ(r.bytes[i], before.bytes[i]) << c.name << ": byte " << i;
  }
  EXPECT_EQ(r.Get<std::int32_t>(offset::kPointCount), 7);
  r.Message();  // a message, if any, is readable
}

const long double kNaN = __builtin_nanl("");
const long double kInf = __builtin_infl();

// Together the cases cover methods 0 to 6 and one code below them. -1e4000L is finite only in the
// extended format, as a double ends near 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Fields, HostileRecords,
    ::testing::Values(HostileCase{"nan curve", 0, 5, 10, 0.9L, 0.5L, __builtin_nan("")},
                      HostileCase{"infinite curve", 1, 5, 10, 0.9L, 0.5L, __builtin_inf()},
                      HostileCase{"huge curve", 2, 5, 10, 0.9L, 0.5L, 1e308},
                      HostileCase{"negative curve", 5, 5, 10, 0.9L, 0.5L, -1e6},
                      HostileCase{"nan curvature", 0, 5, 10, kNaN, 0.5L, 120},
                      HostileCase{"infinite curvature", 4, 5, 10, kInf, 0.5L, 120},
                      HostileCase{"negative curvature", 1, 5, 10, -1e4000L, 0.5L, 120},
                      HostileCase{"nan forcing", 3, 5, 10, 0.9L, kNaN, 120},
                      HostileCase{"huge history", 2, 2147483647, 10, 0.9L, 0.5L, 120},
                      HostileCase{"lowest history", 2, -2147483647 - 1, 10, 0.9L, 0.5L, 120},
                      HostileCase{"lowest method", -2147483647 - 1, 5, 10, 0.9L, 0.5L, 120},
                      HostileCase{"nan everything", 6, 5, 3, kNaN, kNaN, __builtin_nan("")}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
      // Test names may hold only letters, digits and underscores, so "nan curve" becomes
      // nan_curve.
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

}  // namespace
}  // namespace tarvesk::testing
