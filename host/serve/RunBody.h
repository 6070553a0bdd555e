// The body of POST /api/runs, checked field by field.
#pragma once

#include <stdexcept>
#include <string>

#include "TaskInputs.h"
#include "WorkerProtocol.h"

namespace tarvesk::serve {

// A body that is refused: field names the offending member ("" when the
// body as a whole is at fault), what() says why.
class FieldError : public std::runtime_error {
 public:
  FieldError(std::string field, const std::string& why) : std::runtime_error(why), field_(std::move(field)) {}
  const std::string& Field() const { return field_; }

 private:
  std::string field_;
};

// This server's bounds of a run, besides the table of task inputs; the
// page reads them from /api/config.
constexpr int kMaxCallLimit = 20000;
constexpr int kMaxDelayMs = 5000;
// The pause between two calls of a run whose body gives no delay_ms: none,
// so that a client that only wants the result gets it at once.
constexpr int kDefaultDelayMs = 0;

// A row of the table of task inputs as this server takes it: the call
// limit bounded by kMaxCallLimit, every other row as the table has it.
// /api/config states these rows, and a run's body is checked against them.
const host::TaskInput& ServedInput(const host::TaskInput& input);

struct RunRequest {
  WorkerJob job;
  std::string session;  // the page that owns the run; empty: none
};

// Parses and checks the whole body; throws FieldError.
RunRequest ParseRunBody(const std::string& body);

// Checks that every node of the curve, as the library interpolates it,
// lies in the roughness range; throws FieldError naming "curve".
void CheckReachable(const host::HostCurve& curve);

}  // namespace tarvesk::serve
