// The library's boundary: the three exports and the one task behind them,
// and on Linux the counts of that task (tarvesk/TaskCounts.h), where it
// stands (tarvesk/TaskEndPoint.h) and the library's version.
//
// The task state is a static object: zero when the library is loaded, kept
// between calls, and destroyed when the library is unloaded, which releases
// the message strings and the two history arrays. The memory of the message
// strings, which must lie below 4 GiB, is taken at load.

#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskState.h"
#include "platform/FloatingPointEnvironment.h"
#include "tarvesk/TaskCounts.h"
#include "tarvesk/TaskEndPoint.h"
#include "tarvesk/TaskRecord.h"

namespace {

tarvesk::TaskState g_task;
// The task's message strings are taken as the library is loaded: a host
// that uses the low addresses up later still sees every failure's own text.
const bool g_textsReserved = g_task.Message.Reserve();

void RunHostCall(TaskRecord* record) {
  if (record != nullptr) tarvesk::RunHostCall(g_task, *record);
}

}  // namespace

extern "C" {

TARVESK_EXPORT void TARVESK_CALL StartFirst(TaskRecord* record) { RunHostCall(record); }

TARVESK_EXPORT void TARVESK_CALL StartNext(TaskRecord* record) { RunHostCall(record); }

TARVESK_EXPORT void TARVESK_CALL ExitTask(void) {
  tarvesk::platform::TaskFloatingPointEnvironment environment;
  tarvesk::ExitCurrentTask(g_task);
}

#if !defined(_WIN32)
TARVESK_EXPORT int TaskCounts(TarveskTaskCounts* counts, size_t size) {
  if (counts == nullptr || size != sizeof(TarveskTaskCounts)) return -1;
  counts->FlowSolves = g_task.Evaluations.flowSolves;
  counts->AdjointSweeps = g_task.Evaluations.adjointSweeps;
  counts->FlowSolvesAtWrite = g_task.EvaluationsAtWrite.flowSolves;
  counts->AdjointSweepsAtWrite = g_task.EvaluationsAtWrite.adjointSweeps;
  return 0;
}

TARVESK_EXPORT int TaskEndPoint(TarveskTaskEndPoint* point, size_t size) {
  if (point == nullptr || size != sizeof(TarveskTaskEndPoint)) return -1;
  const tarvesk::ReportedPoint& reported = g_task.ReportedAtWrite;
  if (!reported.written) return 1;
  for (int j = 0; j < tarvesk::kNodeCount; ++j) point->Roughness[j] = reported.roughness[j];
  point->Functional = reported.functional;
  point->ErrorNorm = reported.errorNorm;
  return 0;
}
#endif

#if !defined(_WIN32)
// The version this library was built as: the header's, which the host
// compares with the TARVESK_VERSION_STRING it was compiled with.
TARVESK_EXPORT const char* TarveskVersion(void) { return TARVESK_VERSION_STRING; }
#endif

}  // extern "C"
