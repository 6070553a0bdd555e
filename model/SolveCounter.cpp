/*
 * Puts a counting step in front of three functions of the unit: each wrapper updates the counters
 * that the calling thread has open, if there are some, and passes its arguments unchanged to the
 * real definition. The labels spell out mangled names, parameter types included, so a change to
 * the signature or namespace of a wrapped function needs both of its labels changed too.
 */
#include "SolveCounter.h"

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/interface/TaskRecordIO.h"

namespace tarvesk {

// The unit's own definitions, reached under the linker's __real_ names.
Real RealSolveFlow(TaskState& task, const NodeVector& n) __asm__(
    "__real__ZN7tarvesk9SolveFlowERNS_9TaskStateERKSt5arrayIeLm13EE");
void RealAdjointGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm) __asm__(
    "__real__ZN7tarvesk15AdjointGradientERNS_9TaskStateERKSt5arrayIeLm13EERS3_Re");
void RealWriteTaskRecord(TaskState& task, TaskRecord& record) __asm__(
    "__real__ZN7tarvesk15WriteTaskRecordERNS_9TaskStateER10TaskRecord");

// What every call of SolveFlow, AdjointGradient and WriteTaskRecord reaches.
Real CountedSolveFlow(TaskState& task, const NodeVector& n) __asm__(
    "__wrap__ZN7tarvesk9SolveFlowERNS_9TaskStateERKSt5arrayIeLm13EE");
void CountedAdjointGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm) __asm__(
    "__wrap__ZN7tarvesk15AdjointGradientERNS_9TaskStateERKSt5arrayIeLm13EERS3_Re");
void CountedWriteTaskRecord(TaskState& task, TaskRecord& record) __asm__(
    "__wrap__ZN7tarvesk15WriteTaskRecordERNS_9TaskStateER10TaskRecord");

namespace {
// Borrowed from the open CountingScope, never owned here; null means that this thread is not
// counting.
thread_local model::SolveCounts* t_counts = nullptr;
}  // namespace

Real CountedSolveFlow(TaskState& task, const NodeVector& n) {
  // Counted before the solve runs, so a solve that fails is counted too.
  if (t_counts != nullptr) ++t_counts->flowSolves;
  return RealSolveFlow(task, n);
}

void CountedAdjointGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm) {
  // With the stop flag set the solver returns at once: no sweep is made.
  if (t_counts != nullptr && task.StopFlag == 0) ++t_counts->adjointSweeps;
  RealAdjointGradient(task, n, gradient, gradientNorm);
}

void CountedWriteTaskRecord(TaskState& task, TaskRecord& record) {
  // With 5 solves made before a write and 2 after it, flowSolves ends at 7 and flowSolvesAtWrite
  // stays at 5.
  if (t_counts != nullptr) {
    t_counts->flowSolvesAtWrite = t_counts->flowSolves;
    t_counts->adjointSweepsAtWrite = t_counts->adjointSweeps;
  }
  RealWriteTaskRecord(task, record);
}

namespace model {

CountingScope::CountingScope(SolveCounts& counts) { t_counts = &counts; }
// Sets null instead of an earlier pointer, so an inner scope would also end the counting of the
// outer one.
CountingScope::~CountingScope() { t_counts = nullptr; }

}  // namespace model
}  // namespace tarvesk
