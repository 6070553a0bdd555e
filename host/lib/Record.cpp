/*
 * Carries a task's inputs into the library's record and its results back out, and describes those
 * inputs as JSON and text. InputValue and SetInputValue tie each input's id to its field in
 * TaskInputs, so the checks, the values as used and the settings can all walk a table instead of
 * naming fields. MakeStartRecord writes the inputs as given; checking them with InputsProblem is a
 * separate step for the caller. After a call, ReadReport copies the record's fields and its
 * message into a CallReport that no longer depends on the record.
 */
#include "Record.h"

#include <fmt/format.h>

#include <cstring>

#include "Outcome.h"
#include "RunResult.h"

namespace tarvesk::host {

namespace {
// Longest message text the host accepts from the field; anything longer is
// taken for a damaged length word.
constexpr std::int32_t kMaxMessageLength = 1 << 16;
}  // namespace

// Copies raw bytes, so the field needs no alignment, but the host's long double must have the
// field's layout and at least its size.
long double ReadExtended(const std::uint8_t (&field)[TARVESK_EXTENDED_SIZE]) {
  long double value = 0;
  std::memcpy(&value, field, TARVESK_EXTENDED_SIZE);
  return value;
}

void WriteExtended(std::uint8_t (&field)[TARVESK_EXTENDED_SIZE], long double value) {
  std::memcpy(field, &value, TARVESK_EXTENDED_SIZE);
}

TaskRecord MakeStartRecord(const TaskInputs& inputs) {
  TarveskStartInputs start;
  // The defaults come first, so that the assignments below override them.
  TarveskDefaultStartInputs(&start);
  start.MethodCode = inputs.method;
  start.InnerStepLimit = inputs.innerSteps;
  start.HistoryDepth = inputs.history;
  WriteExtended(start.CurvatureConstant, inputs.curvature);
  WriteExtended(start.ForcingLimit, inputs.forcing);
  for (int i = 0; i < kControlPoints; ++i) start.Y[i] = inputs.curve[i];
  TaskRecord record;
  TarveskFillStartRecord(&record, &start);
  return record;
}

std::optional<long double> InputValue(const TaskInputs& inputs, Input id) {
  switch (id) {
    case Input::Method: return inputs.method;
    case Input::Curvature: return inputs.curvature;
    case Input::Forcing: return inputs.forcing;
    case Input::History: return inputs.history;
    case Input::InnerSteps: return inputs.innerSteps;
    // Listed by name rather than under a default, so that a compiler can warn when a new Input has
    // no case.
    case Input::Curve:
    case Input::MaxCalls: return std::nullopt;
  }
  return std::nullopt;
}

bool SetInputValue(TaskInputs& inputs, Input id, long double value) {
  switch (id) {
    // The cast drops any fraction, so a whole input must be checked before it gets here.
    case Input::Method: inputs.method = static_cast<std::int32_t>(value); return true;
    case Input::Curvature: inputs.curvature = value; return true;
    case Input::Forcing: inputs.forcing = value; return true;
    case Input::History: inputs.history = static_cast<std::int32_t>(value); return true;
    case Input::InnerSteps: inputs.innerSteps = static_cast<std::int32_t>(value); return true;
    case Input::Curve:
    case Input::MaxCalls: return false;
  }
  return false;
}

std::string InputsProblem(const TaskInputs& inputs, int maxCalls) {
  for (const TaskInput& input : TaskInputTable()) {
    std::optional<long double> value = InputValue(inputs, input.id);
    // The call limit has no field in TaskInputs, so InputValue gives nothing for it and the
    // argument steps in.
    if (input.id == Input::MaxCalls) value = maxCalls;
    if (!value) continue;
    const std::string problem = tarvesk::ParameterProblem(*input.row, *value);
    // Only the printed value is narrowed to double; the check above saw the full long double.
    if (!problem.empty()) return fmt::format("{}: {} is {}", input.key, static_cast<double>(*value), problem);
  }
  return std::string();
}

TaskInputs InputsAsUsed(const TaskInputs& requested) {
  TaskInputs used = requested;
  for (const tarvesk::ParameterRow& row : tarvesk::kTaskParameters) {
    if (const auto value = InputValue(requested, row.id)) {
      // Both the method and the value come from requested, never from used, so the result does not
      // depend on the order of the rows.
      SetInputValue(used, row.id, tarvesk::UsedValue(row, requested.method, *value));
    }
  }
  return used;
}

bool IsSetting(const TaskInput& input) { return input.id != Input::Method && input.kind != InputKind::Curve; }

namespace {

// Whole inputs become JSON integers, so a history of 5 is written as 5 and not 5.0.
nlohmann::ordered_json SettingValue(const TaskInput& input, long double value) {
  if (input.kind == InputKind::Whole) return static_cast<long long>(value);
  return static_cast<double>(value);
}

}  // namespace

nlohmann::ordered_json SettingsAsUsedJson(const TaskInputs& asked, int maxCalls) {
  const TaskInputs used = InputsAsUsed(asked);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  nlohmann::ordered_json requested = nlohmann::ordered_json::object();
  for (const TaskInput& input : TaskInputTable()) {
    if (!IsSetting(input)) continue;
    if (input.id == Input::MaxCalls) {
      j[input.key] = maxCalls;
      continue;
    }
    const auto value = InputValue(used, input.id);
    if (!value) continue;
    j[input.key] = SettingValue(input, *value);
    // Safe to dereference: whether InputValue is empty depends on the id alone, and the same id
    // has just given a value.
    const long double given = *InputValue(asked, input.id);
    if (given != *value) requested[input.key] = SettingValue(input, given);
  }
  // The member is left out when every setting was used as requested.
  if (!requested.empty()) j[result_key::kRequested] = requested;
  return j;
}

namespace {

std::string ValueText(const TaskInput& input, long double value) {
  if (input.kind == InputKind::Whole) return fmt::format("{}", static_cast<long long>(value));
  // Narrowing first gives the short form: a long double 0.9 prints as 0.9 rather than with the
  // extra digits of its own precision.
  return fmt::format("{}", static_cast<double>(value));
}

}  // namespace

std::string SettingsText(const TaskInputs& asked, const std::vector<int>& methods) {
  std::string text;
  for (const TaskInput& input : TaskInputTable()) {
    const auto given = InputValue(asked, input.id);
    // The call limit drops out here too, having no value in TaskInputs, so the text covers only
    // what goes into the record.
    if (!IsSetting(input) || !given) continue;
    std::string item = fmt::format("{} {}", input.key, ValueText(input, *given));
    if (methods.empty()) {
      const long double used = tarvesk::UsedValue(*input.row, asked.method, *given);
      if (used != *given) item = fmt::format("{} {} ({} requested)", input.key, ValueText(input, used), ValueText(input, *given));
    }
    // Does nothing for an empty list, so exactly one of the two notes can apply. Here the
    // requested value stays in front and each method that uses another one adds its own bracket.
    for (int m : methods) {
      const long double used = tarvesk::UsedValue(*input.row, m, *given);
      if (used != *given) item += fmt::format(" (method {}: {})", m, ValueText(input, used));
    }
    text += (text.empty() ? "" : ", ") + item;
  }
  return text;
}

bool ReadMessage(const TaskRecord& record, std::string& text) {
  text.clear();
  if (record.Message == 0) return false;
  // The field holds the address of the first character, and the text's length is a 32-bit integer
  // in the four bytes before it.
  const char* first = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(record.Message));
  std::int32_t length = 0;
  std::memcpy(&length, first - 4, sizeof length);
  // Checked before the copy, since a wrong length would read far past the text. A length of 65536
  // still passes, 65537 does not.
  if (length < 0 || length > kMaxMessageLength) {
    text = "(unreadable message)";
    // Still true: there is a message, although its text is replaced.
    return true;
  }
  text.assign(first, static_cast<std::size_t>(length));
  return true;
}

CallReport ReadReport(const TaskRecord& record, int call) {
  CallReport r;
  r.call = call;
  r.iterationCount = record.IterationCount;
  r.functional = ReadExtended(record.Functional);
  r.errorNorm = ReadExtended(record.ErrorNorm);
  r.stopFlag = record.StopFlag;
  r.iterateComplete = record.IterateComplete;
  r.pointCount = record.PointCount;
  // The record's entries count from 1 and the report's from 0, so control point 1 lands in
  // points[0].
  for (int i = 1; i <= kControlPoints; ++i) r.points[i - 1] = record.Points[i];
  r.hasMessage = ReadMessage(record, r.message);
  return r;
}

// nfev and njev: the task's flow solves (besides the one of the
// observations) and adjoint sweeps up to the end of the call; x and y: the
// record's control points, in host units.
std::string CallCsvHeader() {
  // Nine fixed columns, an x and a y for each of the seven control points and the message make 24;
  // whatever writes the rows must keep this order.
  std::string h = fmt::format(
      "call,iteration_count,nfev,njev,functional [{}],error_norm [{}],stop_flag,iterate_complete,point_count",
      kFunctionalUnit, kErrorNormUnit);
  for (int i = 1; i <= kControlPoints; ++i) h += fmt::format(",x{0} [host units],y{0} [host units]", i);
  return h + ",message";
}

}  // namespace tarvesk::host
