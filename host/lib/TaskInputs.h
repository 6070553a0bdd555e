// The table of task inputs as the hosts read it: a view over the unit's
// parameter schema (Units2/interface/TaskParameters.h), which owns every
// input's name, record field, default, range, the methods that read it, the
// rule for the value the unit uses, its label and its help. This view adds
// what only a host needs: the option texts, the range and messages as the
// surfaces word them, and the table as JSON for the page and the Python
// package (TaskInputTableJson, written to the package's task_inputs.json at
// build time).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Units2/interface/TaskParameters.h"

namespace tarvesk::host {

using Input = tarvesk::Parameter;

// Whole: a whole number written in decimal digits, lowest..highest.
// OpenUnit: a real strictly between 0 and 1, read as the extended real
// nearest its decimal. Curve: a curve name or seven host values whose
// roughness lies within [0, 0.1].
using InputKind = tarvesk::ParameterKind;

struct TaskInput {
  Input id;
  const char* key;          // the one name: JSON bodies, plan lines, the page, results, Python
  const char* alias;        // an older name still accepted there, or nullptr
  std::string option;       // command line: --key with '-' for '_'
  std::string optionAlias;  // the option of the alias, or empty
  const char* python;       // keyword argument of the Python package: the key
  InputKind kind;
  const char* defaultText;
  long long lowest = 0, highest = 0;  // Whole only
  const char* symbol = "";            // OpenUnit only: c, f
  std::vector<int> methods;           // method codes that read it; empty: every method
  const char* about = "";             // what it is, for help texts
  const char* label = "";             // a few words, for controls and tables
  const tarvesk::ParameterRow* row = nullptr;  // the schema's row
};

// Every input, in the order of the record's fields, then the host's own.
const std::vector<TaskInput>& TaskInputTable();
const TaskInput& InputOf(Input id);

// The input of a key or its alias; nullptr when there is none.
const TaskInput* FindInput(const std::string& key);
// The key a JSON object uses for the input: the key, else the alias, else
// nullptr. Both at once is refused (UsageError naming both).
[[noreturn]] void RefuseBothNames(const TaskInput& input);
template <typename Json>
const char* KeyIn(const Json& object, const TaskInput& input) {
  const bool named = object.contains(input.key);
  const bool aliased = input.alias != nullptr && object.contains(input.alias);
  if (named && aliased) RefuseBothNames(input);
  return named ? input.key : aliased ? input.alias : nullptr;
}
// The option names for CLI11: "--inner-steps,--inner".
std::string OptionNames(const TaskInput& input);

// Whether method reads the input.
bool ReadsInput(const TaskInput& input, int method);
// "2..1001", "0 < c < 1", "Y from -133.498 to 756.497 (roughness 0 to 0.1)".
std::string RangeText(const TaskInput& input);
// "<name>: <value> is outside <range>", name as the surface calls the input
// and value as it was given.
std::string OutsideMessage(const TaskInput& input, const std::string& name, const std::string& value);
// "<name>: '<value>' is not a whole number" (Whole) or "... is not a number".
std::string NotANumberMessage(const TaskInput& input, const std::string& name, const std::string& value);

// The checks every surface applies to the text it received (spaces and
// tabs around it allowed); each throws UsageError with the messages above.
long long CheckWhole(const TaskInput& input, const std::string& name, const std::string& text);
long double CheckOpenUnit(const TaskInput& input, const std::string& name, const std::string& text);

// The default as the value a task starts with.
long long DefaultWhole(Input id);
long double DefaultReal(Input id);

// The rule for the value the unit uses, in words: "as given", "method 6
// uses 0.1", "below 1: 1", "outside 2..1001: 41".
std::string UsedRuleText(const TaskInput& input);
// The table as the documentation lists it: a Markdown table, one row per
// input, between the markers <!-- inputs --> and <!-- /inputs -->.
std::string InputsMarkdown();

// The table, the named curves, the method names, the outcome words (with
// which are failures), the result keys, the warning texts and the host
// scale of the roughness, as the page and the Python package read them.
nlohmann::ordered_json TaskInputTableJson();
// One row of the table as TaskInputTableJson lists it under "inputs"; a
// host that bounds an input more narrowly states its own row with it.
nlohmann::ordered_json TaskInputJson(const TaskInput& input);

}  // namespace tarvesk::host
