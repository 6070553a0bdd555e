// The message strings: one per distinct text in a bounded arena, counted
// references, and a constant that takes the place of any text that cannot
// be stored.
#include "Units2/interface/MessageText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskState.h"
#include "support/TaskFixture.h"

namespace tarvesk {
namespace {

const char* At(std::uint32_t address) { return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address)); }

std::int32_t CountAt(std::uint32_t address) {
  std::int32_t count;
  std::memcpy(&count, At(address) - 8, sizeof count);
  return count;
}

TEST(MessageText, RecordsDroppedWithoutBeingPassedBackShareOneString) {
  MessageText m;
  const std::string depth = "Error! The depth of water is negative at x=20 km.";
  const std::string history = "Error! The history depth is too large: at most 65536 correction pairs can be stored.";
  std::set<std::uint32_t> addresses;
  for (int task = 0; task < 300000; ++task) {
    m.Set(task % 2 ? history : depth);
    addresses.insert(m.NewReference());  // the host drops the record
  }
  EXPECT_EQ(addresses.size(), 2u);
  EXPECT_EQ(m.LiveStrings(), 2u);
  m.Set(depth);
  const std::uint32_t a = m.NewReference();
  EXPECT_EQ(std::string(At(a)), depth);
  EXPECT_EQ(CountAt(a), 150001 + 1);  // every record's reference and the task's own
}

TEST(MessageText, ATextThatCannotBeStoredNeverLeavesTheOlderOne) {
  MessageText m;
  bool sawConstant = false;
  for (int i = 0; i < 2 * static_cast<int>(MessageText::kSlotCount); ++i) {
    const std::string text = "Error! Text number " + std::to_string(i) + ".";
    m.Set(text);
    const std::uint32_t a = m.NewReference();  // held for ever by a dropped record
    if (m.Text() == kOutOfMemory) {
      sawConstant = true;
      EXPECT_EQ(std::string(At(a)), kOutOfMemory);
      EXPECT_LT(CountAt(a), 0);  // a constant, never freed
    } else {
      EXPECT_FALSE(sawConstant) << "a text was stored after the arena had filled up";
      EXPECT_EQ(m.Text(), text);
      EXPECT_EQ(std::string(At(a)), text);
    }
  }
  EXPECT_TRUE(sawConstant);
  EXPECT_EQ(m.LiveStrings(), MessageText::kSlotCount - 1);

  m.Set(std::string(MessageText::kMaxTextBytes + 1, 'x'));
  EXPECT_EQ(m.Text(), kOutOfMemory);
  m.Set("");
  EXPECT_TRUE(m.Empty());
  EXPECT_EQ(m.NewReference(), 0u);
}

TEST(MessageText, TextsNoRecordHoldsAreReusedSoNewTextsKeepComing) {
  MessageText m;
  for (int i = 0; i < 1000; ++i) {
    const std::string text = "Error! Text number " + std::to_string(i) + ".";
    m.Set(text);
    const std::uint32_t a = m.NewReference();
    EXPECT_EQ(std::string(At(a)), text);
    m.ReleaseReference(a);  // the host passes the record back
    EXPECT_EQ(CountAt(a), 1);
  }
  EXPECT_EQ(m.LiveStrings(), 1u);
}

TEST(MessageText, ACopiedReferenceIsTakenBackOnlyOnce) {
  MessageText m;
  m.Set("Wolfe step is zero.");
  const std::uint32_t a = m.NewReference();
  const std::uint32_t copy = a;
  m.Set("Error! The curvature condition has been violated.");
  m.ReleaseReference(a);
  m.ReleaseReference(copy);  // ignored: the one counted reference is back
  EXPECT_EQ(CountAt(a), 0);
  EXPECT_EQ(std::string(At(copy)), "Wolfe step is zero.");  // still readable
  const std::uint32_t b = m.NewReference();
  EXPECT_EQ(CountAt(b), 2);
}

TEST(MessageText, AddressesInsideTheArenaThatAreNoReferenceAreIgnored) {
  MessageText m;
  m.Set("Wolfe step is zero.");
  const std::uint32_t a = m.NewReference();
  for (std::uint32_t junk : {a + 1, a - 1, a + 3, a - 8, a + 100}) m.ReleaseReference(junk);
  EXPECT_EQ(CountAt(a), 2);
  // The constant's address is never counted.
  MessageText full;
  full.Set(std::string(MessageText::kMaxTextBytes + 1, 'x'));
  const std::uint32_t c = full.NewReference();
  full.ReleaseReference(c);
  full.ReleaseReference(c);
  EXPECT_EQ(CountAt(c), -1);
}

// Failing tasks, each on a fresh record that the host drops: the strings stay
// two, and each task's record shows its own failure, never an older one.
TEST(MessageText, FailingTasksOnDroppedRecordsKeepTwoStringsAndTheirOwnMessages) {
  auto task = std::make_unique<TaskState>();
  std::set<std::uint32_t> addresses;
  for (int t = 0; t < 4000; ++t) {
    testing::TaskInputs in;
    const bool deep = t % 2 == 1;
    if (deep) {
      in.history = 70000;
    } else {
      in.curve.fill(600);
    }
    TaskRecord record = testing::MakeRecord(in);
    StartTask(*task, record);
    ASSERT_EQ(record.StopFlag, 1);
    const std::string shown = At(record.Message);
    ASSERT_EQ(shown.rfind(deep ? "Error! The history depth is too large" : "Error! The depth of water is negative", 0),
              0u)
        << "task " << t << " shows " << shown;
    addresses.insert(record.Message);
  }
  EXPECT_EQ(addresses.size(), 2u);
  EXPECT_EQ(task->Message.LiveStrings(), 2u);
}

}  // namespace
}  // namespace tarvesk
