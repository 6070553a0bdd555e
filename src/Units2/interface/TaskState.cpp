/*
 * Stops a task with a message; the non-finite variant also records that cause separately.
 */
#include "Units2/interface/TaskState.h"

namespace tarvesk {

void FailTask(TaskState& task, const char* text) {
  task.Message.Set(text);
  task.StopFlag = 1;
}

void FailNotFinite(TaskState& task, const std::string& text) {
  FailTask(task, text.c_str());
  task.NonFiniteStop = 1;
}

}  // namespace tarvesk
