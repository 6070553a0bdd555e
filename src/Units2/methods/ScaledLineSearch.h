// Line search of method 2: the strong Wolfe search with slopes formed from
// the gradient scaled by the node spacing and summed without weights over
// nodes 1..11, the inner product in which the quasi-Newton update works.
#pragma once

#include "interface/TaskState.h"

namespace tarvesk {

// x and g are the driver's Roughness and Gradient; alpha0 the initial step.
void ScaledLineSearch(TaskState& task, NodeVector d, NodeVector& x, NodeVector& g, Real alpha0);

}  // namespace tarvesk
