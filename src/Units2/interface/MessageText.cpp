#include "Units2/interface/MessageText.h"

#include <cstring>
#include <limits>
#include <utility>

#include "platform/LowMemory.h"

namespace tarvesk {

namespace {
constexpr std::size_t kHeaderBytes = 8;  // reference count and length
constexpr std::int32_t kConstantCount = -1;

// The out-of-memory constant in low memory of its own, taken when the
// library is loaded, before a host's allocations can use the low addresses
// up: a task whose arena cannot be had shows this text, so that its failure
// never reads as a task that converged. Given back when the library is
// unloaded.
class ReservedConstant {
 public:
  ReservedConstant() : block_(static_cast<char*>(platform::AllocateLowMemory(MessageText::kSlotBytes))) {
    if (block_ == nullptr) return;
    const std::int32_t length = static_cast<std::int32_t>(std::strlen(kOutOfMemory));
    std::memcpy(block_, &kConstantCount, sizeof kConstantCount);
    std::memcpy(block_ + 4, &length, sizeof length);
    std::memcpy(block_ + kHeaderBytes, kOutOfMemory, static_cast<std::size_t>(length) + 1);
  }
  ReservedConstant(const ReservedConstant&) = delete;
  ReservedConstant& operator=(const ReservedConstant&) = delete;
  ~ReservedConstant() { platform::FreeLowMemory(block_, MessageText::kSlotBytes); }
  // The text's first character, or nullptr when no low memory could be had at load.
  char* Text() const { return block_ == nullptr ? nullptr : block_ + kHeaderBytes; }

 private:
  char* block_;
};

const ReservedConstant& Reserved() {
  static const ReservedConstant reserved;
  return reserved;
}

// Takes the constant as the library is loaded.
const bool kReservedAtLoad = Reserved().Text() != nullptr;
}  // namespace

bool MessageText::ReservedAtLoad() { return kReservedAtLoad; }

MessageText::MessageText(MessageText&& other) noexcept
    : arena_(other.arena_), slots_(other.slots_), current_(other.current_), useClock_(other.useClock_) {
  other.arena_ = nullptr;
  other.slots_ = {};
  other.current_ = kNone;
  other.useClock_ = 0;
}

MessageText& MessageText::operator=(MessageText&& other) noexcept {
  if (this != &other) {
    ReleaseAll();
    arena_ = std::exchange(other.arena_, nullptr);
    slots_ = std::exchange(other.slots_, {});
    current_ = std::exchange(other.current_, kNone);
    useClock_ = std::exchange(other.useClock_, 0);
  }
  return *this;
}

MessageText::~MessageText() { ReleaseAll(); }

bool MessageText::EnsureArena() {
  if (arena_ != nullptr) return true;
  arena_ = static_cast<char*>(platform::AllocateLowMemory(kArenaBytes));
  if (arena_ == nullptr) return false;
  WriteText(kConstantSlot, kOutOfMemory);
  // Pinning comes before WriteCount, which otherwise would store an ordinary count instead of -1.
  slots_[kConstantSlot].pinned = true;
  WriteCount(kConstantSlot);
  return true;
}

std::string_view MessageText::SlotText(long index) const {
  std::int32_t length;
  std::memcpy(&length, SlotStart(index) + 4, sizeof length);
  return std::string_view(SlotStart(index) + kHeaderBytes, static_cast<std::size_t>(length));
}

// Leaves the count in the block untouched, so the caller must follow with WriteCount. The longest
// text, 247 bytes, fills the slot exactly: 8 + 247 + 1 = 256.
void MessageText::WriteText(long index, std::string_view text) {
  char* block = SlotStart(index);
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::memcpy(block + 4, &length, sizeof length);
  std::memcpy(block + kHeaderBytes, text.data(), text.size());
  block[kHeaderBytes + text.size()] = '\0';
  slots_[index].used = true;
  slots_[index].recordReferences = 0;
}

void MessageText::WriteCount(long index) const {
  const Slot& s = slots_[index];
  // Two record references to the current message give 3. The result depends on current_, so it has
  // to be rewritten whenever current_ moves.
  const std::int32_t count = s.pinned ? kConstantCount : s.recordReferences + (index == current_ ? 1 : 0);
  std::memcpy(SlotStart(index), &count, sizeof count);
}

// The least recently used slot that may take a new text: holding a text,
// not pinned, not the current message, and, when asked, with no counted
// reference; -1 when there is none.
long MessageText::LeastRecentlyUsed(bool unreferencedOnly) const {
  long chosen = -1;
  for (long i = kConstantSlot + 1; i < static_cast<long>(kSlotCount); ++i) {
    const Slot& s = slots_[i];
    if (!s.used || s.pinned || i == current_) continue;
    if (unreferencedOnly && s.recordReferences != 0) continue;
    if (chosen < 0 || s.lastUse < slots_[chosen].lastUse) chosen = i;
  }
  return chosen;
}

// The slot that shows text: the one that already holds it, else a slot never
// used, else the least recently used one that nothing references any more,
// else the least recently used one, else none (-1).
long MessageText::FindSlotFor(std::string_view text) {
  long unused = -1;
  for (long i = kConstantSlot + 1; i < static_cast<long>(kSlotCount); ++i) {
    if (!slots_[i].used) {
      // The scan goes on past a free slot, because a slot already holding the text takes
      // precedence.
      if (unused < 0) unused = i;
    } else if (SlotText(i) == text) {
      return i;
    }
  }
  long chosen = unused;
  if (chosen < 0) chosen = LeastRecentlyUsed(true);
  if (chosen < 0) chosen = LeastRecentlyUsed(false);
  if (chosen >= 0) WriteText(chosen, text);
  return chosen;
}

bool MessageText::Reserve() { return EnsureArena(); }

void MessageText::Set(std::string_view text) {
  const long previous = current_;
  if (text.empty()) {
    current_ = kNone;
  } else if (!EnsureArena()) {
    // No arena: the constant taken at load stands for every text.
    current_ = Reserved().Text() != nullptr ? kReservedConstant : kNone;
  } else {
    const long slot = text.size() <= kMaxTextBytes ? FindSlotFor(text) : -1;
    current_ = slot >= 0 ? slot : kConstantSlot;
    Touch(current_);
  }
  if (current_ >= 0) WriteCount(current_);
  if (previous >= 0 && previous != current_) WriteCount(previous);
}

std::string MessageText::Text() const {
  if (current_ == kReservedConstant) return kOutOfMemory;
  if (current_ < 0) return std::string();
  return std::string(SlotText(current_));
}

std::uint32_t MessageText::NewReference() {
  if (current_ == kReservedConstant) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Reserved().Text()));
  }
  if (current_ < 0) return 0;
  Slot& s = slots_[current_];
  if (!s.pinned) {
    // A count that would overflow pins the text: it is never reused again.
    if (s.recordReferences >= std::numeric_limits<std::int32_t>::max() - 1) {
      s.pinned = true;
    } else {
      ++s.recordReferences;
    }
    WriteCount(current_);
    Touch(current_);
  }
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(SlotStart(current_) + kHeaderBytes));
}

void MessageText::ReleaseReference(std::uint32_t address) {
  if (address == 0 || arena_ == nullptr) return;
  // Measured from the text of slot 0, valid addresses are whole multiples of 256 apart: offset 512
  // is slot 2, offset 513 is ignored.
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(arena_) + kHeaderBytes;
  if (address < first || address >= first + kArenaBytes) return;
  const std::uintptr_t offset = address - first;
  if (offset % kSlotBytes != 0) return;
  const long index = static_cast<long>(offset / kSlotBytes);
  Slot& s = slots_[index];
  if (!s.used || s.pinned || s.recordReferences <= 0) return;
  // At zero the text stays in its slot, so a later Set of the same text finds it again.
  --s.recordReferences;
  WriteCount(index);
}

void MessageText::ReleaseAll() {
  if (arena_ != nullptr) platform::FreeLowMemory(arena_, kArenaBytes);
  arena_ = nullptr;
  slots_ = {};
  current_ = kNone;
  useClock_ = 0;
}

std::size_t MessageText::LiveStrings() const {
  std::size_t live = 0;
  for (long i = kConstantSlot + 1; i < static_cast<long>(kSlotCount); ++i) {
    // A slot that is both current and referenced counts once, and the constant slot is left out.
    if (slots_[i].used && (slots_[i].recordReferences > 0 || i == current_)) ++live;
  }
  return live;
}

}  // namespace tarvesk
