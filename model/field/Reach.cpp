#include "Reach.h"

#include <cmath>

#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/Hydraulics.h"

namespace tarvesk::field {

namespace {
constexpr Real kPi = 3.14159265358979323846264338327950288L;
}

Real Series::At(Real t) const {
  if (value.empty()) return 0;
  if (t <= time.front()) return value.front();
  if (t >= time.back()) return value.back();
  std::size_t i = 1;
  while (time[i] < t) ++i;
  const Real w = (t - time[i - 1]) / (time[i] - time[i - 1]);
  return value[i - 1] + w * (value[i] - value[i - 1]);
}

Real Flood::At(Real t) const {
  if (!(t >= start && t <= start + duration) || duration <= 0) return base;
  const Real s = std::sin(kPi * (t - start) / duration);
  return base + (peak - base) * s * s;
}

std::vector<Real> Reach::NodeRoughness(const std::vector<Real>& p) const {
  const int P = Parameters();
  std::vector<Real> n(nodes, 0);
  for (int j = 0; j < nodes; ++j) {
    Real value = 0;
    for (int i = 0; i < P; ++i) value += map[static_cast<std::size_t>(j) * P + i] * p[i];
    n[j] = value;
  }
  return n;
}

ReachChannel ChannelOf(const Reach& reach) {
  ReachChannel ch;
  ch.nodes = reach.nodes;
  ch.levels = reach.levels;
  ch.spacing = reach.spacing;
  // dx^2 as the system forms it, a power by exp and ln.
  ch.spacingSquared = generic::PowerAbs(reach.spacing, 2);
  ch.width = reach.width;
  ch.gravity = reach.gravity;
  ch.gravityTimesWidth = reach.gravity * reach.width;
  ch.bedSlope = reach.bedSlope;
  ch.upstream = EndCondition::kDischarge;
  ch.downstream = reach.downstream;
  return ch;
}

Reach SystemReach(const NodeVector& twinRoughness) {
  Reach r;
  r.file = "the system's channel";
  r.nodes = kNodeCount;
  r.levels = kLevelCount;
  r.length = channel::kReachLength;
  r.spacing = channel::kSpacing;
  r.width = channel::kWidth;
  r.bedSlope = channel::kBedSlope;
  r.gravity = channel::kGravity;
  r.courant = channel::kCourantSpacing / channel::kSpacing;
  r.upstream.series = Series{{0}, {channel::kDischarge}};
  r.downstream = EndCondition::kDischarge;
  r.downstreamSeries = Series{{0}, {channel::kDischarge}};
  r.initial = InitialState::kTwin;
  r.initialUpstreamDepth = channel::kUpstreamDepth;
  r.initialRoughness.assign(twinRoughness.begin(), twinRoughness.end());
  r.parametrisation = Parametrisation::kNodes;
  r.map.assign(static_cast<std::size_t>(kNodeCount) * kNodeCount, 0);
  for (int j = 0; j < kNodeCount; ++j) {
    r.parameterNames.push_back("n" + std::to_string(j));
    r.map[static_cast<std::size_t>(j) * kNodeCount + j] = 1;
  }
  r.start.assign(kNodeCount, 0.035L);
  r.lower.assign(kNodeCount, 0);
  r.upper.assign(kNodeCount, 0.1L);
  r.prior.assign(kNodeCount, 0.035L);
  return r;
}

}  // namespace tarvesk::field
