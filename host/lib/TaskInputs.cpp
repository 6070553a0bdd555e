/*
 * Builds the table of task inputs from the unit's parameter schema and derives lookups, checks,
 * messages and documentation from its rows. ViewOfSchema runs once, on the first use of
 * TaskInputTable, and the lookups hand out references or pointers into that one table. Text for a
 * whole number or an open-unit real goes through CheckWhole or CheckOpenUnit, which return a value
 * in range or throw UsageError, and the defaults take the same path. The Markdown and JSON writers
 * take their range texts from the same RangeText as the errors, so documentation and refusals
 * agree.
 */
#include "TaskInputs.h"

#include <fmt/format.h>

#include <cctype>
#include <limits>

#include "Inputs.h"
#include "NodeRoughness.h"
#include "Outcome.h"
#include "RunWarnings.h"
#include "Record.h"
#include "ResultObject.h"

namespace tarvesk::host {

namespace {

// The method codes that read a parameter, from the unit's own answer: the
// same answer decides which non-finite values the unit refuses.
std::vector<int> MethodsReading(const tarvesk::ParameterRow& row) {
  std::vector<int> methods;
  // A row without a reads function yields the empty list, which ReadsInput and the Markdown table
  // take to mean every method.
  if (row.reads == nullptr) return methods;
  for (int m = 0; m < kMethodCount; ++m) {
    if (row.reads(m)) methods.push_back(m);
  }
  return methods;
}

std::vector<TaskInput> ViewOfSchema() {
  std::vector<TaskInput> table;
  for (const tarvesk::ParameterRow& row : tarvesk::kTaskParameters) {
    // The fields are filled by position, so this order has to follow the declaration order in
    // TaskInput. The stored &row must point at the schema's own element, which is why the loop
    // takes rows by reference; the address of a loop copy would dangle.
    TaskInput input{row.id, row.name, row.alias, tarvesk::OptionName(row.name),
                    row.alias ? tarvesk::OptionName(row.alias) : std::string(), row.name, row.kind,
                    row.defaultText, row.lowest, row.highest, row.symbol, MethodsReading(row), row.help,
                    row.label, &row};
    table.push_back(std::move(input));
  }
  return table;
}

}  // namespace

const std::vector<TaskInput>& TaskInputTable() {
  // A function-local static is built on the first call, and the language guards that against
  // concurrent callers. The vector is const afterwards, so references and pointers to its elements
  // stay valid until the program exits.
  static const std::vector<TaskInput> table = ViewOfSchema();
  return table;
}

const TaskInput& InputOf(Input id) {
  for (const TaskInput& input : TaskInputTable()) {
    if (input.id == id) return input;
  }
  // An id without a row is a mistake in the program, not in what the user typed, hence logic_error
  // and not UsageError.
  throw std::logic_error("an input missing from the table");
}

const TaskInput* FindInput(const std::string& key) {
  for (const TaskInput& input : TaskInputTable()) {
    // The null test has to come first, because comparing a std::string with a null pointer is
    // undefined.
    if (key == input.key || (input.alias != nullptr && key == input.alias)) return &input;
  }
  return nullptr;
}

// Needs an input with an alias, since the message prints both names. KeyIn and InputJson test for
// one before they call.
void RefuseBothNames(const TaskInput& input) {
  throw UsageError(fmt::format("{} and {} name the same input: give one of them", input.key, input.alias));
}

std::string OptionNames(const TaskInput& input) {
  return input.optionAlias.empty() ? input.option : input.option + "," + input.optionAlias;
}

bool ReadsInput(const TaskInput& input, int method) {
  if (input.methods.empty()) return true;
  for (int m : input.methods) {
    if (m == method) return true;
  }
  return false;
}

std::string RangeText(const TaskInput& input) {
  switch (input.kind) {
    case InputKind::Whole: return fmt::format("{}..{}", input.lowest, input.highest);
    case InputKind::OpenUnit: return fmt::format("0 < {} < 1", input.symbol);
    case InputKind::Curve: {
      const auto [lo, hi] = HostValueRange();
      return fmt::format("{} to {} (host values of the roughness {} to {})", lo, hi,
                         static_cast<double>(kRoughnessLowest), static_cast<double>(kRoughnessHighest));
    }
  }
  return "";
}

std::string OutsideMessage(const TaskInput& input, const std::string& name, const std::string& value) {
  return fmt::format("{}: {} is outside {}", name, value, RangeText(input));
}

std::string NotANumberMessage(const TaskInput& input, const std::string& name, const std::string& value) {
  return fmt::format("{}: '{}' is not {}", name, value, input.kind == InputKind::Whole ? "a whole number" : "a number");
}

long long CheckWhole(const TaskInput& input, const std::string& name, const std::string& text) {
  // Decimal digits with an optional sign, nothing else: no 0x20, no 1e3,
  // no 10.0. A number too long for 64 bits is simply outside the range.
  const std::string t = Trimmed(text);
  // The number of sign characters to skip, 0 or 1. For " -12 " the trimmed text is "-12" and
  // digits is 1; the loop builds 1, then 12, and the sign is applied last to give -12.
  const std::size_t digits = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
  // Catches empty text and a lone sign, and so makes reading t[0] after the loop valid.
  if (t.size() == digits) throw UsageError(NotANumberMessage(input, name, t));
  long long value = 0;
  bool huge = false;
  for (std::size_t i = digits; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) throw UsageError(NotANumberMessage(input, name, t));
    // Tested before the multiplication, because signed overflow is undefined; a value up to this
    // limit can take one more digit, even a 9. Once huge is set the value stops growing but the
    // scan goes on, so a stray letter further along is still reported as not a number and not as
    // out of range.
    if (value > (std::numeric_limits<long long>::max() - 9) / 10) huge = true;
    if (!huge) value = value * 10 + (t[i] - '0');
  }
  if (!huge && t[0] == '-') value = -value;
  // The row's range, and the input's own where a host bounds it more
  // narrowly (TaskInputJson states that range).
  if (huge || !tarvesk::ParameterProblem(*input.row, static_cast<long double>(value)).empty() ||
      value < input.lowest || value > input.highest) {
    // Quotes the text and not value, which holds only the leading digits when the number is too
    // long.
    throw UsageError(OutsideMessage(input, name, t));
  }
  return value;
}

namespace {

// Whether text is a plain decimal strictly between 0 and 1 ("0.999...",
// ".25"): digits after the point, some not 0, nothing before it but zeros.
bool DecimalInsideOpenUnit(const std::string& text) {
  std::size_t i = text[0] == '+' ? 1 : 0;
  while (i < text.size() && text[i] == '0') ++i;
  // For "0.25" the scan skips one zero and finds the point, while "1.5" stops at the 1 and is
  // refused here.
  if (i >= text.size() || text[i] != '.') return false;
  bool nonZero = false;
  for (++i; i < text.size(); ++i) {
    // An exponent ends the scan too: "0.5e-3" is not a plain decimal here, although its value lies
    // between 0 and 1.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    nonZero = nonZero || text[i] != '0';
  }
  // False for "0.000", which is exactly 0 and has not merely been rounded to it.
  return nonZero;
}

}  // namespace

long double CheckOpenUnit(const TaskInput& input, const std::string& name, const std::string& text) {
  const long double value = ParseReal(name, text);
  // The schema's rule judges the parsed value, not the text, so a decimal written inside the range
  // can still fail after rounding.
  if (!tarvesk::ParameterProblem(*input.row, value).empty()) {
    const std::string t = Trimmed(text);
    // A decimal inside the range that the nearest extended real leaves at an end.
    if (DecimalInsideOpenUnit(t) && (value == 0 || value == 1)) {
      // With enough nines, 0.999... parses to exactly 1. A bare statement that it lies outside 0 <
      // c < 1 would look wrong to whoever typed it, so the message names the rounding.
      throw UsageError(fmt::format("{}: {} rounds to {} as an extended real, outside {}", name, t,
                                   value == 1 ? 1 : 0, RangeText(input)));
    }
    throw UsageError(OutsideMessage(input, name, t));
  }
  return value;
}

long long DefaultWhole(Input id) {
  const TaskInput& input = InputOf(id);
  // The default is stored as text and passes the same check as typed input, so one outside its own
  // range would throw UsageError here.
  return CheckWhole(input, input.key, input.defaultText);
}

long double DefaultReal(Input id) {
  const TaskInput& input = InputOf(id);
  // Gives the default the same rounding and range rule as the same decimal typed by a user.
  return CheckOpenUnit(input, input.key, input.defaultText);
}

std::string UsedRuleText(const TaskInput& input) {
  const tarvesk::UsedRule& rule = input.row->used;
  // The cast makes the value of a whole input print as an integer.
  const std::string value = input.kind == InputKind::Whole ? fmt::format("{}", static_cast<long long>(rule.value))
                                                           : fmt::format("{}", rule.value);
  switch (rule.kind) {
    case tarvesk::UsedRuleKind::AsGiven: return "as given";
    case tarvesk::UsedRuleKind::SetByMethod: {
      std::vector<int> methods;
      for (int m = 0; m < kMethodCount; ++m) {
        if (rule.setBy(m)) methods.push_back(m);
      }
      // The plural endings depend on the list: one method gives "method 6 uses 0.1", while methods
      // 3 and 6 would give "methods 3, 6 use 0.1".
      return fmt::format("method{} {} use{} {}", methods.size() == 1 ? "" : "s", fmt::join(methods, ", "),
                         methods.size() == 1 ? "s" : "", value);
    }
    case tarvesk::UsedRuleKind::OutsideUses:
      // An upper bound at or above the 32-bit maximum counts as no bound, so only the lower end is
      // named: lowest 1 with value 1 reads "below 1: 1".
      if (rule.highest >= std::numeric_limits<std::int32_t>::max()) return fmt::format("below {}: {}", rule.lowest, value);
      return fmt::format("outside {}..{}: {}", rule.lowest, rule.highest, value);
  }
  return "as given";
}

std::string InputsMarkdown() {
  std::string text = "<!-- inputs -->\n";
  text += "| name | option | older name | record field | default | range | read by | value used | about |\n";
  text += "|---|---|---|---|---|---|---|---|---|\n";
  for (const TaskInput& input : TaskInputTable()) {
    const std::string readBy =
        input.methods.empty() ? std::string("every method") : fmt::format("{}", fmt::join(input.methods, ", "));
    // Without an alias the cell stays empty but is still written, so that the row keeps the nine
    // cells of the header.
    const std::string older = input.alias ? fmt::format("`{}`, `{}`", input.alias, input.optionAlias) : "";
    text += fmt::format("| `{}` | `{}` | {} | {} | {} | {} | {} | {} | {} |\n", input.key, input.option, older,
                        input.row->recordField, input.defaultText, RangeText(input), readBy, UsedRuleText(input),
                        input.about);
  }
  return text + "<!-- /inputs -->\n";
}

namespace {

const char* KindName(InputKind kind) {
  switch (kind) {
    case InputKind::Whole: return "whole";
    case InputKind::OpenUnit: return "open_unit";
    case InputKind::Curve: return "curve";
  }
  return "";
}

// The rule for the value the unit uses, as data a host applies without
// code of its own: "as_given"; "set_by_method" (the methods listed use
// value); "outside_uses" (a value outside lowest..highest stands for value).
nlohmann::ordered_json UsedRuleJson(const TaskInput& input) {
  const tarvesk::UsedRule& rule = input.row->used;
  // Whole values go out as JSON numbers and reals as decimal text: a JSON number is held as a
  // double by default and could lose digits of an extended real.
  nlohmann::ordered_json value = input.kind == InputKind::Whole
                                     ? nlohmann::ordered_json(static_cast<long long>(rule.value))
                                     : nlohmann::ordered_json(fmt::format("{}", rule.value));
  switch (rule.kind) {
    case tarvesk::UsedRuleKind::AsGiven: return {{"rule", "as_given"}};
    case tarvesk::UsedRuleKind::SetByMethod: {
      std::vector<int> methods;
      for (int m = 0; m < kMethodCount; ++m) {
        if (rule.setBy(m)) methods.push_back(m);
      }
      return {{"rule", "set_by_method"}, {"methods", methods}, {"value", value}};
    }
    case tarvesk::UsedRuleKind::OutsideUses:
      return {{"rule", "outside_uses"}, {"lowest", rule.lowest}, {"highest", rule.highest}, {"value", value}};
  }
  // A kind outside the three cases falls back to as_given, in step with the last line of
  // UsedRuleText.
  return {{"rule", "as_given"}};
}

nlohmann::ordered_json InputJson(const TaskInput& input) {
  nlohmann::ordered_json j;
  j["key"] = input.key;
  j["option"] = input.option;
  j["python"] = input.python;
  j["kind"] = KindName(input.kind);
  switch (input.kind) {
    case InputKind::Whole:
      // Looked up by id, so the default comes from the shared table's row, while lowest and
      // highest are those of the input passed in, which a host may have narrowed.
      j["default"] = DefaultWhole(input.id);
      j["lowest"] = input.lowest;
      j["highest"] = input.highest;
      break;
    case InputKind::OpenUnit:
      // Left as text, so that the reader parses the decimal itself and no digits are lost on the
      // way.
      j["default"] = input.defaultText;
      j["symbol"] = input.symbol;
      break;
    case InputKind::Curve:
      j["default"] = input.defaultText;
      j["lowest"] = HostValueRange().first;
      j["highest"] = HostValueRange().second;
      break;
  }
  // A missing alias becomes JSON null; the test also keeps a null pointer from being turned into a
  // string.
  j["alias"] = input.alias ? nlohmann::ordered_json(input.alias) : nlohmann::ordered_json(nullptr);
  j["option_alias"] = input.optionAlias.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(input.optionAlias);
  j["record_field"] = input.row->recordField;
  j["label"] = input.label;
  if (input.alias != nullptr) {
    // RefuseBothNames does nothing but throw, so its message is caught here to export the exact
    // wording without a second copy of it.
    try {
      RefuseBothNames(input);
    } catch (const UsageError& e) {
      j["both_names"] = e.what();
    }
  }
  j["used"] = UsedRuleJson(input);
  j["setting"] = IsSetting(input);
  j["range"] = RangeText(input);
  // The placeholders are passed as arguments, which fmt does not interpret, so the braces survive:
  // an input with range 2..1001 gives "{name}: {value} is outside 2..1001". A reader of the JSON
  // puts in its own name and value.
  j["outside"] = OutsideMessage(input, "{name}", "{value}");
  j["not_a_number"] = NotANumberMessage(input, "{name}", "{value}");
  j["methods"] = input.methods;
  j["about"] = input.about;
  return j;
}

}  // namespace

// Gives other sources access to InputJson, which is local to this one, so a single row and the
// full table share one layout.
nlohmann::ordered_json TaskInputJson(const TaskInput& input) { return InputJson(input); }

nlohmann::ordered_json TaskInputTableJson() {
  nlohmann::ordered_json j;
  nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
  for (const TaskInput& input : TaskInputTable()) inputs.push_back(InputJson(input));
  j["inputs"] = inputs;
  nlohmann::ordered_json curves = nlohmann::ordered_json::object();
  for (const NamedCurve& c : NamedCurves()) curves[c.name] = {{"values", c.values}, {"about", c.about}};
  j["curves"] = curves;
  nlohmann::ordered_json methods = nlohmann::ordered_json::array();
  // The position in the array is the method code, so the names have to be added in code order
  // without gaps.
  for (int m = 0; m < kMethodCount; ++m) methods.push_back(MethodName(m));
  j["methods"] = methods;
  // Shortest decimal texts of the extended constants: the Python package
  // reads each back as the same extended real.
  nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
  // Each word travels with its classification, so a reader of the JSON needs no list of its own of
  // which outcomes are failures.
  for (Outcome o : AllOutcomes()) {
    outcomes.push_back({{"word", OutcomeWord(o)},
                        {"library_end", IsLibraryEnd(o)},
                        {"end_point", HasEndPoint(o)},
                        {"failure", IsFailure(o)},
                        {"study_failure", IsStudyFailure(o)},
                        {"infrastructure", IsInfrastructureFailure(o)}});
  }
  j["outcomes"] = outcomes;
  j["result_keys"] = ResultKeys();
  // Inside a result's settings: the host's values where the unit used others.
  j["requested_key"] = result_key::kRequested;
  j["x_parameterisations"] = ParameterisationsJson();
  j["warnings"] = {{"ended_farther", kEndedFartherWarning}, {"curve_end_outside", kCurveEndOutsideWarning}};
  j["roughness_sources"] = {{"from_task", kRoughnessFromTask}, {"interpolated", kRoughnessInterpolated}};
  j["roughness"] = {{"scale", fmt::format("{}", kRoughnessScale)},
                    {"offset", fmt::format("{}", kRoughnessOffset)},
                    {"lowest", fmt::format("{}", kRoughnessLowest)},
                    {"highest", fmt::format("{}", kRoughnessHighest)}};
  return j;
}

}  // namespace tarvesk::host
