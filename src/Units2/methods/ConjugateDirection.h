// Polak-Ribiere conjugate direction of methods 1 and 5, in the trapezoid
// inner product, restarted at the first iteration and every 20th.
#pragma once

#include "interface/TaskState.h"

namespace tarvesk {

// d_i = beta d_i + g_i on nodes 1..11 with
// beta = <g, g - g_prev>_T / <g_prev, g_prev>_T.
void ConjugateDirectionUpdate(TaskState& task, NodeVector& d);

}  // namespace tarvesk
