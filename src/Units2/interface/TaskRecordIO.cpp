/*
 * Copies a task's inputs out of the host's record and its results back in. Extended reals cross as
 * raw bytes, the message as a 32-bit address whose references the task's message store counts.
 */
#include "Units2/interface/TaskRecordIO.h"

#include <cstring>

namespace tarvesk {

Real ReadExtended(const std::uint8_t (&field)[TARVESK_EXTENDED_SIZE]) {
  Real value = 0;  // clears the padding bytes of the in-memory format
  std::memcpy(&value, field, TARVESK_EXTENDED_SIZE);
  return value;
}

void WriteExtended(std::uint8_t (&field)[TARVESK_EXTENDED_SIZE], Real value) {
  // Copies only as many bytes as the field holds, so the in-memory padding stays out of the
  // record.
  std::memcpy(field, &value, TARVESK_EXTENDED_SIZE);
}

std::int32_t ReadIterationCount(const TaskRecord& record) { return record.IterationCount; }

RecordInputs ReadRecordInputs(const TaskRecord& record) {
  RecordInputs in{};
  in.MethodCode = record.MethodCode;
  in.InnerStepLimit = record.InnerStepLimit;
  in.CurvatureConstant = ReadExtended(record.CurvatureConstant);
  in.ForcingLimit = ReadExtended(record.ForcingLimit);
  in.HistoryDepth = record.HistoryDepth;
  // Record entries count from 1 and HostY from 0: Points[1].Y goes to HostY[0].
  for (int i = 1; i <= kControlPointCount; ++i) in.HostY[i - 1] = record.Points[i].Y;
  return in;
}

void WriteTaskRecord(TaskState& task, TaskRecord& record) {
  task.EvaluationsAtWrite = task.Evaluations;
  task.ReportedAtWrite = ReportedPoint{task.current.Roughness, task.current.Functional, task.ErrorNorm, true};
  record.IterationCount = task.IterationCount;
  WriteExtended(record.ErrorNorm, task.ErrorNorm);
  WriteExtended(record.Functional, task.current.Functional);
  record.IterateComplete = task.IterateComplete;
  record.PointCount = kControlPointCount;
  const auto points = RoughnessToHostCurve(task.current.Roughness);
  for (int i = 1; i <= kControlPointCount; ++i) {
    record.Points[i].X = points[i - 1].X;
    record.Points[i].Y = points[i - 1].Y;
  }
  WriteMessageField(task, record);
  record.StopFlag = task.StopFlag;
}

void WriteMessageField(TaskState& task, TaskRecord& record) {
  // Saved before the field is overwritten, as the release needs the old address. For an unchanged,
  // unpinned message the count rises by one and falls again, so repeated write-backs do not
  // inflate it.
  const std::uint32_t previous = record.Message;
  record.Message = task.Message.NewReference();
  task.Message.ReleaseReference(previous);
}

}  // namespace tarvesk
