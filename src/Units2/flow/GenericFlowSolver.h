// The flow solver written once over its number type T: an extended real for
// the task (SolveFlow), or a dual number carrying the derivatives with
// respect to the 13 node roughnesses for the exact sensitivity of every
// depth (SolveFlowSensitivity). The arithmetic of every step is the same
// for both, so the values of a dual solve are those of an extended-real
// solve to the bit. Its sources and symbols are those of FlowSolver.h.
//
// The solver is written once over the reach as well (Channel.h): the
// system's channel, whose sizes and constants are those of
// ChannelConstants.h, or a reach known at run time. The entry points
// without a channel solve on the system's channel.
#pragma once

#include <array>
#include <type_traits>

#include "Units2/NumberTypes.h"
#include "Units2/flow/Channel.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/FlowState.h"
#include "Units2/flow/Hydraulics.h"

namespace tarvesk {

namespace generic {

template <typename T>
using NodeVector = std::array<T, kNodeCount>;
template <typename T>
using GridArray = T[kNodeCount][kLevelCount];

// Roughness, discharge and depth interpolated at x on level k.
template <typename T>
struct FootValues {
  T roughness;
  T discharge;
  T depth;
};

// d^2 a + (d b + f0).
template <typename T>
inline T EvaluateParabola(const ParabolaCoefficients<T>& p, const T& d) {
  return d * d * p.a + (d * p.b + p.f0);
}

// a = (f2 + f0 - 2 f1) / dx^2 / 2, b = (f1 - f0 - a dx^2) / dx.
template <typename T, typename C>
inline ParabolaCoefficients<T> ParabolaIn(const C& ch, const T& f0, const T& f1, const T& f2) {
  const Real dx2 = ch.SquaredSpacing();
  ParabolaCoefficients<T> p;
  p.a = (f2 + f0 - f1 * 2) / dx2 / 2;
  p.b = (f1 - f0 - p.a * dx2) / ch.Spacing();
  p.f0 = f0;
  return p;
}
template <typename T>
inline ParabolaCoefficients<T> Parabola(const T& f0, const T& f1, const T& f2) {
  return ParabolaIn(SystemChannel{}, f0, f1, f2);
}

// The parabolas of the roughness and of one level's discharge and depth for
// every stencil centre 1..11. They depend on the level's node values alone,
// not on the point, so the solvers form them once for all the feet they
// trace on that level.
template <typename T>
struct FootInterpolation {
  ParabolaCoefficients<T> roughness[kNodeCount];
  LevelParabolas<T> level;
};

// The same on a reach of run-time size: one parabola per stencil centre.
template <typename T, typename C>
struct ReachFootInterpolation {
  typename C::template NodeArray<ParabolaCoefficients<T>> roughness;
  struct {
    typename C::template NodeArray<ParabolaCoefficients<T>> discharge, depth;
  } level;
  explicit ReachFootInterpolation(const C& ch) {
    ch.Size(roughness);
    ch.Size(level.discharge);
    ch.Size(level.depth);
  }
};

// The parabolas of a solve on reach C: the system's own on its channel.
template <typename T, typename C>
using FootInterpolationOf =
    std::conditional_t<std::is_same_v<C, SystemChannel>, FootInterpolation<T>, ReachFootInterpolation<T, C>>;

template <typename T, typename C, typename Parabolas, typename Nodes>
void PrepareRoughnessParabolasIn(const C& ch, Parabolas& parabolas, const Nodes& n) {
  for (int c = 1; c <= ch.LastNode() - 1; ++c) parabolas.roughness[c] = ParabolaIn<T>(ch, n[c - 1], n[c], n[c + 1]);
}
template <typename T>
void PrepareRoughnessParabolas(FootInterpolation<T>& parabolas, const NodeVector<T>& n) {
  PrepareRoughnessParabolasIn<T>(SystemChannel{}, parabolas, n);
}

template <typename T, typename C, typename Parabolas, typename Grid>
void PrepareLevelParabolasIn(const C& ch, Parabolas& parabolas, const Grid& discharge, const Grid& depth, int k) {
  for (int c = 1; c <= ch.LastNode() - 1; ++c) {
    parabolas.level.discharge[c] = ParabolaIn<T>(ch, discharge[c - 1][k], discharge[c][k], discharge[c + 1][k]);
    parabolas.level.depth[c] = ParabolaIn<T>(ch, depth[c - 1][k], depth[c][k], depth[c + 1][k]);
  }
}
template <typename T>
void PrepareLevelParabolas(FootInterpolation<T>& parabolas, const GridArray<T>& discharge,
                           const GridArray<T>& depth, int k) {
  PrepareLevelParabolasIn<T>(SystemChannel{}, parabolas, discharge, depth, k);
}

// Centre of the stencil of node j.
template <typename C>
inline int StencilCentreIn(const C& ch, int j) {
  if (j == 0) return 1;
  if (j == ch.LastNode()) return ch.LastNode() - 1;
  return j;
}
inline int StencilCentre(int j) { return StencilCentreIn(SystemChannel{}, j); }

// The parabola through nodes c - 1, c, c + 1 (c = j, but 1 for node 0 and 11
// for node 12), evaluated at x. Points outside the stencil are
// extrapolated. Both solvers interpolate at every foot of every pass:
// inline, so that the values stay in the x87 registers.
template <typename T, typename C, typename Parabolas>
inline FootValues<T> InterpolateAtFootIn(const C& ch, const Parabolas& parabolas, int j, const T& x) {
  const int c = StencilCentreIn(ch, j);
  const T d = x - ch.NodePosition(c - 1);
  return FootValues<T>{EvaluateParabola(parabolas.roughness[c], d), EvaluateParabola(parabolas.level.discharge[c], d),
                       EvaluateParabola(parabolas.level.depth[c], d)};
}
template <typename T>
inline FootValues<T> InterpolateAtFoot(const FootInterpolation<T>& parabolas, int j, const T& x) {
  return InterpolateAtFootIn(SystemChannel{}, parabolas, j, x);
}

// g B h S0, the bed-slope part of the momentum source.
template <typename T, typename C>
inline T BedSlopeTermIn(const C& ch, const T& h) {
  return ch.GravityTimesWidth() * h * ch.BedSlope();
}
template <typename T>
inline T BedSlopeTerm(const T& h) {
  return BedSlopeTermIn(SystemChannel{}, h);
}

// What a solve reads and writes: level 0 and the boundary discharge are
// read, levels 1..21 written. The parabolas of every old level are kept
// where solvedParabolas points (the adjoint sweep traces the same feet
// again), unless it is null.
template <typename T>
struct FlowGrid {
  GridArray<T>& depth;
  GridArray<T>& discharge;
  LevelArray& levelTime;
  Real timeStep;
  LevelParabolas<T>* solvedParabolas;
};

// A node-by-level array of a reach of run-time size, [node][level]: the
// levels of a node together.
template <typename T>
struct GridView {
  T* values;
  int levels;
  T* operator[](int j) const { return values + static_cast<long>(j) * levels; }
};

// What a solve on a reach reads and writes: level 0 and the prescribed end
// values of every level (the discharge, or the depth of a stage end) are
// read, the other values of levels 1.. written.
template <typename T>
struct ReachFlowGrid {
  GridView<T> depth;
  GridView<T> discharge;
  Real* levelTime;
  Real timeStep;
  static constexpr std::nullptr_t solvedParabolas = nullptr;
};

// What every node of a new level reads of the old one: the parabolas of its
// feet, and the characteristic speeds of nodes 1..11 that trace the first feet.
template <typename T>
struct LevelState {
  FootInterpolation<T> parabolas;
  CharacteristicSpeedPair<T> speeds[kNodeCount];
};
template <typename T, typename C>
struct ReachLevelState {
  ReachFootInterpolation<T, C> parabolas;
  typename C::template NodeArray<CharacteristicSpeedPair<T>> speeds;
  explicit ReachLevelState(const C& ch) : parabolas(ch) { ch.Size(speeds); }
};
template <typename T, typename C>
using LevelStateOf = std::conditional_t<std::is_same_v<C, SystemChannel>, LevelState<T>, ReachLevelState<T, C>>;

template <typename T, typename C>
LevelStateOf<T, C> MakeLevelState(const C& ch) {
  if constexpr (std::is_same_v<C, SystemChannel>) {
    return LevelState<T>{};
  } else {
    return ReachLevelState<T, C>(ch);
  }
}

// A new depth must be above zero; not a number fails too.
template <typename T>
inline bool DepthFails(const T& depth) {
  return !(depth > 0);
}

// Newton steps of the depth where uniform flow meets the characteristic.
constexpr int kNormalDepthSteps = 8;

// The depth h where uniform flow Q(h) (Manning's formula with the end
// node's roughness nj) meets the end node's characteristic,
//   Q(h) - footQ - source = slope (h - footH),
// by Newton's method from start: a fixed number of steps, so that a solve
// in dual numbers carries the derivative of the root.
template <typename T, typename C>
T NormalDepthOnCharacteristic(const C& ch, const T& nj, const T& footQ, const T& footH, const T& source,
                              const T& slope, const T& start) {
  T h = start;
  for (int step = 0; step < kNormalDepthSteps; ++step) {
    if (DepthFails(h)) return h;
    const T Q = NormalDischargeIn(ch, nj, h);
    const T g = Q - footQ - source - slope * (h - footH);
    h = h - g / (NormalDischargeSlopeIn(ch, Q, h) - slope);
  }
  return h;
}

// An end node: the one characteristic that arrives from inside the reach,
// of sign s (+1 forward at the downstream end, -1 backward at the upstream
// end), and the end's condition: the prescribed discharge gives the depth,
// the prescribed depth the discharge, uniform flow both. The first foot is
// traced with the speed of the neighbouring node on the old level.
template <typename T, typename C, typename Flow, typename Nodes, typename Level>
bool SolveEndNodeIn(const C& ch, Flow& f, const Nodes& n, const Level& level, int j, Real s, int k, Real dt) {
  const auto& parabolas = level.parabolas;
  const Real xj = ch.NodePosition(j);
  const T& firstSpeed = s > 0 ? level.speeds[ch.LastNode() - 1].plus : level.speeds[1].minus;
  const EndCondition condition = s > 0 ? ch.Downstream() : ch.Upstream();
  T footX = xj - firstSpeed * dt;
  FootValues<T> foot = InterpolateAtFootIn(ch, parabolas, j, footX);
  T nc = foot.roughness, qc = foot.discharge, hc = foot.depth;
  T& depth = f.depth[j][k + 1];
  T& discharge = f.discharge[j][k + 1];
  for (int pass = 1; pass <= 3; ++pass) {
    if (condition == EndCondition::kDischarge) {
      const T r = (discharge - foot.discharge) - (BedSlopeTermIn(ch, hc) - FrictionTermIn(ch, nc, qc, hc)) * dt;
      depth = r / (CharacteristicSpeedIn(ch, qc, hc, -s) * ch.Width()) + foot.depth;
    } else {
      const T source = (BedSlopeTermIn(ch, hc) - FrictionTermIn(ch, nc, qc, hc)) * dt;
      const T slope = CharacteristicSpeedIn(ch, qc, hc, -s) * ch.Width();
      if (condition == EndCondition::kNormalDepth) {
        depth = NormalDepthOnCharacteristic(ch, n[j], foot.discharge, foot.depth, source, slope,
                                            pass == 1 ? f.depth[j][k] : depth);
        if (DepthFails(depth)) return false;
        discharge = NormalDischargeIn(ch, n[j], depth);
      } else {
        discharge = (depth - foot.depth) * slope + foot.discharge + source;
      }
    }
    if (DepthFails(depth)) return false;
    if (pass < 3) {
      footX = xj - CharacteristicSpeedIn(ch, (discharge + foot.discharge) / 2, (depth + foot.depth) / 2, s) * dt;
      foot = InterpolateAtFootIn(ch, parabolas, j, footX);
      nc = (n[j] + foot.roughness) / 2;
      hc = (depth + foot.depth) / 2;
      qc = (discharge + foot.discharge) / 2;
    }
  }
  return true;
}
template <typename T>
bool SolveEndNode(FlowGrid<T>& f, const NodeVector<T>& n, const LevelState<T>& level, int j, Real s, int k,
                  Real dt) {
  return SolveEndNodeIn<T>(SystemChannel{}, f, n, level, j, s, k, dt);
}

// Interior node: both characteristics.
template <typename T, typename C, typename Flow, typename Nodes, typename Level>
bool SolveInteriorNodeIn(const C& ch, Flow& f, const Nodes& n, const Level& level, int j, int k, Real dt) {
  const Real width = ch.Width();
  const auto& parabolas = level.parabolas;
  const Real xj = ch.NodePosition(j);
  T footXPlus = xj - level.speeds[j].plus * dt;
  T footXMinus = xj - level.speeds[j].minus * dt;
  FootValues<T> plus = InterpolateAtFootIn(ch, parabolas, j, footXPlus);
  FootValues<T> minus = InterpolateAtFootIn(ch, parabolas, j, footXMinus);
  T na = plus.roughness, qa = plus.discharge, ha = plus.depth;
  T qb = minus.discharge, hb = minus.depth;
  for (int pass = 1; pass <= 3; ++pass) {
    const T cm = CharacteristicSpeedIn(ch, qa, ha, -1) * width;
    const T cp = CharacteristicSpeedIn(ch, qb, hb, +1) * width;
    const RadiusPowerPair<T> powers = FourThirdsPowersOf(HydraulicRadiusIn(ch, ha), HydraulicRadiusIn(ch, hb));
    const T powerA = powers.first;
    const T Fa = FrictionTermWithIn(ch, (n[j] + plus.roughness) / 2, qa, ha, powerA);
    const T Fb = FrictionTermWithIn(ch, (n[j] + minus.roughness) / 2, qb, hb, powers.second);
    const T Sa = BedSlopeTermIn(ch, ha) - Fa;
    const T Sb = BedSlopeTermIn(ch, hb) - Fb;
    T& depth = f.depth[j][k + 1];
    T& discharge = f.discharge[j][k + 1];
    depth = (cm * plus.depth - cp * minus.depth + minus.discharge - plus.discharge + Sb * dt - Sa * dt) / (cm - cp);
    // The first pass takes the foot's roughness at the state of Fa, with the
    // same R^(4/3); from the second pass on na is the mean roughness of Fa:
    // the same friction term.
    const T forwardFriction = pass == 1 ? FrictionTermWithIn(ch, na, qa, ha, powerA) : Fa;
    discharge = (depth - plus.depth) * cm + plus.discharge + (BedSlopeTermIn(ch, ha) - forwardFriction) * dt;
    if (DepthFails(depth)) return false;
    if (pass < 3) {
      footXPlus = xj - CharacteristicSpeedIn(ch, (discharge + plus.discharge) / 2, (depth + plus.depth) / 2, +1) * dt;
      footXMinus =
          xj - CharacteristicSpeedIn(ch, (discharge + minus.discharge) / 2, (depth + minus.depth) / 2, -1) * dt;
      plus = InterpolateAtFootIn(ch, parabolas, j, footXPlus);
      minus = InterpolateAtFootIn(ch, parabolas, j, footXMinus);
      na = (n[j] + plus.roughness) / 2;
      ha = (depth + plus.depth) / 2;
      qa = (discharge + plus.discharge) / 2;
      qb = (discharge + minus.discharge) / 2;
      hb = (depth + minus.depth) / 2;
    }
  }
  return true;
}
template <typename T>
bool SolveInteriorNode(FlowGrid<T>& f, const NodeVector<T>& n, const LevelState<T>& level, int j, int k, Real dt) {
  return SolveInteriorNodeIn<T>(SystemChannel{}, f, n, level, j, k, dt);
}

// No node failed: the solve completed every level.
constexpr int kNoFailedNode = -1;

// Solves levels firstLevel + 1 .. ch.LevelCount() - 1 from level firstLevel
// for roughness n, the last node, node 0, then the interior nodes on each
// level. Returns kNoFailedNode, or the node whose new depth was not above
// zero: the solve stops there, that level partly written; failedLevel (when
// not null) is then the level being solved.
template <typename T, typename C, typename Flow, typename Nodes>
int SolveLevelsIn(const C& ch, Flow& f, const Nodes& n, int firstLevel = 0, int* failedLevel = nullptr) {
  auto level = MakeLevelState<T>(ch);
  PrepareRoughnessParabolasIn<T>(ch, level.parabolas, n);
  const int last = ch.LastNode();
  for (int k = firstLevel; k <= ch.LevelCount() - 2; ++k) {
    const Real dt = f.timeStep;
    f.levelTime[k + 1] = f.levelTime[k] + dt;
    PrepareLevelParabolasIn<T>(ch, level.parabolas, f.discharge, f.depth, k);
    if constexpr (!std::is_same_v<std::decay_t<decltype(f.solvedParabolas)>, std::nullptr_t>) {
      if (f.solvedParabolas != nullptr) f.solvedParabolas[k] = level.parabolas.level;
    }
    for (int j = 1; j <= last - 1; ++j) level.speeds[j] = CharacteristicSpeedsIn(ch, f.discharge[j][k], f.depth[j][k]);
    int failed = kNoFailedNode;
    if (!SolveEndNodeIn<T>(ch, f, n, level, last, +1, k, dt)) {
      failed = last;
    } else if (!SolveEndNodeIn<T>(ch, f, n, level, 0, -1, k, dt)) {
      failed = 0;
    } else {
      for (int j = 1; j <= last - 1; ++j) {
        if (!SolveInteriorNodeIn<T>(ch, f, n, level, j, k, dt)) {
          failed = j;
          break;
        }
      }
    }
    if (failed != kNoFailedNode) {
      if (failedLevel != nullptr) *failedLevel = k + 1;
      return failed;
    }
  }
  return kNoFailedNode;
}

// Solves levels 1..21 from level 0 for roughness n on the system's
// channel, nodes 12, 0, 1..11 on each level. Returns kNoFailedNode, or the
// node whose new depth was not above zero: the solve stops there, level
// k + 1 partly written.
template <typename T>
int SolveLevels(FlowGrid<T>& f, const NodeVector<T>& n) {
  return SolveLevelsIn<T>(SystemChannel{}, f, n);
}

}  // namespace generic
}  // namespace tarvesk
