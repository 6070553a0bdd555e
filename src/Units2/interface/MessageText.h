// The task's message for the host, in the reference-counted 8-bit string
// layout that the record's message field shares with the host runtime:
//
//   [int32 reference count][int32 length][text ...][0]
//                                         ^ the field holds this address
//
// The library allocates every such string itself and keeps a list of them.
// A record field is only ever released when it holds a reference that the
// library handed out and has not taken back yet; any other value found in a
// field (junk, a host's own string, a stale copy) is overwritten, never
// dereferenced or freed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvesk {

class MessageText {
 public:
  MessageText() = default;
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  MessageText(MessageText&& other) noexcept;
  MessageText& operator=(MessageText&& other) noexcept;
  ~MessageText();

  // Replaces the message; an empty text clears it.
  void Set(std::string_view text);
  bool Empty() const { return current_ < 0; }
  std::string Text() const;

  // A new reference for a record field: the address of the first character,
  // or 0 for the empty message.
  std::uint32_t NewReference();
  // Takes back a reference read from a record field. Values that are not a
  // reference handed out by NewReference are ignored.
  void ReleaseReference(std::uint32_t address);

  // Frees every string, including those still referenced by records.
  void ReleaseAll();
  // Number of strings alive (the current one and those records still hold).
  std::size_t LiveStrings() const { return strings_.size(); }

 private:
  struct String {
    char* block = nullptr;       // start of the allocation (the reference count)
    std::size_t size = 0;        // bytes allocated
    std::uint32_t address = 0;   // first character
    std::int32_t recordReferences = 0;
  };
  void WriteCount(const String& s, bool isCurrent) const;
  void FreeIfUnused(std::size_t index);

  std::vector<String> strings_;
  long current_ = -1;  // index of the current message in strings_, or -1
};

}  // namespace tarvesk
