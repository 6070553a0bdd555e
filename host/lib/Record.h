// The task record as the host fills it and reads it back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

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
  std::int32_t inner = static_cast<std::int32_t>(DefaultWhole(Input::Inner));
};

// A zeroed record holding the inputs and IterationCount 0.
TaskRecord MakeStartRecord(const TaskInputs& inputs);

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

long double ReadExtended(const std::uint8_t (&field)[TARVESK_EXTENDED_SIZE]);
void WriteExtended(std::uint8_t (&field)[TARVESK_EXTENDED_SIZE], long double value);

// The text the message field refers to; false when the field is 0. The
// text lives in the library and must be read while it stays loaded.
bool ReadMessage(const TaskRecord& record, std::string& text);

}  // namespace tarvesk::host
