// The parameters of a task, one row each: the one name every host calls a
// parameter by, the record field it travels in, its default and the range
// a host accepts, the methods that read it, the rule that gives the value
// the unit computes with from the value the host wrote, and the words a
// host shows for it. The unit's own code applies the rule through these
// rows (UsedValue), so a host that reports "the value used" and the unit
// that uses it cannot disagree.
//
// The names: each parameter has one name, written as is in JSON bodies,
// plan lines, results and Python keyword arguments, and with '-' for '_'
// as a command-line option (inner_steps, --inner-steps). The inner step
// limit of the parallel-gradient search was "inner" in bodies and plans
// and "inner_steps" in Python; it is inner_steps everywhere now, the name
// the Python package has always used and one that says what is counted.
// "inner" stays accepted as an alias (alias below).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "Units2/NumberTypes.h"
#include "Units2/interface/InputChecks.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/methods/MethodSteps.h"
#include "Units2/methods/ParallelGradient.h"

namespace tarvesk {

enum class Parameter : int { Method, Curve, Curvature, Forcing, History, InnerSteps, MaxCalls };
inline constexpr int kParameterCount = 7;
inline constexpr int kMethodCodes = 7;  // method codes 0..6

enum class ParameterKind {
  Whole,     // a whole number, lowest..highest
  OpenUnit,  // a real strictly between 0 and 1
  Curve,     // seven host values (the reference curve)
};

// How the value the unit computes with follows from the one the host wrote.
enum class UsedRuleKind {
  AsGiven,      // the value written
  SetByMethod,  // a method for which setBy holds uses value instead
  OutsideUses,  // a value outside lowest..highest stands for value
};

struct UsedRule {
  UsedRuleKind kind = UsedRuleKind::AsGiven;
  bool (*setBy)(std::int32_t method) = nullptr;  // SetByMethod
  Real value = 0;                                // SetByMethod, OutsideUses
  long long lowest = 0, highest = 0;             // OutsideUses: the values kept as written
};

// Method 6 searches its line with its own curvature constant.
constexpr bool MethodSetsCurvatureConstant(std::int32_t methodCode) { return methodCode == 6; }
constexpr bool MethodReadsHistoryDepth(std::int32_t methodCode) { return methodCode == 2; }
constexpr bool MethodReadsInnerStepLimit(std::int32_t methodCode) { return methodCode == 6; }

// Where a host keeps a parameter that the record does not carry.
inline constexpr const char* kHostField = "host";

struct ParameterRow {
  Parameter id;
  const char* name;         // the one name (see above)
  const char* alias;        // an older name still accepted, or nullptr
  const char* recordField;  // the TaskRecord field, or kHostField
  ParameterKind kind;
  const char* defaultText;
  long long lowest = 0, highest = 0;      // Whole only
  const char* symbol = "";                // OpenUnit only: c, f
  bool (*reads)(std::int32_t) = nullptr;  // the methods that read it; nullptr: every method
  UsedRule used{};
  const char* label = "";  // a few words, for the page's controls and tables
  const char* help = "";   // one sentence, for help texts
};

// Every parameter, in the order of the record's fields, then the host's own.
// Method 1 by default: conjugate gradients reach the reference of every
// named curve within the default call limit.
inline constexpr std::array<ParameterRow, kParameterCount> kTaskParameters = {{
    {Parameter::Method, "method", nullptr, "MethodCode", ParameterKind::Whole, "1", 0, kMethodCodes - 1, "", nullptr,
     {}, "Method",
     "method code: 0 steepest descent, 1 conjugate gradients, 2 limited-memory quasi-Newton, "
     "3 truncated Newton, 4 scaled steepest descent, 5 scaled conjugate gradients, 6 parallel-gradient search"},
    {Parameter::Curve, "curve", nullptr, "Points[1..7].Y", ParameterKind::Curve, "varied", 0, 0, "", nullptr, {},
     "Reference curve", "reference curve: seven host values Y1,...,Y7"},
    {Parameter::Curvature, "curvature", nullptr, "CurvatureConstant", ParameterKind::OpenUnit, "0.9", 0, 0, "c",
     MethodReadsCurvatureConstant,
     {UsedRuleKind::SetByMethod, MethodSetsCurvatureConstant, kMethod6CurvatureConstant, 0, 0},
     "Curvature constant c",
     "curvature constant c2 of the Wolfe line searches"},
    {Parameter::Forcing, "forcing", nullptr, "ForcingLimit", ParameterKind::OpenUnit, "0.5", 0, 0, "f",
     MethodReadsForcingLimit, {}, "Forcing limit f", "limit of the forcing term of truncated Newton"},
    // Method 2 writes history row 1 at every update: a depth below 1 acts as 1.
    {Parameter::History, "history", nullptr, "HistoryDepth", ParameterKind::Whole, "5", 1, kMaxHistoryDepth, "",
     MethodReadsHistoryDepth,
     {UsedRuleKind::OutsideUses, nullptr, 1, 1, std::numeric_limits<std::int32_t>::max()}, "History depth",
     "correction pairs kept by quasi-Newton"},
    // A limit outside 2..kLargestInnerStepLimit leaves the search to the
    // unit's own bound of kMaxInnerSteps steps, which a limit one above
    // it reaches the same way.
    {Parameter::InnerSteps, "inner_steps", "inner", "InnerStepLimit", ParameterKind::Whole, "10", 2,
     kLargestInnerStepLimit, "", MethodReadsInnerStepLimit,
     {UsedRuleKind::OutsideUses, nullptr, kMaxInnerSteps + 1, 2, kLargestInnerStepLimit}, "Inner step limit",
     "inner steps of the parallel-gradient search: a limit L takes at most L - 1"},
    {Parameter::MaxCalls, "max_calls", nullptr, kHostField, ParameterKind::Whole, "5000", 1, 100000000, "", nullptr,
     {}, "Call limit", "calls after which the host gives up on a task"},
}};

constexpr const ParameterRow& ParameterOf(Parameter id) { return kTaskParameters[static_cast<int>(id)]; }

// Whether a method reads the parameter.
constexpr bool ReadsParameter(const ParameterRow& row, std::int32_t method) {
  return row.reads == nullptr || row.reads(method);
}

// The value the unit computes with, for the value the host wrote.
constexpr Real UsedValue(const ParameterRow& row, std::int32_t method, Real written) {
  switch (row.used.kind) {
    case UsedRuleKind::AsGiven: return written;
    case UsedRuleKind::SetByMethod: return row.used.setBy(method) ? row.used.value : written;
    case UsedRuleKind::OutsideUses:
      return written < row.used.lowest || written > row.used.highest ? row.used.value : written;
  }
  return written;
}

// The row of a name or an alias; nullptr when there is none.
const ParameterRow* FindParameter(const std::string& name);

// The command-line option of a parameter: "--" and the name with '-' for '_'.
std::string OptionName(const char* name);

// Why a value of a parameter is refused ("outside", "not a whole number",
// "not a finite number"), or empty when the row accepts it. Curve values
// are checked by the host against the roughness range.
std::string ParameterProblem(const ParameterRow& row, Real value);

}  // namespace tarvesk
