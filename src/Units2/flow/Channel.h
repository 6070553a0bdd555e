// The reach a flow solve runs on: its sizes, its constants and the kind of
// condition at each end. The solver templates read the reach through these
// members alone, so one solver serves the system's channel (every member a
// constant of ChannelConstants.h, the arrays of fixed size) and a reach
// whose sizes and constants are known only at run time.
#pragma once

#include <array>

#include "Units2/NumberTypes.h"
#include "Units2/flow/ChannelConstants.h"

namespace tarvesk {

// dx^2 = PowerAbs(dx, 2), a power of a constant: formed once.
Real SpacingSquared();

// What is prescribed at an end node beside the one characteristic that
// arrives from inside the reach: the discharge, the depth, or the depth
// and discharge of uniform flow (Manning's formula with the bed slope and
// the end node's roughness).
enum class EndCondition { kDischarge, kStage, kNormalDepth };

// The system's channel: 13 nodes, 22 levels, the constants of
// ChannelConstants.h, the discharge prescribed at both ends.
struct SystemChannel {
  template <typename X>
  using NodeArray = std::array<X, kNodeCount>;
  template <typename X>
  static void Size(NodeArray<X>&) {}

  static constexpr int NodeCount() { return kNodeCount; }
  static constexpr int LastNode() { return kLastNode; }
  static constexpr int LevelCount() { return kLevelCount; }
  static constexpr Real Spacing() { return channel::kSpacing; }
  static Real SquaredSpacing() { return SpacingSquared(); }
  static Real NodePosition(int j) { return channel::NodePosition(j); }
  static constexpr Real Width() { return channel::kWidth; }
  static constexpr Real Gravity() { return channel::kGravity; }
  static constexpr Real GravityTimesWidth() { return channel::kGravityTimesWidth; }
  static constexpr Real BedSlope() { return channel::kBedSlope; }
  static constexpr EndCondition Upstream() { return EndCondition::kDischarge; }
  static constexpr EndCondition Downstream() { return EndCondition::kDischarge; }
};

}  // namespace tarvesk
