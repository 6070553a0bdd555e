#include "Units2/methods/SavedIterate.h"

namespace tarvesk {

void SaveIterate(TaskState& task) {
  BaseIterate& b = task.base;
  b.BaseRoughness = task.Roughness;
  b.BaseGradient = task.Gradient;
  b.BaseGradientNorm = task.GradientNorm;
  b.BaseFunctional = task.Functional;
}

void RestoreIterate(TaskState& task) {
  const BaseIterate& b = task.base;
  task.Gradient = b.BaseGradient;
  task.Roughness = b.BaseRoughness;
  task.GradientNorm = b.BaseGradientNorm;
  task.Functional = b.BaseFunctional;
}

void RestoreIfNotFinite(TaskState& task) {
  if (task.NonFiniteStop) RestoreIterate(task);
}

}  // namespace tarvesk
