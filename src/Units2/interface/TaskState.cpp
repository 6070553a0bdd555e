#include "interface/TaskState.h"

namespace tarvesk {

void FailTask(TaskState& task, const char* text) {
  task.Message.Set(text);
  task.StopFlag = 1;
}

}  // namespace tarvesk
