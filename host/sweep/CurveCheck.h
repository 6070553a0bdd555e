// Whether a reference curve gives a task whose flow makes sense: the unit's
// own interpolation, steady profile and flow solver, run on the reference
// and on the initial guess.
#pragma once

#include "Record.h"

namespace tarvesk::host::sweep {

// Largest Froude number a usable curve may reach at any node and level. The
// steady profile is integrated with intermediate depths between the nodes
// that no check sees; the margin keeps those clear of critical flow too.
constexpr double kMaxFroude = 0.8;

// True when the interpolated roughness is positive at every node and both
// solves of the task's set-up (the reference and the uniform guess 0.035)
// keep every depth positive and the flow subcritical, with a Froude number
// below kMaxFroude, at every node and level.
bool CurveIsUsable(const HostCurve& curve);

}  // namespace tarvesk::host::sweep
