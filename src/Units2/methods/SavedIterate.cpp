/*
 * Whole-record copies between current and base; with one slot, a second save overwrites the first.
 */
#include "Units2/methods/SavedIterate.h"

namespace tarvesk {

void SaveIterate(TaskState& task) { task.base = task.current; }

void RestoreIterate(TaskState& task) { task.current = task.base; }

void RestoreIfNotFinite(TaskState& task) {
  if (task.NonFiniteStop) RestoreIterate(task);
}

}  // namespace tarvesk
