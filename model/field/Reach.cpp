#include "Reach.h"

#include <cmath>

#include "Units2/flow/ChannelConstants.h"
#include "Units2/interface/ControlCurve.h"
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

Real Reach::ParameterKm(int i) const {
  if (parametrisation == Parametrisation::kControlPoints) return ControlPointKm(length, i);
  if (parametrisation == Parametrisation::kZones) return (zones[i].fromKm + zones[i].toKm) / 2;
  return NodeKm(i);
}

Real ControlPointKm(Real length, int i) {
  return length * static_cast<Real>(i) / static_cast<Real>(kControlPointCount - 1) / 1000;
}

std::vector<Real> ControlPointMap(int nodes) {
  // The control curve as the system draws it: on the segment from control
  // point s to s + 1 the uniform Catmull-Rom cubic of P0..P3 = Y_(s-1)..Y_(s+2),
  //   p(t) = 1/2 [(-t^3 + 2t^2 - t) P0 + (3t^3 - 5t^2 + 2) P1 + (-3t^3 + 4t^2 + t) P2 + (t^3 - t^2) P3],
  // with the end points doubled (Y_0 = Y_1, Y_8 = Y_7). The system's 13
  // nodes sit at t = 0 and t = 1/2 of each segment, so node 2(i-1) is Y_i
  // and an odd node (-P0 + 9 P1 + 9 P2 - P3) / 16. On a reach of any other
  // node count the same curve is read at each node's own position: node j
  // of N lies at 6 j / (N - 1) control spacings, taken as a whole segment
  // and an exact remainder so that a node on a control point reads it
  // alone. The weights are the coefficients of p(t) in the control values,
  // so the curve is one matrix and its derivative the same matrix.
  constexpr int C = kControlPointCount;
  const int segments = C - 1;
  std::vector<Real> map(static_cast<std::size_t>(nodes) * C, 0);
  for (int j = 0; j < nodes; ++j) {
    const long long along = static_cast<long long>(segments) * j;
    int s = static_cast<int>(along / (nodes - 1));
    Real t = static_cast<Real>(along % (nodes - 1)) / static_cast<Real>(nodes - 1);
    if (s == segments) {  // the last node: the end of the last segment
      s = segments - 1;
      t = 1;
    }
    const Real t2 = t * t, t3 = t2 * t;
    const Real w[4] = {((-t3 + 2 * t2) - t) / 2, ((3 * t3 - 5 * t2) + 2) / 2, ((-3 * t3 + 4 * t2) + t) / 2,
                       (t3 - t2) / 2};
    const int point[4] = {s > 0 ? s - 1 : 0, s, s + 1, s + 2 < C ? s + 2 : C - 1};
    for (int k = 0; k < 4; ++k) map[static_cast<std::size_t>(j) * C + point[k]] += w[k];
  }
  return map;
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
