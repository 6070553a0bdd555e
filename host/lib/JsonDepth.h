// The nesting of a JSON text, bounded before the text is built into a
// document: a document's copy and destruction recurse once per level, so a
// line of a few hundred kilobytes of brackets would overflow the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvesk::host {

// The deepest nesting of arrays and objects that any JSON the tools read
// may have: their plans, results, run bodies and worker lines nest a few
// levels at most.
constexpr std::size_t kMaxJsonDepth = 64;

// Whether the arrays and objects of text nest no deeper than maxDepth.
// Brackets inside strings do not count; text that is not valid JSON is
// measured all the same (the parser refuses it afterwards).
bool JsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// "nests deeper than 64 levels": the reason shown for such a text.
std::string JsonTooDeepReason();

}  // namespace tarvesk::host
