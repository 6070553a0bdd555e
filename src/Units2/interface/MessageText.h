// The task's message for the host, in the reference-counted 8-bit string
// layout that the record's message field shares with the host runtime:
//
//   [int32 reference count][int32 length][text ...][0]
//                                         ^ the field holds this address
//
// The strings live in one small arena of low memory, one fixed-size slot per
// distinct text, so the memory they take is bounded whatever a host does: a
// text is made once and shared by every record that shows it, and its count
// is the number of references the library handed out for it (plus one while
// it is the task's message) and has not taken back.
//
// A record field is only ever released when it holds the address of a slot
// that the library counts references for; any other value found in a field
// (junk, a host's own string, a stale copy) is overwritten, never
// dereferenced or freed.
//
// A new text takes a slot never used, else the least recently used slot that
// no counted reference holds, else the least recently used slot of all but
// the current message's: references that hosts drop without passing them
// back (every task started on a fresh record leaves one) must not use the
// arena up, so their texts are recycled. A slot is used when it becomes the
// message and whenever a record is given a reference to it.
//
// Slot 0 holds a constant, "Error! Out of memory.", with the negative count
// of a string that is never freed: it becomes the message when a text cannot
// be stored (longer than a slot, or every other slot pinned by a count at
// its limit), so a failure to make a message never leaves an older message
// in its place. The same constant is also kept in low memory of its own,
// taken when the library is loaded: a task whose arena cannot be had (the
// addresses below 4 GiB used up by then) shows it for every text, so that a
// failure still carries a text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvesk {

constexpr const char* kOutOfMemory = "Error! Out of memory.";

class MessageText {
 public:
  static constexpr std::size_t kSlotBytes = 256;
  static constexpr std::size_t kSlotCount = 64;
  static constexpr std::size_t kArenaBytes = kSlotBytes * kSlotCount;  // 16 KiB
  // The longest text a slot holds (after the count, the length and before the zero).
  static constexpr std::size_t kMaxTextBytes = kSlotBytes - 9;

  MessageText() = default;
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  MessageText(MessageText&& other) noexcept;
  MessageText& operator=(MessageText&& other) noexcept;
  ~MessageText();

  // Replaces the message; an empty text clears it. A text that cannot be
  // stored becomes the out-of-memory constant.
  void Set(std::string_view text);
  bool Empty() const { return current_ == kNone; }
  // Takes the arena now, where a task must not depend on low memory still
  // being free at its first message; false when it cannot be had.
  bool Reserve();
  // Whether the constant kept for a task without an arena could be had
  // when the library was loaded.
  static bool ReservedAtLoad();
  std::string Text() const;

  // A new reference for a record field: the address of the first character,
  // or 0 for the empty message.
  std::uint32_t NewReference();
  // Takes back a reference read from a record field. Values that are not a
  // counted reference to one of the slots are ignored.
  void ReleaseReference(std::uint32_t address);

  // Frees the arena, including strings still referenced by records.
  void ReleaseAll();
  // Number of texts in use: the current one and those that records hold.
  std::size_t LiveStrings() const;

 private:
  struct Slot {
    bool used = false;            // holds a text
    bool pinned = false;          // its count saturated: never reused, shown as a constant
    std::int32_t recordReferences = 0;
    std::uint64_t lastUse = 0;    // the use clock when the slot was last used
  };
  static constexpr long kConstantSlot = 0;
  static constexpr long kNone = -1;              // no message
  static constexpr long kReservedConstant = -2;  // no arena: the constant taken at load

  bool EnsureArena();
  char* SlotStart(long index) const { return arena_ + static_cast<std::size_t>(index) * kSlotBytes; }
  std::string_view SlotText(long index) const;
  void WriteText(long index, std::string_view text);
  void WriteCount(long index) const;
  long FindSlotFor(std::string_view text);
  long LeastRecentlyUsed(bool unreferencedOnly) const;
  void Touch(long index) { slots_[index].lastUse = ++useClock_; }

  char* arena_ = nullptr;
  std::array<Slot, kSlotCount> slots_{};
  long current_ = kNone;  // slot of the current message, kNone or kReservedConstant
  std::uint64_t useClock_ = 0;
};

}  // namespace tarvesk
