// The channel: a prismatic rectangular reach 20 km long and 30 m wide,
// 13 nodes, 107 m3/s. Each constant is the extended real nearest to its
// decimal; the formulas use them as literals, not as settings.
#pragma once

#include "Units2/NumberTypes.h"

namespace tarvesk::channel {

constexpr Real kSpacing = kNodeSpacing;           // dx (m), not 20000/12
constexpr Real kReachLength = 20000.00004L;       // x of node 12 (m) = 12 * dx
constexpr Real kWidth = 30.0L;                    // B (m)
constexpr Real kGravity = 9.8156L;                // g (m/s2)
constexpr Real kGravityTimesWidth = 294.468L;     // g * B
constexpr Real kBedSlope = 0.00015L;              // S0
constexpr Real kDischarge = 107.0L;               // Q (m3/s) initially and at both ends
constexpr Real kUpstreamDepth = 4.5L;             // initial depth at node 0 (m)
constexpr Real kCourantSpacing = 1500.000003L;    // 0.9 * dx, numerator of the time step
constexpr Real kFourThirds = 4.0L / 3.0L;         // exponent of R in the friction term
constexpr Real kMinusTwoThirds = -2.0L / 3.0L;    // exponent of R in the steady slope
constexpr Real kMinusFourThirds = -4.0L / 3.0L;   // exponent of R in the roughness weight

// x of node j (m), as the solvers form it: j * dx.
inline Real NodePosition(int j) { return static_cast<Real>(j) * kSpacing; }

}  // namespace tarvesk::channel
