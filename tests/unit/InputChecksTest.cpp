// The first call refuses an input that is not a finite number and names it:
// a value of the host's curve by the position of its control point, the
// curvature constant and the forcing limit only for the methods that read
// them. Finite values pass, however far out of range.
#include "Units2/interface/InputChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "Units2/interface/IterationDriver.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

const char* At(std::uint32_t address) { return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address)); }

std::string MessageOf(const TaskRecord& r) { return r.Message == 0 ? std::string() : std::string(At(r.Message)); }

// An extended value from its significand and its sign and exponent bits.
Real Encoded(std::uint64_t significand, std::uint16_t signAndExponent) {
  Real v = 0;
  std::memcpy(&v, &significand, 8);
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &signAndExponent, 2);
  return v;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(NonFiniteInputMessage, NamesTheFirstCurvePointThatIsNotFiniteByItsPosition) {
  const char* positions[] = {"0", "3.333", "6.667", "10", "13.333", "16.667", "20"};
  for (int point = 0; point < 7; ++point) {
    for (double bad : {kNaN, -kNaN, kInf, -kInf}) {
      testing::TaskInputs in;
      in.method = point % 2 ? 7 : 2;  // whatever the method code
      in.curve[point] = bad;
      if (point < 6) in.curve[6] = kNaN;  // a later point does not count
      const RecordInputs read = ReadRecordInputs(testing::MakeRecord(in));
      EXPECT_EQ(NonFiniteInputMessage(read),
                std::string("Error! The roughness curve is not a finite number at x=") + positions[point] + " km.")
          << "point " << point + 1 << ", value " << bad;
    }
  }
}

struct ParameterCase {
  const char* name;
  Real value;
};

const ParameterCase kNotFinite[] = {
    {"NaN", std::numeric_limits<Real>::quiet_NaN()},
    {"signalling NaN", std::numeric_limits<Real>::signaling_NaN()},
    {"+Inf", std::numeric_limits<Real>::infinity()},
    {"-Inf", -std::numeric_limits<Real>::infinity()},
    {"pseudo-NaN", Encoded(0x4000000000000000ull, 0x7FFF)},
    {"pseudo-infinity", Encoded(0, 0x7FFF)},
    {"unnormal", Encoded(0x4000000000000000ull, 0x3FFF)},
};
const ParameterCase kFinite[] = {
    {"largest", std::numeric_limits<Real>::max()},
    {"-1e4000", -1e4000L},
    {"zero", 0},
    {"denormal", std::numeric_limits<Real>::denorm_min()},
    {"pseudo-denormal", Encoded(0x8000000000000001ull, 0)},
};

// Each parameter, the methods that read it, and its message.
struct Parameter {
  Real testing::TaskInputs::*field;
  bool (*read)(std::int32_t method);
  const char* message;
};
const Parameter kParameters[] = {
    {&testing::TaskInputs::curvature, [](std::int32_t m) { return m >= 0 && m <= 5; }, kCurvatureNotFinite},
    {&testing::TaskInputs::forcing, [](std::int32_t m) { return m == 3; }, kForcingNotFinite},
};

TEST(NonFiniteInputMessage, NamesAParameterOnlyForTheMethodsThatReadIt) {
  for (const Parameter& p : kParameters) {
    for (const ParameterCase& c : kNotFinite) {
      for (int method : {-1, 0, 1, 2, 3, 4, 5, 6, 7}) {
        testing::TaskInputs in;
        in.method = method;
        in.*p.field = c.value;
        EXPECT_EQ(NonFiniteInputMessage(ReadRecordInputs(testing::MakeRecord(in))), p.read(method) ? p.message : "")
            << p.message << " " << c.name << ", method " << method;
      }
    }
  }
}

TEST(NonFiniteInputMessage, FiniteValuesPassHoweverFarOutOfRange) {
  for (const ParameterCase& c : kFinite) {
    testing::TaskInputs in;
    in.method = 3;
    in.curvature = c.value;
    in.forcing = c.value;
    in.curve = {1e308, -1e308, 5e-324, 0, -0.0, 1e300, 600};
    EXPECT_EQ(NonFiniteInputMessage(ReadRecordInputs(testing::MakeRecord(in))), "") << c.name;
  }
}

// A refused task solves nothing: its first call reports the initial guess
// with the stop flag and the message, and so does every later call, also
// after ExitTask, and also when the history is too deep to be stored.
TEST(StartTask, ARefusedTaskStopsInItsFirstCallAndSolvesNothing) {
  auto task = std::make_unique<TaskState>();
  testing::TaskInputs in;
  in.method = 3;
  in.forcing = std::numeric_limits<Real>::infinity();
  in.history = 70000;
  TaskRecord record = testing::MakeRecord(in);
  StartTask(*task, record);
  ASSERT_EQ(record.StopFlag, 1);
  EXPECT_EQ(MessageOf(record), kForcingNotFinite);
  EXPECT_EQ(record.IterationCount, 1);
  EXPECT_EQ(ReadExtended(record.Functional), 0);
  EXPECT_EQ(ReadExtended(record.ErrorNorm), 0);
  for (int i = 1; i <= 7; ++i) EXPECT_NEAR(record.Points[i].Y, 178, 0.01) << "point " << i;
  EXPECT_EQ(task->Evaluations.flowSolves, 0);
  EXPECT_EQ(task->Evaluations.adjointSweeps, 0);

  const TaskRecord first = record;
  StartTask(*task, record);
  ExitCurrentTask(*task);
  StartTask(*task, record);
  EXPECT_EQ(std::memcmp(&record, &first, sizeof record), 0);
  EXPECT_EQ(task->Evaluations.flowSolves, 0);
}

// The next task, with finite inputs, runs as in a fresh state.
TEST(StartTask, ATaskAfterARefusedOneRunsAsOnAFreshState) {
  testing::TaskInputs in;
  in.method = 1;
  auto fresh = std::make_unique<TaskState>();
  TaskRecord expected = testing::MakeRecord(in);
  StartTask(*fresh, expected);
  StartTask(*fresh, expected);

  auto task = std::make_unique<TaskState>();
  testing::TaskInputs refused = in;
  refused.curve[3] = kNaN;
  TaskRecord first = testing::MakeRecord(refused);
  StartTask(*task, first);
  ASSERT_EQ(MessageOf(first), "Error! The roughness curve is not a finite number at x=10 km.");
  TaskRecord record = testing::MakeRecord(in);
  StartTask(*task, record);
  StartTask(*task, record);
  record.Message = expected.Message = 0;
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

// A parameter that the method does not read may hold anything: the task's
// records are those of the default value, call for call.
TEST(StartTask, AParameterTheMethodDoesNotReadChangesNoRecord) {
  struct Case {
    std::int32_t method;
    Real testing::TaskInputs::*field;
  };
  for (const Case& c : {Case{6, &testing::TaskInputs::curvature}, Case{0, &testing::TaskInputs::forcing},
                        Case{5, &testing::TaskInputs::forcing}, Case{7, &testing::TaskInputs::curvature}}) {
    testing::TaskInputs in;
    in.method = c.method;
    testing::TaskInputs odd = in;
    odd.*c.field = std::numeric_limits<Real>::quiet_NaN();
    auto plain = std::make_unique<TaskState>();
    auto other = std::make_unique<TaskState>();
    TaskRecord a = testing::MakeRecord(in), b = testing::MakeRecord(odd);
    for (int call = 1; call <= 12; ++call) {
      StartTask(*plain, a);
      StartTask(*other, b);
      ASSERT_EQ(MessageOf(a), MessageOf(b)) << "method " << c.method << ", call " << call;
      TaskRecord x = a, y = b;
      x.Message = y.Message = 0;
      std::memcpy(&y.CurvatureConstant, &x.CurvatureConstant, sizeof x.CurvatureConstant);
      std::memcpy(&y.ForcingLimit, &x.ForcingLimit, sizeof x.ForcingLimit);
      ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "method " << c.method << ", call " << call;
    }
  }
}

}  // namespace
}  // namespace tarvesk
