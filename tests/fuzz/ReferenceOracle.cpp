// The reference's own failure, for the hostile host: the first-call set-up
// of a task on the curve and one flow solve of its reference roughness, in
// a task state of its own, with the unit linked in.
#include <cstdio>
#include <memory>
#include <string>

#include "HostileHost.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskState.h"
#include "platform/FloatingPointEnvironment.h"

namespace {

// One task state for every solve, its message memory taken at start-up, so
// that it still has it while the host has the low addresses used up.
tarvesk::TaskState& OracleTask() {
  static const std::unique_ptr<tarvesk::TaskState> task = [] {
    auto made = std::make_unique<tarvesk::TaskState>();
    made->Message.Reserve();
    return made;
  }();
  return *task;
}
tarvesk::TaskState& g_atStartUp = OracleTask();

}  // namespace

extern "C" int HostileReferenceFailureOfUnit(const double curve[7], char* text, size_t size) {
  tarvesk::platform::TaskFloatingPointEnvironment environment;  // the library's own settings
  TarveskStartInputs in;
  TarveskDefaultStartInputs(&in);
  for (int i = 0; i < 7; ++i) in.Y[i] = curve[i];
  TaskRecord record;
  TarveskFillStartRecord(&record, &in);
  tarvesk::TaskState& task = OracleTask();
  tarvesk::FirstCallSetUp(task, record);
  tarvesk::SolveFlow(task, task.current.Roughness);
  if (!task.StopFlag) return 0;
  std::snprintf(text, size, "%s", task.Message.Text().c_str());
  return 1;
}
