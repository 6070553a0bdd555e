/*
 * Converts between the host's types and the raw task record. MakeStartRecord packs the inputs for
 * the first call, and ReadReport unpacks the record after a call into a CallReport that holds its
 * own copy of the message.
 */
#include "Record.h"

#include <cstring>

namespace tarvesk::host {

namespace {
// Longest message text the host accepts from the field; anything longer is
// taken for a damaged length word.
constexpr std::int32_t kMaxMessageLength = 1 << 16;
}  // namespace

long double ReadExtended(const std::uint8_t (&field)[TARVESK_EXTENDED_SIZE]) {
  // Starting from zero gives a defined value to any bytes of the long double that the field does
  // not cover.
  long double value = 0;
  std::memcpy(&value, field, TARVESK_EXTENDED_SIZE);
  return value;
}

void WriteExtended(std::uint8_t (&field)[TARVESK_EXTENDED_SIZE], long double value) {
  std::memcpy(field, &value, TARVESK_EXTENDED_SIZE);
}

TaskRecord MakeStartRecord(const TaskInputs& inputs) {
  TarveskStartInputs start;
  // Defaults go in first, so start inputs not assigned below keep them.
  TarveskDefaultStartInputs(&start);
  start.MethodCode = inputs.method;
  start.InnerStepLimit = inputs.inner;
  start.HistoryDepth = inputs.history;
  WriteExtended(start.CurvatureConstant, inputs.curvature);
  WriteExtended(start.ForcingLimit, inputs.forcing);
  for (int i = 0; i < kControlPoints; ++i) start.Y[i] = inputs.curve[i];
  TaskRecord record;
  TarveskFillStartRecord(&record, &start);
  return record;
}

bool ReadMessage(const TaskRecord& record, std::string& text) {
  text.clear();
  // Message holds an address as an integer, 0 for none. The text's length is in the four bytes
  // before it, so no terminator is needed, but the library that owns the text must still be
  // loaded.
  if (record.Message == 0) return false;
  const char* first = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(record.Message));
  std::int32_t length = 0;
  std::memcpy(&length, first - 4, sizeof length);
  if (length < 0 || length > kMaxMessageLength) {
    // Still returns true: the caller must learn that there was a message even when its length, say
    // 70000, is over the limit of 65536.
    text = "(unreadable message)";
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
  for (int i = 1; i <= kControlPoints; ++i) r.points[i - 1] = record.Points[i];
  r.hasMessage = ReadMessage(record, r.message);
  return r;
}

}  // namespace tarvesk::host
