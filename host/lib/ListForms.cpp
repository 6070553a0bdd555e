/*
 * Reads lists of methods and curves, and words the refusals. Both parsers cut the text with
 * SplitAtCommas and take the items in the order given; the first bad item throws UsageError, so a
 * caller gets a whole list or none. Plain numbers are handed to ParseCurve in Inputs.cpp, which
 * calls back to UnknownCurveText here for a bad name. That text ends with a suggestion when
 * NearestChoice finds a name close enough by edit distance.
 */
#include "ListForms.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "Inputs.h"
#include "TaskInputs.h"

namespace tarvesk::host {

namespace {

constexpr int kLargestRandomCount = 1000000;

// Empty items are kept: "a,,b" gives three parts and an empty text gives one, so the callers can
// refuse a missing item.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Edits between two names: insertions, deletions, substitutions and swaps
// of neighbouring letters ("plna" is one edit from "plan").
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] holds the edits that turn the first i letters of a into the first j letters of b; the
  // first row and column are pure insertions or deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap costs one edit on top of the state two letters back. For "plna" and "plan", d[2][2]
      // is 0 and d[4][4] becomes 1, where two substitutions would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::vector<std::string> CurveNames() {
  std::vector<std::string> names;
  for (const NamedCurve& c : NamedCurves()) names.push_back(c.name);
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Looks at the first character alone, so a slip such as "1x0" still counts as a number and gets
// ParseCurve's message about that value.
bool LooksNumeric(const std::string& s) {
  return !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+' || s[0] == '.');
}

}  // namespace

std::string MethodListForms() {
  return fmt::format("method codes 0..{} separated by commas, ranges such as 0-{} and 'all', each method once",
                     kMethodCount - 1, kMethodCount - 1);
}

std::vector<int> ParseMethodList(const std::string& option, const std::string& text) {
  const TaskInput& method = InputOf(Input::Method);
  // Returns the error for the caller to throw. The whole text is quoted only if it has a comma or
  // dash; otherwise it would just repeat the item.
  auto refuse = [&](const std::string& why) {
    const std::string where = Trimmed(text).find_first_of(",-") == std::string::npos ? "" : " in '" + text + "'";
    return UsageError(fmt::format("{}: {}{}; a method list takes {}", option, why, where, MethodListForms()));
  };
  auto code = [&](const std::string& s) {
    if (!AllDigits(s)) throw refuse(fmt::format("'{}' is not a method code", s));
    // A code is one digit, so longer digit strings are refused by length and never converted, and
    // cannot overflow.
    if (s.size() > 1 || s[0] - '0' > method.highest) {
      throw refuse(fmt::format("{} is outside {}", s, RangeText(method)));
    }
    return s[0] - '0';
  };
  std::vector<int> methods;
  // Single codes, ranges and "all" pass through here, so an overlap counts as a duplicate: "0-2,1"
  // is refused at the 1.
  auto add = [&](int m) {
    if (std::find(methods.begin(), methods.end(), m) != methods.end()) {
      throw refuse(fmt::format("method {} is given twice", m));
    }
    methods.push_back(m);
  };
  // Must come before the loop, which would see a blank text as one empty item and report that
  // instead.
  if (Trimmed(text).empty()) throw refuse("no method is given");
  for (const std::string& item : SplitAtCommas(text)) {
    if (item.empty()) throw refuse("an empty item");
    if (Lower(item) == "all") {
      for (int m = 0; m < kMethodCount; ++m) add(m);
      continue;
    }
    // The search starts at the second character so that "-1" is not split as a range; it goes
    // whole to code, which refuses it.
    const std::size_t dash = item.find('-', 1);
    if (dash == std::string::npos) {
      add(code(item));
      continue;
    }
    const int lo = code(Trimmed(item.substr(0, dash)));
    const int hi = code(Trimmed(item.substr(dash + 1)));
    if (hi < lo) throw refuse(fmt::format("the range '{}' runs backwards", item));
    // Both ends are included: "2-4" adds 2, 3 and 4, and "3-3" adds 3 alone.
    for (int m = lo; m <= hi; ++m) add(m);
  }
  return methods;
}

std::vector<CurveItem> ParseCurveList(const std::string& option, const std::string& text, bool allowRandom) {
  const std::vector<std::string> parts = SplitAtCommas(text);
  const bool numbers = std::all_of(parts.begin(), parts.end(), LooksNumeric);
  // Numbers of any count go to ParseCurve, so "100,150" is told that seven are needed. With seven
  // parts one numeric item is enough, so a mistyped value is reported by its position and not as
  // an unknown curve name.
  if (numbers || (parts.size() == kControlPoints && std::any_of(parts.begin(), parts.end(), LooksNumeric))) {
    CurveItem item;
    item.values = ParseCurve(option, text);
    return {item};
  }
  std::vector<CurveItem> items;
  for (const std::string& part : parts) {
    CurveItem item;
    if (allowRandom && part.rfind("random:", 0) == 0) {
      const std::string count = part.substr(7);
      // The order of the tests matters: std::stoi throws on a text without digits and on one too
      // long for an int, and at most seven digits always fit.
      if (!AllDigits(count) || count.size() > 7 || std::stoi(count) < 1 || std::stoi(count) > kLargestRandomCount) {
        throw UsageError(fmt::format("{}: '{}' is not a count 1..{} in '{}'", option, count, kLargestRandomCount, part));
      }
      // Only the count is recorded; no curve is drawn here.
      item.random = std::stoi(count);
      items.push_back(item);
      continue;
    }
    bool named = false;
    for (const NamedCurve& c : NamedCurves()) {
      if (part == c.name) {
        item.name = c.name;
        item.values = c.values;
        named = true;
      }
    }
    if (!named) {
      throw UsageError(fmt::format("{}: {}{}", option, UnknownCurveText(part),
                                   allowRandom ? "; a plan also takes random:N" : ""));
    }
    items.push_back(item);
  }
  return items;
}

std::string UnknownCurveText(const std::string& given) {
  return fmt::format("'{}' is neither a curve name ({}) nor seven values{}", given, Joined(CurveNames()),
                     DidYouMean(Trimmed(given), CurveNames()));
}

// Case is ignored in the comparison, and on a tie the earlier choice stays.
std::string NearestChoice(const std::string& given, const std::vector<std::string>& choices) {
  std::string best;
  std::size_t bestDistance = 0;
  const std::string g = Lower(given);
  for (const std::string& c : choices) {
    const std::size_t d = EditDistance(g, Lower(c));
    if (best.empty() || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  // A slip: at most a third of the longer name, and never more than three edits.
  const std::size_t longer = std::max(given.size(), best.size());
  // "unifrm" is one edit from "uniform", and 3 is within 7, so it is suggested. "risk" is three
  // edits from "rising", and 9 exceeds 6, so nothing is. "Uniform" has distance 0 but differs from
  // the name as given, so the lower-case name is still offered.
  if (best.empty() || best == given || bestDistance > 3 || bestDistance * 3 > longer) return "";
  return best;
}

std::string DidYouMean(const std::string& given, const std::vector<std::string>& choices) {
  const std::string nearest = NearestChoice(given, choices);
  return nearest.empty() ? std::string() : "; did you mean " + nearest + "?";
}

}  // namespace tarvesk::host
