// Test support for the unit tests: a task state of the test's own, set up
// from a reference curve as the first call of a task would set it up.
#pragma once

#include <array>
#include <memory>

#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskRecordIO.h"
#include "Units2/interface/TaskState.h"
#include "tarvesk/TaskRecord.h"

namespace tarvesk::testing {

// A non-uniform reference curve in host units (roughness 0.0262 .. 0.034):
// subcritical flow, every depth positive.
inline constexpr std::array<double, 7> kVariedCurve = {100, 150, 170, 120, 60, 90, 140};

struct TaskInputs {
  std::int32_t method = 0;
  std::array<double, 7> curve = kVariedCurve;
  Real curvature = 0.9L;
  Real forcing = 0.5L;
  std::int32_t history = 5;
  std::int32_t innerSteps = 10;
};

inline TaskRecord MakeRecord(const TaskInputs& in) {
  TarveskStartInputs start;
  TarveskDefaultStartInputs(&start);
  start.MethodCode = in.method;
  start.InnerStepLimit = in.innerSteps;
  start.HistoryDepth = in.history;
  WriteExtended(start.CurvatureConstant, in.curvature);
  WriteExtended(start.ForcingLimit, in.forcing);
  for (int i = 0; i < 7; ++i) start.Y[i] = in.curve[i];
  TaskRecord record;
  TarveskFillStartRecord(&record, &start);
  return record;
}

// A fresh task state after the first-call set-up and the iteration-0 set-up:
// observations made from the reference, the roughness at the initial guess
// with its functional and gradient, IterationCount 1.
struct PreparedTask {
  std::unique_ptr<TaskState> task = std::make_unique<TaskState>();
  TaskRecord record{};
};

inline PreparedTask PrepareTask(const TaskInputs& in = TaskInputs{}) {
  PreparedTask p;
  p.record = MakeRecord(in);
  FirstCallSetUp(*p.task, p.record);
  IterationZeroSetUp(*p.task, p.record);
  return p;
}

}  // namespace tarvesk::testing
