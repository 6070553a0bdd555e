// What a run that the library's stopping rule ended may still have got
// wrong, in words every host reports alike: the library converged, but
// farther from the reference than it started, or onto a curve whose ends
// (extrapolated from the two nearest nodes) leave the roughness range and
// therefore cannot be fed back as a reference.
#pragma once

#include <string>
#include <vector>

#include "Record.h"

namespace tarvesk::host {

inline constexpr const char* kEndedFartherWarning = "ended farther from the reference than it started";
inline constexpr const char* kCurveEndOutsideWarning =
    "an end value of the reported curve lies outside the roughness range";

// The warnings of a task whose first record holds the initial error norm
// and whose last record holds where it ended, in this order: ended farther
// (final error norm above the initial one), then one per end of the curve
// (point 1 at 0 km, point 7 at 20 km) whose roughness lies outside
// [kRoughnessLowest, kRoughnessHighest], naming the end and its value.
std::vector<std::string> RunWarnings(const CallReport& first, const CallReport& last);

// The warning of an end of the reported curve: kCurveEndOutsideWarning
// followed by the end and its roughness, e.g. ": point 1 (0 km) has
// n = -0.08749".
std::string CurveEndWarning(int point, long double roughness);

}  // namespace tarvesk::host
