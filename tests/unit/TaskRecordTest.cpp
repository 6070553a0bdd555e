/*
 * Exercises the exchange with the fixed-layout task record: results go from a TaskState into it,
 * and inputs are read back out. The layout is checked by byte offset, in a patterned buffer that
 * shows up any stray write. The message field is a 32-bit address of counted text, so several
 * tests read the length and count stored just before the characters. Those counts are shared
 * between the task and its records, so the order of Set and write calls decides the numbers
 * expected.
 */
#include "Units2/interface/TaskRecordIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

// Bytes that the write-back owns: IterateComplete, IterationCount,
// StopFlag, Functional, ErrorNorm, PointCount, entries 1..7 and Message.
std::set<int> OutputBytes() {
  std::set<int> owned = {13, 20};
  auto range = [&](int from, int size) {
    for (int i = from; i < from + size; ++i) owned.insert(i);
  };
  range(16, 4);
  // An extended value takes 10 bytes, here 64 to 73; bytes 74 to 79 stay out of the set, so
  // writing a whole padded long double would fail.
  range(64, 10);
  range(80, 10);
  range(108, 4);
  // Entries are 16 bytes from offset 128, so skipping entry 0 gives 144 to 255.
  range(128 + 16, 16 * 7);
  range(1744, 4);
  return owned;
}

TEST(WriteTaskRecord, WritesItsFieldsAndNoOtherByte) {
  TaskState task;
  task.current.Roughness.fill(0.03L);
  task.IterationCount = 5;
  task.current.Functional = 1.25L;
  task.ErrorNorm = 0.5L;
  task.StopFlag = 1;
  task.IterateComplete = 1;
  task.Message.Set("Wolfe step is zero.");

  // A pattern before the record, in it and after it.
  std::vector<std::uint8_t> buffer(sizeof(TaskRecord) + 64);
  // Mixing in the index makes neighbouring bytes differ, so a shifted copy shows as well as an
  // overwrite.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  const std::vector<std::uint8_t> before = buffer;
  // The 64 extra bytes leave 32 on either side of the record.
  auto* record = reinterpret_cast<TaskRecord*>(buffer.data() + 32);
  WriteTaskRecord(task, *record);

  const std::set<int> owned = OutputBytes();
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const int offset = static_cast<int>(i) - 32;
    if (offset >= 0 && owned.count(offset)) continue;
    EXPECT_EQ(buffer[i], before[i]) << "byte at record offset " << offset;
  }
  EXPECT_EQ(record->IterationCount, 5);
  EXPECT_EQ(record->StopFlag, 1);
  EXPECT_EQ(record->PointCount, 7);
  EXPECT_EQ(ReadExtended(record->Functional), 1.25L);
  EXPECT_EQ(ReadExtended(record->ErrorNorm), 0.5L);
  // Compares just the 10 value bytes, since the padding of a long double has no defined content.
  EXPECT_EQ(std::memcmp(record->Functional, &task.current.Functional, 10), 0);
}

TEST(WriteTaskRecord, MessageFieldHoldsACountedReferenceInTheStringLayout) {
  TaskState task;
  task.Message.Set("Wolfe step is zero.");
  TaskRecord a{}, b{};
  WriteTaskRecord(task, a);
  WriteTaskRecord(task, b);
  ASSERT_NE(a.Message, 0u);
  ASSERT_EQ(a.Message, b.Message);
  const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(a.Message));
  std::int32_t count, length;
  std::memcpy(&length, text - 4, 4);
  std::memcpy(&count, text - 8, 4);
  EXPECT_EQ(length, 19);
  EXPECT_EQ(std::string(text), "Wolfe step is zero.");
  EXPECT_EQ(text[19], '\0');
  EXPECT_EQ(count, 3);  // the task's own reference and two records'

  // Writing the same record again takes back its old reference.
  WriteTaskRecord(task, a);
  std::memcpy(&count, text - 8, 4);
  EXPECT_EQ(count, 3);

  // A new message: the old text lives on while records still hold it.
  task.Message.Set("Error! The curvature condition has been violated.");
  std::memcpy(&count, text - 8, 4);
  // Set dropped the task's own reference, 3 to 2; the two writes below release the remaining ones.
  EXPECT_EQ(count, 2);
  WriteTaskRecord(task, a);
  WriteTaskRecord(task, b);
  EXPECT_EQ(task.Message.LiveStrings(), 1u);  // the old text was freed with its last reference
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(a.Message))),
            "Error! The curvature condition has been violated.");
}

TEST(WriteTaskRecord, JunkInTheMessageFieldIsOverwrittenNotReleased) {
  TaskState task;
  task.Message.Set("Wolfe step is zero.");
  TaskRecord r{};
  for (std::uint32_t junk : {0xFFFFFFFFu, 0x00000010u, 0xDEADBEEFu}) {
    r.Message = junk;
    WriteTaskRecord(task, r);  // must not dereference the junk
    EXPECT_NE(r.Message, junk);
  }
  // A reference held by another record is not taken back twice through a copy.
  TaskRecord copy = r;
  // r and copy carry the same address here, and the text must still be readable after all three
  // writes.
  WriteTaskRecord(task, r);
  WriteTaskRecord(task, copy);
  WriteTaskRecord(task, copy);
  EXPECT_EQ(task.Message.Text(), "Wolfe step is zero.");
  const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(r.Message));
  EXPECT_EQ(std::string(text), "Wolfe step is zero.");
}

TEST(WriteTaskRecord, EmptyMessageGivesZero) {
  TaskState task;
  TaskRecord r{};
  // Starts nonzero so that the final 0 proves the field was written.
  r.Message = 0x1234;
  WriteTaskRecord(task, r);
  EXPECT_EQ(r.Message, 0u);
}

TEST(MessageText, StringsLieBelowFourGibibytes) {
  MessageText m;
  m.Set("Error! The depth of water is negative at x=20 km.");
  const std::uint32_t address = m.NewReference();
  EXPECT_NE(address, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address))),
            "Error! The depth of water is negative at x=20 km.");
}

TEST(ReadRecordInputs, CopiesTheInputFieldsAndTheSevenYValues) {
  testing::TaskInputs in;
  in.method = 3;
  in.innerSteps = -4;
  in.curvature = 0.25L;
  // Beyond the range of double: a detour through one would turn it into minus infinity.
  in.forcing = -1e4000L;
  in.history = 9;
  TaskRecord r = testing::MakeRecord(in);
  // A read shifted by one entry either way would bring 999 into HostY[0] or HostY[6].
  r.Points[0].Y = 999;
  r.Points[8].Y = 999;
  const RecordInputs read = ReadRecordInputs(r);
  EXPECT_EQ(read.MethodCode, 3);
  EXPECT_EQ(read.InnerStepLimit, -4);
  EXPECT_EQ(read.CurvatureConstant, 0.25L);
  EXPECT_EQ(read.ForcingLimit, -1e4000L);
  EXPECT_EQ(read.HistoryDepth, 9);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(read.HostY[i], in.curve[i]);
}

}  // namespace
}  // namespace tarvesk
