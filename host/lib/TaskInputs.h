// The table of task inputs: the one place that says, for every input a host
// passes to a task, how each surface names it (command line, JSON bodies
// and plan lines, the Python package), its default, its range, the message
// for a value outside it and which methods read it. The command line, the
// browser host's API and page, the sweeps and the Python package all take
// these facts from here (the Python package through TaskInputTableJson,
// written to python/tarvesk/task_inputs.json).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarvesk::host {

enum class Input { Method, Curve, Curvature, Forcing, History, Inner, MaxCalls };

enum class InputKind {
  Whole,     // a whole number written in decimal digits, lowest..highest
  OpenUnit,  // a real strictly between 0 and 1, read as the extended real nearest its decimal
  Curve,     // a curve name or seven host values whose roughness lies within [0, 0.1]
};

struct TaskInput {
  Input id;
  const char* key;      // JSON bodies, plan lines, the page and result settings
  const char* option;   // command line
  const char* python;   // keyword argument of the Python package
  InputKind kind;
  const char* defaultText;
  long long lowest = 0, highest = 0;  // Whole only
  const char* symbol = "";            // OpenUnit only: c, f
  std::vector<int> methods;           // method codes that read it; empty: every method
  const char* about = "";             // what it is, for help texts
};

// Every input, in the order of the record's fields, then the host's own.
const std::vector<TaskInput>& TaskInputTable();
const TaskInput& InputOf(Input id);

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

// The table, the named curves, the method names, the outcome words (with
// which are failures), the result keys, the warning texts and the host
// scale of the roughness, as the page and the Python package read them.
nlohmann::ordered_json TaskInputTableJson();

}  // namespace tarvesk::host
