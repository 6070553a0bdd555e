// The message strings: one per distinct text in a bounded arena, counted
// references, and a constant that takes the place of any text that cannot
// be stored.
#include "Units2/interface/MessageText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Units2/interface/IterationDriver.h"
#include "Units2/methods/MethodSteps.h"
#include "Units2/interface/TaskState.h"
#include "support/LowMemoryWindow.h"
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

std::string Numbered(int i) { return "Error! Text number " + std::to_string(i) + "."; }

// Every text gets a reference held for ever by a record the host drops: the
// arena fills up, and from then on each new text recycles the least recently
// used one, so that every text is shown as itself.
TEST(MessageText, TextsOfDroppedRecordsAreRecycledSoNewTextsKeepComing) {
  MessageText m;
  for (int i = 0; i < 10 * static_cast<int>(MessageText::kSlotCount); ++i) {
    m.Set(Numbered(i));
    const std::uint32_t a = m.NewReference();
    ASSERT_EQ(m.Text(), Numbered(i));
    ASSERT_EQ(std::string(At(a)), Numbered(i));
    ASSERT_GT(CountAt(a), 0);
  }
  EXPECT_EQ(m.LiveStrings(), MessageText::kSlotCount - 1);
}

// Texts 0 .. 62, each held by a record the host drops: the arena is full.
std::vector<std::uint32_t> FillWithDroppedTexts(MessageText& m) {
  std::vector<std::uint32_t> address;
  for (int i = 0; i + 1 < static_cast<int>(MessageText::kSlotCount); ++i) {
    m.Set(Numbered(i));
    address.push_back(m.NewReference());
  }
  return address;
}

// The arena full of texts held by dropped records (0 .. 62), text 0 written
// into a record again: the next new text takes the place of text 1, the
// least recently used, and the one after it that of text 2.
TEST(MessageText, TheLeastRecentlyUsedTextIsRecycledFirst) {
  MessageText m;
  const std::vector<std::uint32_t> address = FillWithDroppedTexts(m);
  const int texts = static_cast<int>(address.size());
  m.Set(Numbered(0));
  EXPECT_EQ(m.NewReference(), address[0]);
  m.Set("Error! A new text.");
  EXPECT_EQ(m.NewReference(), address[1]);
  m.Set("Error! Another new text.");
  EXPECT_EQ(m.NewReference(), address[2]);
  EXPECT_EQ(std::string(At(address[0])), Numbered(0));
  for (int i = 3; i < texts; ++i) EXPECT_EQ(std::string(At(address[i])), Numbered(i));
}

// A text whose references have all been passed back goes before any text a
// record still holds, however recently it was used.
TEST(MessageText, ATextNoRecordHoldsIsRecycledBeforeOneARecordHolds) {
  MessageText m;
  const std::vector<std::uint32_t> address = FillWithDroppedTexts(m);
  m.ReleaseReference(address[40]);  // its record is passed back
  m.Set("Error! A new text.");
  EXPECT_EQ(m.NewReference(), address[40]);
  EXPECT_EQ(std::string(At(address[0])), Numbered(0));
}

// The constant stands only for a text that cannot be stored at all.
TEST(MessageText, ATextLongerThanASlotBecomesTheConstant) {
  MessageText m;
  m.Set("Wolfe step is zero.");
  m.Set(std::string(MessageText::kMaxTextBytes + 1, 'x'));
  EXPECT_EQ(m.Text(), kOutOfMemory);
  const std::uint32_t c = m.NewReference();
  EXPECT_EQ(std::string(At(c)), kOutOfMemory);
  EXPECT_LT(CountAt(c), 0);  // a constant, never freed
  m.Set(std::string(MessageText::kMaxTextBytes, 'y'));
  EXPECT_EQ(m.Text(), std::string(MessageText::kMaxTextBytes, 'y'));
  m.Set("");
  EXPECT_TRUE(m.Empty());
  EXPECT_EQ(m.NewReference(), 0u);
}

// No low memory left for an arena: every text shows as the constant kept
// since load, never as no message at all, which would read as convergence.
TEST(MessageText, WithoutAnArenaEveryTextShowsTheConstantKeptSinceLoad) {
  ASSERT_TRUE(MessageText::ReservedAtLoad());
  const int status = testing::InChildProcess([] {
    if (testing::ExhaustLowMemoryWindow() == 0) return 10;
    MessageText m;
    if (m.Reserve()) return 11;  // the window is not used up after all
    m.Set("Wolfe step is zero.");
    const std::uint32_t a = m.NewReference();
    if (m.Empty() || a == 0 || m.Text() != kOutOfMemory) return 12;
    if (std::string(At(a)) != kOutOfMemory || CountAt(a) != -1) return 13;
    m.ReleaseReference(a);  // not counted: nothing changes
    if (CountAt(a) != -1) return 14;
    m.Set("");
    return m.Empty() && m.NewReference() == 0 ? 0 : 15;
  });
  EXPECT_EQ(status, 0) << "10 nothing reserved, 11 arena had, 12..15 the constant not shown as such";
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

// 1,000 failing tasks in one task state, each on a fresh record that the
// host then drops, each with a text of its own (the method code names
// itself), and now and then a refused input: every record shows its own
// task's failure.
TEST(MessageText, AThousandFailingTasksOnFreshRecordsEachShowTheirOwnText) {
  auto task = std::make_unique<TaskState>();
  for (int t = 0; t < 1000; ++t) {
    testing::TaskInputs in;
    std::string expected;
    if (t % 10 == 9) {
      in.curve[t % 7] = std::numeric_limits<double>::infinity();
      const char* positions[] = {"0", "3.333", "6.667", "10", "13.333", "16.667", "20"};
      expected = std::string("Error! The roughness curve is not a finite number at x=") + positions[t % 7] + " km.";
    } else {
      in.method = t % 2 ? 7 + t : -1 - t;
      expected = InvalidMethodCodeMessage(in.method);
    }
    TaskRecord record = testing::MakeRecord(in);
    for (int call = 0; call < 3 && !record.StopFlag; ++call) StartTask(*task, record);
    ASSERT_EQ(record.StopFlag, 1) << "task " << t;
    ASSERT_EQ(std::string(At(record.Message)), expected) << "task " << t;
  }
  EXPECT_EQ(task->Message.LiveStrings(), MessageText::kSlotCount - 1);
}

}  // namespace
}  // namespace tarvesk
