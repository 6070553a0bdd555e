/*
 * Checks that an exception thrown inside a host call ends as a stopped task with a message and
 * does not reach the caller. RunGuarded is given bodies that throw different things, most of them
 * after StartTask has already changed the task and written the record. Task and record must then
 * agree on the stop, and a later RunHostCall must repeat it without solving anything.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/MessageText.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

using testing::PrepareTask;

// The text a record's message field points at.
std::string RecordText(const TaskRecord& record) {
  // Address 0 stands for no message, which the tests read as an empty text.
  if (record.Message == 0) return std::string();
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(record.Message));
}

// A call that gets part of the way (it runs one iteration and writes the
// record) and is then cut short.
template <typename Exception>
void IterateThenThrow(TaskState& task, TaskRecord& record) {
  StartTask(task, record);
  throw Exception("thrown inside the call");
}
// Written out because std::bad_alloc has no constructor that takes a text, so the template above
// cannot throw it.
void IterateThenThrowBadAlloc(TaskState& task, TaskRecord& record) {
  StartTask(task, record);
  throw std::bad_alloc();
}
void IterateThenThrowBadArrayLength(TaskState& task, TaskRecord& record) {
  StartTask(task, record);
  throw std::bad_array_new_length();
}
// Not derived from std::exception, so a handler for that class alone would miss it.
void ThrowAnInteger(TaskState&, TaskRecord&) { throw 42; }

struct GuardCase {
  const char* name;
  HostCallBody body;
  const char* message;
};

class GuardedCall : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardedCall, StopsTheTaskWithTheMessageOfWhatCutItShort) {
  const GuardCase& c = GetParam();
  auto p = PrepareTask();
  // An ordinary call comes first, so that the stop and the message seen later can come only from
  // the guarded call.
  RunHostCall(*p.task, p.record);
  ASSERT_EQ(p.record.StopFlag, 0);
  ASSERT_EQ(RecordText(p.record), "");

  RunGuarded(*p.task, p.record, c.body);
  EXPECT_EQ(p.task->StopFlag, 1);
  EXPECT_EQ(p.record.StopFlag, 1);
  EXPECT_EQ(p.task->Message.Text(), c.message);
  // The body had already written the record before it threw, so the guard has to write the stop
  // and the message into it afterwards.
  EXPECT_EQ(RecordText(p.record), c.message);

  // The task goes no further: the next call runs no iteration and reports
  // the same stop.
  const std::int32_t count = p.task->IterationCount;
  // The solve counter is compared as well, because an unchanged iteration count alone would not
  // rule out work done in vain.
  const long long solves = p.task->Evaluations.flowSolves;
  RunHostCall(*p.task, p.record);
  EXPECT_EQ(p.task->IterationCount, count);
  EXPECT_EQ(p.task->Evaluations.flowSolves, solves);
  EXPECT_EQ(p.record.IterationCount, count);
  EXPECT_EQ(p.record.StopFlag, 1);
  EXPECT_EQ(RecordText(p.record), c.message);
}

// std::bad_array_new_length derives from std::bad_alloc and so shares the out-of-memory text,
// while std::length_error does not and counts as unexpected. The last argument names the tests,
// and such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, GuardedCall,
    ::testing::Values(GuardCase{"BadAlloc", IterateThenThrowBadAlloc, kOutOfMemory},
                      GuardCase{"BadArrayNewLength", IterateThenThrowBadArrayLength, kOutOfMemory},
                      GuardCase{"LengthError", IterateThenThrow<std::length_error>, kUnexpectedFailure},
                      GuardCase{"RuntimeError", IterateThenThrow<std::runtime_error>, kUnexpectedFailure},
                      GuardCase{"NotAnException", ThrowAnInteger, kUnexpectedFailure}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvesk
