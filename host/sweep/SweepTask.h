// One task of a sweep plan: a line of JSON with the method, the reference
// curve, the methods' parameters and the host's call limit.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "Record.h"

namespace tarvesk::host::sweep {

using Json = nlohmann::ordered_json;

struct SweepTask {
  std::string id;
  TaskInputs inputs;
  std::string curveName;  // "varied", "random-7-12", ... ; empty for a curve given by its values
  // Decimal texts of the extended parameters (curvature, forcing), as the
  // plan gives them, so that a result names them exactly as they were
  // asked for.
  std::map<Input, std::string> realTexts = DefaultRealTexts();
  int maxCalls = static_cast<int>(DefaultWhole(Input::MaxCalls));

  static std::map<Input, std::string> DefaultRealTexts();
};

// Parses one plan line. Throws PlanLineError naming the field at fault.
SweepTask ParseTask(const std::string& line);

class PlanLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The task as a plan line holds it, every field written out.
Json TaskJson(const SweepTask& task);

}  // namespace tarvesk::host::sweep
