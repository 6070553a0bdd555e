// Direction search of method 6: from the base point x0 with gradient g0 it
// looks for a point x whose gradient is parallel to g0 and returns the
// displacement x - x0, oriented downhill, or g0 itself when the displacement
// is nearly orthogonal to g0.
//
// Source: none published that we know of; the method is this system's own.
// It rests on a property of a quadratic with Hessian A and minimum x*: the
// points whose gradients are parallel to g0 lie on the line through x0 and
// x*, so their displacement from x0 is along the Newton direction A^-1 g0.
// The inner steps are a conjugate-gradient iteration on the residual W,
// with the Fletcher-Reeves coefficient <W, W> / <W_prev, W_prev>.
//
// Symbols and their names here:
//   x0, g0, |g0|         task.base: Roughness, Gradient, GradientNorm
//   x, g(x), |g(x)|      task.current: Roughness, Gradient, GradientNorm
//   W = sigma g/|g| - g0/|g0|, |W|_T   ParallelResidual, ParallelResidualNorm
//   sigma                GradientSign
//   T                    task.ProbeLength, the length of the probe moves
//   S                    InnerStepScale
//   x where a move began MoveStart
//   D, beta              task.Direction, InnerBeta
#pragma once

#include "Units2/interface/TaskState.h"

namespace tarvesk {

// Bounds on the loops of the search that the method itself leaves open.
// A host limit from 2 to kLargestInnerStepLimit bounds the inner search as
// given. Any other limit (below 2 means no limit; on an ordinary reach the
// search then needs tens of thousands of steps, each with a flow solve)
// ends the search after kMaxInnerSteps steps, as a host limit of
// kMaxInnerSteps + 1 ends it: with the probe and the line search a call then
// makes at most about 70 flow solves, some 20 ms on a quiet machine (about
// 0.3 ms a solve with its adjoint), so that it stays under 50 ms on a loaded
// one. The probe and the backtracking retries, when they reach their
// bounds, stop the task with a message.
constexpr int kMaxProbeEnlargements = 40;      // T grows by 10^40 at most
constexpr int kMaxBacktrackingRetries = 1000;  // S shrinks by 0.6^1000 at most
constexpr std::int32_t kLargestInnerStepLimit = 1001;
constexpr std::int32_t kMaxInnerSteps = 40;  // inner steps of a search without a usable limit

constexpr const char* kProbeStuck =
    "Error! The probe of the parallel-gradient search cannot move the roughness off its bounds.";
constexpr const char* kBacktrackingStuck =
    "Error! The parallel-gradient search cannot shorten its inner step.";

// Searches from the iterate (task.current) and writes the direction into d.
// The search moves task.current through the points it evaluates and
// restores it when it forms the direction; a probe that stops the task
// returns without restoring it.
void ParallelGradientDirection(TaskState& task, NodeVector& d);

}  // namespace tarvesk
