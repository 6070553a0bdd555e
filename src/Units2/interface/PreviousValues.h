// The task's current/previous pairs, and the one place where a previous
// value takes over its current one. Each routine that replaces a current
// value calls the matching Keep... first and then stores the new value.
//
//   pair (current / Previous...)         kept by
//   Functional, Gradient, GradientNorm   a line search's commit (ApplySearch), the
//                                        driver's re-evaluation (RunTask)
//   ErrorNorm                            the driver, once per iteration
//   Roughness                            method 2 before its search; method 6 before
//                                        each inner move
//   ScaledGradient                       method 2's line search, at its commit
//   ParallelResidual and its norm        method 6, at the start of each inner step
//
// The iteration-0 set-up starts the first pairs (PreviousFunctional =
// Functional, PreviousGradient = Gradient, PreviousRoughness = 0.035)
// without keeping anything.
#pragma once

#include "Units2/interface/TaskState.h"

namespace tarvesk {

// Nodes first..last of a NodeVector.
struct NodeRange {
  int first, last;
};
inline constexpr NodeRange kEveryNode{0, kLastNode};
inline constexpr NodeRange kInteriorNodes{1, kLastNode - 1};

// PreviousFunctional = Functional and PreviousGradient = Gradient on the
// given nodes; with gradientNorm also PreviousGradientNorm = GradientNorm.
inline void KeepPreviousEvaluation(TaskState& task, NodeRange nodes, bool gradientNorm) {
  task.PreviousFunctional = task.Functional;
  if (gradientNorm) task.PreviousGradientNorm = task.GradientNorm;
  for (int i = nodes.first; i <= nodes.last; ++i) task.PreviousGradient[i] = task.Gradient[i];
}

inline void KeepPreviousErrorNorm(TaskState& task) { task.PreviousErrorNorm = task.ErrorNorm; }

inline void KeepPreviousRoughness(TaskState& task) { task.PreviousRoughness = task.Roughness; }

inline void KeepPreviousScaledGradient(TaskState& task) { task.PreviousScaledGradient = task.ScaledGradient; }

inline void KeepPreviousParallelResidual(ParallelState& s) {
  s.PreviousParallelResidual = s.ParallelResidual;
  s.PreviousParallelResidualNorm = s.ParallelResidualNorm;
}

}  // namespace tarvesk
