// Limited-memory quasi-Newton direction of method 2: the two-loop recursion
// over the stored pairs of roughness steps s and scaled-gradient changes y,
// in the plain sum over nodes 1..11.
#pragma once

#include "interface/TaskState.h"

namespace tarvesk {

// Method 2 measures gradients scaled by the node spacing.
constexpr Real kGradientScale = kNodeSpacing;

constexpr const char* kCurvatureViolated = "Error! The curvature condition has been violated.";

// Shifts the history, stores the newest pair in row 1 and writes
// d ~ H gs on nodes 1..11. A used pair with y.s = 0 stops the task.
void QuasiNewtonUpdate(TaskState& task, NodeVector gs, NodeVector gsPrevious, NodeVector& d);

}  // namespace tarvesk
