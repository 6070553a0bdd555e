/*
 * Measures nesting in one pass with a counter and an in-string flag, without recursion.
 */
#include "JsonDepth.h"

#include <fmt/format.h>

namespace tarvesk::host {

bool JsonDepthWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote among them
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Stops at the first bracket past the limit: with maxDepth 2, "[[" passes and "[[[" does
      // not.
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test above keeps a stray closing bracket from wrapping the unsigned count.
      --depth;
    }
  }
  return true;
}

std::string JsonTooDeepReason() { return fmt::format("nests deeper than {} levels", kMaxJsonDepth); }

}  // namespace tarvesk::host
