// What the user passes on the command line, checked and converted.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Record.h"
#include "Units2/kernels/GridKernels.h"

namespace tarvesk::host {

// A bad argument: reported on one line, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kMethodCount = tarvesk::kMethodCodes;
// Short name of a method code 0..6.
const char* MethodName(int method);

struct NamedCurve {
  const char* name;
  HostCurve values;
  const char* about;
};
const std::vector<NamedCurve>& NamedCurves();

// A curve argument: the name of a reference curve, or seven comma-separated
// host values. Throws UsageError naming the option.
HostCurve ParseCurve(const std::string& option, const std::string& text);
// How a curve reads back: its name when it is a named one, else the values.
std::string DescribeCurve(const HostCurve& curve);
std::string FormatCurve(const HostCurve& curve);

// The bounds of the roughness the methods keep to (the unit's projection);
// a curve whose roughness leaves them cannot be reached, and the host
// refuses it.
inline constexpr long double kRoughnessLowest = kRoughnessMinimum;
inline constexpr long double kRoughnessHighest = kRoughnessMaximum;
// The host values of those bounds, rounded inwards to three decimals.
std::pair<std::string, std::string> HostValueRange();

// The text without the spaces and tabs around it.
std::string Trimmed(const std::string& text);

// A finite real in the C locale, the whole text; throws UsageError.
long double ParseReal(const std::string& option, const std::string& text);

}  // namespace tarvesk::host
