// The forms a list of methods and a list of reference curves take on every
// surface (run, compare, sweep plan, the page's API and the Python
// package), and the nearest valid choice for a name that is not one.
#pragma once

#include <string>
#include <vector>

#include "Record.h"

namespace tarvesk::host {

// A list of method codes, comma-separated, each item a code 0..6, a range
// "lo-hi" (inclusive, ascending) or "all"; spaces and tabs around an item
// are allowed. Each method may be named once. The codes in the order given.
// Throws UsageError that names the option, quotes what was given and says
// what is accepted.
std::vector<int> ParseMethodList(const std::string& option, const std::string& text);
// What a method list accepts, for help texts and messages.
std::string MethodListForms();

// One item of a curve list: a named curve, seven host values, or the first
// count seeded random curves (random:N, N 1..1000000).
struct CurveItem {
  std::string name;  // the curve's name; empty for seven values and for random:N
  HostCurve values{};
  int random = 0;  // > 0: random:N
};
// One argument of a curve list: seven comma-separated numbers (one curve),
// or comma-separated curve names and, where allowRandom, random:N items.
std::vector<CurveItem> ParseCurveList(const std::string& option, const std::string& text, bool allowRandom);

// "'x' is neither a curve name (varied, ...) nor seven values; did you mean
// ...?": the words for a curve text that is no curve, on every surface.
std::string UnknownCurveText(const std::string& given);

// The choice nearest to given (by edits, case aside) when it is near
// enough to be a slip of the keyboard; empty otherwise.
std::string NearestChoice(const std::string& given, const std::vector<std::string>& choices);
// "; did you mean X?" or empty.
std::string DidYouMean(const std::string& given, const std::vector<std::string>& choices);

}  // namespace tarvesk::host
