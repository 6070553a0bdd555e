/*
 * Finds a parameter's row by name or alias, spells its command-line option, and checks a host's
 * value against the row, giving an empty string for an accepted value.
 */
#include "Units2/interface/TaskParameters.h"

#include <cmath>

namespace tarvesk {

const ParameterRow* FindParameter(const std::string& name) {
  for (const ParameterRow& row : kTaskParameters) {
    if (name == row.name || (row.alias != nullptr && name == row.alias)) return &row;
  }
  return nullptr;
}

std::string OptionName(const char* name) {
  std::string option = std::string("--") + name;
  for (char& c : option) {
    if (c == '_') c = '-';
  }
  return option;
}

std::string ParameterProblem(const ParameterRow& row, Real value) {
  // Tested before the kind, because a Curve row accepts every value that gets past this line.
  if (!std::isfinite(value)) return "not a finite number";
  switch (row.kind) {
    case ParameterKind::Whole:
      // For inner_steps, 2.5 stops here and 1 at the range test.
      if (value != std::floor(value)) return "not a whole number";
      if (value < row.lowest || value > row.highest) return "outside";
      return std::string();
    case ParameterKind::OpenUnit:
      if (!(value > 0 && value < 1)) return "outside";
      return std::string();
    case ParameterKind::Curve: return std::string();
  }
  return std::string();
}

}  // namespace tarvesk
