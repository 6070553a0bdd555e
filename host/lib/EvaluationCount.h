// Flow solves and adjoint sweeps made by the unit linked into this program,
// read from the counts that the unit keeps in its task state
// (TaskState::Evaluations): SolveFlow adds a solve, AdjointGradient a sweep
// when it sweeps (not when the stop flag is already set). A task run
// in-process on the unit, beside the loaded library, therefore counts
// exactly the evaluations that the library makes in the same task,
// line-search trials and the inner evaluations of methods 3 and 6 included.
#pragma once

#include "Units2/interface/TaskRecordIO.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk::host {

// Flow solves a task makes before its minimisation: the one of the
// reference roughness that makes the observations. The host reports nfev
// without it, as scipy counts the evaluations of a minimisation.
inline constexpr long long kObservationSolves = 1;

// The counts that a call of StartTask with this record starts from: those
// of the task, or none when the record starts a new task (its first call
// resets the task state, the counts with it, before it evaluates anything).
inline EvaluationCounts CountsBeforeCall(const TaskState& task, const TaskRecord& record) {
  return ReadIterationCount(record) == 0 ? EvaluationCounts{} : task.Evaluations;
}

inline EvaluationCounts operator-(const EvaluationCounts& a, const EvaluationCounts& b) {
  return {a.flowSolves - b.flowSolves, a.adjointSweeps - b.adjointSweeps};
}

}  // namespace tarvesk::host
