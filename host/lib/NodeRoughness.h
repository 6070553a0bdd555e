// The roughness at the 13 nodes behind a reported curve, which a host can
// always feed back: every value lies in the roughness range.
//
// The record reports the even nodes 2..10 as points 2..6 and extrapolates
// its two end points from nodes 1 and 2 (11 and 10), so an end may lie far
// outside the range while the nodes behind it do not. Nodes 1 and 11 are
// recovered by undoing that extrapolation, nodes 0 and 12 are their copies
// (as the projection makes them), and the odd interior nodes 3, 5, 7 and 9,
// which the record does not carry, are taken halfway between their
// neighbours. Each value is then kept inside [kRoughnessLowest,
// kRoughnessHighest] against the rounding of the host scale.
#pragma once

#include <array>

#include "Record.h"

namespace tarvesk::host {

using NodeRoughness = std::array<double, kNodes>;

NodeRoughness ReportedNodeRoughness(const std::array<ControlPoint, kControlPoints>& points);

}  // namespace tarvesk::host
