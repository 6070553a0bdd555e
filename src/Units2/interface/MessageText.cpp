#include "interface/MessageText.h"

#include <cstring>
#include <utility>

#include "platform/LowMemory.h"

namespace tarvesk {

namespace {
constexpr std::size_t kHeaderBytes = 8;  // reference count and length
}

MessageText::MessageText(MessageText&& other) noexcept
    : strings_(std::move(other.strings_)), current_(other.current_) {
  other.strings_.clear();
  other.current_ = -1;
}

MessageText& MessageText::operator=(MessageText&& other) noexcept {
  if (this != &other) {
    ReleaseAll();
    strings_ = std::move(other.strings_);
    current_ = other.current_;
    other.strings_.clear();
    other.current_ = -1;
  }
  return *this;
}

MessageText::~MessageText() { ReleaseAll(); }

void MessageText::WriteCount(const String& s, bool isCurrent) const {
  const std::int32_t count = s.recordReferences + (isCurrent ? 1 : 0);
  std::memcpy(s.block, &count, sizeof count);
}

void MessageText::FreeIfUnused(std::size_t index) {
  const String s = strings_[index];
  if (static_cast<long>(index) == current_ || s.recordReferences > 0) return;
  platform::FreeLowMemory(s.block, s.size);
  strings_.erase(strings_.begin() + static_cast<long>(index));
  if (current_ > static_cast<long>(index)) --current_;
}

void MessageText::Set(std::string_view text) {
  // The new string is made first: should no memory be had for it, the
  // previous message stays rather than none.
  String made;
  if (!text.empty()) {
    const std::size_t size = kHeaderBytes + text.size() + 1;
    char* block = static_cast<char*>(platform::AllocateLowMemory(size));
    if (block == nullptr) return;
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    std::memcpy(block + 4, &length, sizeof length);
    std::memcpy(block + kHeaderBytes, text.data(), text.size());
    block[kHeaderBytes + text.size()] = '\0';
    made.block = block;
    made.size = size;
    made.address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block + kHeaderBytes));
    try {
      strings_.push_back(made);
    } catch (...) {
      platform::FreeLowMemory(block, size);
      throw;
    }
  }

  const long previous = current_;
  current_ = text.empty() ? -1 : static_cast<long>(strings_.size()) - 1;
  if (current_ >= 0) WriteCount(strings_[current_], true);
  if (previous >= 0) {
    WriteCount(strings_[previous], false);
    FreeIfUnused(static_cast<std::size_t>(previous));
  }
}

std::string MessageText::Text() const {
  if (current_ < 0) return std::string();
  const String& s = strings_[current_];
  return std::string(s.block + kHeaderBytes, s.size - kHeaderBytes - 1);
}

std::uint32_t MessageText::NewReference() {
  if (current_ < 0) return 0;
  String& s = strings_[current_];
  ++s.recordReferences;
  WriteCount(s, true);
  return s.address;
}

void MessageText::ReleaseReference(std::uint32_t address) {
  if (address == 0) return;
  for (std::size_t i = 0; i < strings_.size(); ++i) {
    String& s = strings_[i];
    if (s.address != address) continue;
    if (s.recordReferences <= 0) return;
    --s.recordReferences;
    WriteCount(s, static_cast<long>(i) == current_);
    FreeIfUnused(i);
    return;
  }
}

void MessageText::ReleaseAll() {
  for (const String& s : strings_) platform::FreeLowMemory(s.block, s.size);
  strings_.clear();
  current_ = -1;
}

}  // namespace tarvesk
