// The task record as the host fills it and reads it back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TaskInputs.h"
#include "Units2/interface/ControlCurve.h"
#include "tarvesk/TaskRecord.h"

namespace tarvesk::host {

constexpr int kControlPoints = 7;
using HostCurve = std::array<double, kControlPoints>;

// Host scale of the roughness: n = kRoughnessScale * y + kRoughnessOffset.
constexpr long double kRoughnessScale = kHostScale;  // the unit's own, ControlCurve.h
constexpr long double kRoughnessOffset = kHostOffset;
inline long double HostToRoughness(long double y) { return kRoughnessScale * y + kRoughnessOffset; }
inline long double RoughnessToHost(long double n) { return (n - kRoughnessOffset) / kRoughnessScale; }

// Reach geometry: node j at j * kNodeSpacingKm, control point i (1..7) at node 2(i - 1).
constexpr int kNodes = 13;
constexpr double kNodeSpacingKm = 1.66666667;
inline double NodeKm(int node) { return node * kNodeSpacingKm; }
inline double ControlPointKm(int point) { return NodeKm(2 * (point - 1)); }

// Everything the host writes into a record to start a task; the defaults
// are the table's (TaskInputs.h), the curve is left to the caller.
struct TaskInputs {
  std::int32_t method = static_cast<std::int32_t>(DefaultWhole(Input::Method));
  HostCurve curve{};
  long double curvature = DefaultReal(Input::Curvature);
  long double forcing = DefaultReal(Input::Forcing);
  std::int32_t history = static_cast<std::int32_t>(DefaultWhole(Input::History));
  std::int32_t innerSteps = static_cast<std::int32_t>(DefaultWhole(Input::InnerSteps));
};

// A zeroed record holding the inputs and IterationCount 0.
TaskRecord MakeStartRecord(const TaskInputs& inputs);

// The record mapping of the numeric inputs: where each schema row's value
// lives in TaskInputs. Empty for the curve and for the host's own inputs.
std::optional<long double> InputValue(const TaskInputs& inputs, Input id);
// Sets a numeric input of TaskInputs (whole inputs take the value as given,
// already checked); false for an input without a field there.
bool SetInputValue(TaskInputs& inputs, Input id, long double value);

// Every input checked against its row of the schema at once (the checks of
// each surface's text make the same decision value by value): the first
// input outside its row, "history: 0 is outside", or empty when all pass.
std::string InputsProblem(const TaskInputs& inputs, int maxCalls);

// The inputs as the unit uses them, by each row's rule (UsedValue in
// TaskParameters.h): method 6 searches with its own curvature constant,
// an inner step limit outside 2..1001 stands for the unit's own bound (as
// a limit one above it), a history depth below 1 acts as 1.
TaskInputs InputsAsUsed(const TaskInputs& requested);

// Whether a result lists the input among its settings: every input but the
// method and the curve, which a result reports in places of their own.
bool IsSetting(const TaskInput& input);
// A result's settings: each setting as the unit used it, by its one name,
// and "requested" with the host's values of those that differ.
nlohmann::ordered_json SettingsAsUsedJson(const TaskInputs& requested, int maxCalls);
// The settings of the record's inputs as a line of text, "curvature 0.9,
// forcing 0.5, history 5, inner_steps 10". Without methods, for a run of
// the inputs' own method: "curvature 0.1 (0.9 requested)". With methods,
// for a comparison: "curvature 0.9 (method 6: 0.1)".
std::string SettingsText(const TaskInputs& requested, const std::vector<int>& methods = {});

// Every field the library writes back, as read after one call.
struct CallReport {
  int call = 0;  // 1 for the call that started the task
  std::int32_t iterationCount = 0;
  long double functional = 0;
  long double errorNorm = 0;
  std::uint8_t stopFlag = 0;
  std::uint8_t iterateComplete = 0;
  std::int32_t pointCount = 0;
  std::array<ControlPoint, kControlPoints> points{};  // entries 1..7
  bool hasMessage = false;
  std::string message;
  // Flow solves and adjoint sweeps of the task up to the end of this call,
  // when counted (TaskRun.h).
  std::optional<long long> nfev, njev;
};

CallReport ReadReport(const TaskRecord& record, int call);

// The header of a CSV of calls, one row a CallReport, as run --csv and
// the browser host's calls.csv write it: each quantity with its unit.
std::string CallCsvHeader();

long double ReadExtended(const std::uint8_t (&field)[TARVESK_EXTENDED_SIZE]);
void WriteExtended(std::uint8_t (&field)[TARVESK_EXTENDED_SIZE], long double value);

// The text the message field refers to; false when the field is 0. The
// text lives in the library and must be read while it stays loaded.
bool ReadMessage(const TaskRecord& record, std::string& text);

}  // namespace tarvesk::host
