// A fault in a reach file or an observations file: where it is (the file,
// the line, the field) and what is wrong, as one line "file:line: field:
// message". Line 0 is the file as a whole. It is an invalid argument: the
// file given, not the model, is at fault.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvesk::field {

struct InputError : std::invalid_argument {
  std::string file, field;
  int line = 0;
  InputError(const std::string& file_, int line_, const std::string& field_, const std::string& message)
      : std::invalid_argument(file_ + ":" + std::to_string(line_) + ": " + (field_.empty() ? "" : field_ + ": ") + message),
        file(file_),
        field(field_),
        line(line_) {}
};

}  // namespace tarvesk::field
