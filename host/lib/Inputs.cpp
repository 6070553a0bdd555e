/*
 * Turns command-line text into checked numbers and curves, and curves back into text. ParseCurve
 * tries the table of named curves first, then splits the text at commas and sends each part
 * through ParseReal and the roughness bounds. DescribeCurve searches the same table by value. A
 * refusal is thrown as UsageError with the option's name in it, which main reports with the usage
 * status.
 */
#include "Inputs.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "ListForms.h"
#include "TaskInputs.h"

namespace tarvesk::host {

const char* MethodName(int method) {
  // The array is sized by kMethodCount, so raising that count without adding a name still compiles
  // and leaves a null pointer at the end.
  static const char* const names[kMethodCount] = {
      "steepest descent",
      "conjugate gradients",
      "limited-memory quasi-Newton",
      "truncated Newton",
      "scaled steepest descent",
      "scaled conjugate gradients",
      "parallel-gradient search",
  };
  if (method < 0 || method >= kMethodCount) return "unknown method";
  return names[method];
}

const std::vector<NamedCurve>& NamedCurves() {
  // Host values 45..187 keep the roughness within 0.02..0.036, where the
  // flow stays subcritical; "too-rough" leaves that range on purpose.
  static const std::vector<NamedCurve> curves = {
      {"varied", {100, 150, 170, 120, 60, 90, 140}, "non-uniform: rough near 5 km, smooth near 13 km; the default"},
      {"uniform", {100, 100, 100, 100, 100, 100, 100}, "the same roughness, 0.02624, everywhere"},
      {"rising", {50, 70, 90, 110, 130, 150, 170}, "roughness growing downstream"},
      {"too-rough", {600, 600, 600, 600, 600, 600, 600}, "roughness 0.0824: the flow fails"},
  };
  return curves;
}

long double ParseReal(const std::string& option, const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) throw UsageError(fmt::format("{}: a number is missing", option));
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  if (*first == '+') ++first;  // from_chars takes no plus sign
  long double value = 0;
  const auto result = std::from_chars(first, last, value);
  // Tested before the general error so that a well-formed but huge number such as 1e99999 is
  // called out of range. With trailing letters it fails the ptr test and is reported as not a
  // number.
  if (result.ec == std::errc::result_out_of_range && result.ptr == last) {
    throw UsageError(fmt::format("{}: '{}' is outside the range of a real number", option, text));
  }
  // from_chars stops at the first character it cannot use: for "12abc" ptr rests on the a, not at
  // the end, and the text is refused.
  if (result.ec != std::errc() || result.ptr != last || first == last) {
    throw UsageError(fmt::format("{}: '{}' is not a number", option, text));
  }
  // from_chars also accepts "inf" and "nan", which get this far without an error.
  if (!std::isfinite(value)) throw UsageError(fmt::format("{}: '{}' is not a finite number", option, text));
  return value;
}

std::pair<std::string, std::string> HostValueRange() {
  // Rounded inwards to three decimals, so that both ends are accepted.
  const long double lo = std::ceil(RoughnessToHost(kRoughnessLowest) * 1000) / 1000;
  // A bound of 12.3456 is shown as 12.345. Rounding to nearest would show 12.346, which lies
  // beyond the bound and would be refused if typed in.
  const long double hi = std::floor(RoughnessToHost(kRoughnessHighest) * 1000) / 1000;
  return {fmt::format("{:.3f}", static_cast<double>(lo)), fmt::format("{:.3f}", static_cast<double>(hi))};
}

std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

HostCurve ParseCurve(const std::string& option, const std::string& text) {
  for (const NamedCurve& c : NamedCurves()) {
    // A named curve is returned as the table has it, without the bounds check below.
    if (Trimmed(text) == c.name) return c.values;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty parts are kept, so "1,2,,4,5,6,7" still counts seven and ParseReal then reports value 3
  // as missing.
  while (true) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A single part without a digit is taken for a misspelt name and answered with the known names;
  // a lone "100" goes on to the count message instead.
  if (parts.size() == 1 && parts[0].find_first_of("0123456789") == std::string::npos) {
    throw UsageError(option + ": " + UnknownCurveText(text));
  }
  if (parts.size() != kControlPoints) {
    throw UsageError(fmt::format("{}: a curve needs seven comma-separated values, got {}", option, parts.size()));
  }
  HostCurve curve{};
  for (int i = 0; i < kControlPoints; ++i) {
    const long double v = ParseReal(fmt::format("{} (value {})", option, i + 1), parts[i]);
    curve[i] = static_cast<double>(v);
    const long double n = HostToRoughness(curve[i]);
    // The check is made on the double that is stored, since a long double can be finite and still
    // overflow when narrowed. The negated range test also refuses a NaN roughness.
    if (!std::isfinite(curve[i]) || !(n >= kRoughnessLowest && n <= kRoughnessHighest)) {
      throw UsageError(OutsideMessage(InputOf(Input::Curve), fmt::format("{} (value {})", option, i + 1),
                                      Trimmed(parts[i])));
    }
  }
  return curve;
}

std::string FormatCurve(const HostCurve& curve) {
  return fmt::format("{}", fmt::join(curve, ","));
}

std::string DescribeCurve(const HostCurve& curve) {
  // The comparison is exact, so a curve typed as seven values also gets the name if all of them
  // equal a named one.
  for (const NamedCurve& c : NamedCurves()) {
    if (c.values == curve) return fmt::format("{} ({})", c.name, FormatCurve(curve));
  }
  return FormatCurve(curve);
}

}  // namespace tarvesk::host
