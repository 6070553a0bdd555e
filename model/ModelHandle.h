// The model behind a TarveskModel handle, and the helpers every call of the
// model C API shares: argument reading, the failure of a solve, and the
// guard of every call (ApiGuard.h).
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "Units2/flow/FlowSolver.h"
#include "Units2/interface/TaskState.h"
#include "ApiGuard.h"
#include "design/DesignedProblem.h"
#include "tarvesk/Model.h"

struct TarveskModel {
  tarvesk::TaskState task;
  // The task's counts when the model's counts were last reset: the model
  // counts the solves and sweeps made since.
  tarvesk::EvaluationCounts countedFrom;
  std::string message;  // reason of the last failed call
  // The observation design and its observed depths (the system's design
  // until another is set).
  std::unique_ptr<tarvesk::design::DesignedProblem> problem;
  // The system's design, whatever design is set: its functional is the
  // task's, for the exact gradient of that functional.
  std::unique_ptr<tarvesk::design::DesignedProblem> system;
};

namespace tarvesk::model {

inline void CopyText(const std::string& text, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Reads a roughness vector of exactly 13 finite values.
inline bool ReadRoughness(const long double* n, std::size_t count, NodeVector& out) {
  if (n == nullptr || count != static_cast<std::size_t>(kNodeCount)) return false;
  for (int j = 0; j < kNodeCount; ++j) {
    if (!std::isfinite(n[j])) return false;
    out[j] = n[j];
  }
  return true;
}

// The stop flag of a failed solve becomes the model's message; the task is
// left clean for the next evaluation.
inline bool TakeFailure(TarveskModel& model) {
  TaskState& task = model.task;
  if (task.StopFlag == 0) return false;
  model.message = task.Message.Empty() ? std::string("the flow solve failed") : task.Message.Text();
  task.Message.Set("");
  task.StopFlag = 0;
  return true;
}

// One flow solve on a clean stop flag. False when the flow failed.
inline bool Solve(TarveskModel& model, const NodeVector& n, Real& functional) {
  model.task.StopFlag = 0;
  functional = SolveFlow(model.task, n);
  return !TakeFailure(model);
}

// The call's body on the model, under the guard of every C API call.
template <typename Body>
int Guarded(TarveskModel* model, Body body) {
  if (model == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  return GuardedCall(model->message, [&] { return body(*model); });
}

}  // namespace tarvesk::model
