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
#include <optional>

#include "Record.h"

namespace tarvesk::host {

using NodeRoughness = std::array<double, kNodes>;

NodeRoughness ReportedNodeRoughness(const std::array<ControlPoint, kControlPoints>& points);

// Where a result's final_roughness comes from (its final_roughness_source):
// the task's own nodes, read from the library (TaskEndPoint), at which J is
// the record's J; or, for a library without that export, the nodes rebuilt
// from the reported curve as above, which are not where the task ended.
inline constexpr const char* kRoughnessFromTask = "the task's nodes";
inline constexpr const char* kRoughnessInterpolated = "interpolated from the reported curve";

struct FinalNodes {
  NodeRoughness roughness{};
  const char* source = kRoughnessInterpolated;
};

// The task's nodes where the library gave them, else the reported curve's.
FinalNodes FinalNodeRoughness(const std::optional<std::array<long double, kNodes>>& taskNodes,
                              const std::array<ControlPoint, kControlPoints>& points);

}  // namespace tarvesk::host
