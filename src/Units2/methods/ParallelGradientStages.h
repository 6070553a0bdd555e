// The stages of the parallel-gradient search, each a routine of its own so
// that it can be checked on its own. Only the search itself runs them.
#pragma once

#include "Units2/interface/TaskState.h"

namespace tarvesk {

// W = sigma v / nu - g0 / |g0| with sigma the sign of <g0, v>_T; true (and
// InnerSearchDone) when |W|_T is below sqrt(2) * 0.01 * 0.0001.
bool ParallelMeasure(TaskState& task, const NodeVector& v, NodeVector& W, Real& m, Real nu);
// D = beta D - A; x = B + sigma S D, projected; len = |x - B|_T. True (and
// InnerSearchDone) when the projection absorbed the whole move.
bool ParallelStep(TaskState& task, NodeVector A, NodeVector B, NodeVector& x, Real S, Real& len);
// The probe: the better of a move along g0 and a move along its signs.
void ParallelProbe(TaskState& task);
// One inner step: the measure at the point reached, then the first inner
// step (which calibrates S) or a later one (with its backtracking).
void InnerStep(TaskState& task);

}  // namespace tarvesk
