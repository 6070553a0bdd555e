// Reading the inputs of a task record and writing the results back into it.
#pragma once

#include <array>

#include "Units2/interface/ControlCurve.h"
#include "Units2/interface/TaskState.h"
#include "tarvesk/TaskRecord.h"

namespace tarvesk {

// The inputs of a record, as the first call of a task copies them.
struct RecordInputs {
  std::int32_t MethodCode;
  std::int32_t InnerStepLimit;
  Real CurvatureConstant;
  Real ForcingLimit;
  std::int32_t HistoryDepth;
  std::array<Real64, kControlPointCount> HostY;  // Y of entries 1..7
};

RecordInputs ReadRecordInputs(const TaskRecord& record);
std::int32_t ReadIterationCount(const TaskRecord& record);

// Writes the iteration count, error norm, functional, IterateComplete, the
// point count 7, entries 1..7 of the curve, a new reference to the message
// (releasing the one the field held) and the stop flag; no other byte.
void WriteTaskRecord(TaskState& task, TaskRecord& record);
// Only the message field: a new reference to the task's message, releasing
// the one the field held.
void WriteMessageField(TaskState& task, TaskRecord& record);

// The 10 bytes of an extended field, and back.
Real ReadExtended(const std::uint8_t (&field)[TARVESK_EXTENDED_SIZE]);
void WriteExtended(std::uint8_t (&field)[TARVESK_EXTENDED_SIZE], Real value);

}  // namespace tarvesk
