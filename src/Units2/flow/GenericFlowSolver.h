// The flow solver written once over its number type T: an extended real for
// the task (SolveFlow), or a dual number carrying the derivatives with
// respect to the 13 node roughnesses for the exact sensitivity of every
// depth (SolveFlowSensitivity). The arithmetic of every step is the same
// for both, so the values of a dual solve are those of an extended-real
// solve to the bit. Its sources and symbols are those of FlowSolver.h.
#pragma once

#include <array>

#include "Units2/NumberTypes.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/FlowState.h"
#include "Units2/flow/Hydraulics.h"

namespace tarvesk {

// dx^2 = PowerAbs(dx, 2), a power of a constant: formed once.
Real SpacingSquared();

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
template <typename T>
inline ParabolaCoefficients<T> Parabola(const T& f0, const T& f1, const T& f2) {
  const Real dx2 = SpacingSquared();
  ParabolaCoefficients<T> p;
  p.a = (f2 + f0 - f1 * 2) / dx2 / 2;
  p.b = (f1 - f0 - p.a * dx2) / channel::kSpacing;
  p.f0 = f0;
  return p;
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

template <typename T>
void PrepareRoughnessParabolas(FootInterpolation<T>& parabolas, const NodeVector<T>& n) {
  for (int c = 1; c <= 11; ++c) parabolas.roughness[c] = Parabola(n[c - 1], n[c], n[c + 1]);
}

template <typename T>
void PrepareLevelParabolas(FootInterpolation<T>& parabolas, const GridArray<T>& discharge,
                           const GridArray<T>& depth, int k) {
  for (int c = 1; c <= 11; ++c) {
    parabolas.level.discharge[c] = Parabola(discharge[c - 1][k], discharge[c][k], discharge[c + 1][k]);
    parabolas.level.depth[c] = Parabola(depth[c - 1][k], depth[c][k], depth[c + 1][k]);
  }
}

// Centre of the stencil of node j.
inline int StencilCentre(int j) {
  if (j == 0) return 1;
  if (j == kLastNode) return 11;
  return j;
}

// The parabola through nodes c - 1, c, c + 1 (c = j, but 1 for node 0 and 11
// for node 12), evaluated at x. Points outside the stencil are
// extrapolated. Both solvers interpolate at every foot of every pass:
// inline, so that the values stay in the x87 registers.
template <typename T>
inline FootValues<T> InterpolateAtFoot(const FootInterpolation<T>& parabolas, int j, const T& x) {
  const int c = StencilCentre(j);
  const T d = x - channel::NodePosition(c - 1);
  return FootValues<T>{EvaluateParabola(parabolas.roughness[c], d), EvaluateParabola(parabolas.level.discharge[c], d),
                       EvaluateParabola(parabolas.level.depth[c], d)};
}

// g B h S0, the bed-slope part of the momentum source.
template <typename T>
inline T BedSlopeTerm(const T& h) {
  return channel::kGravityTimesWidth * h * channel::kBedSlope;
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

// What every node of a new level reads of the old one: the parabolas of its
// feet, and the characteristic speeds of nodes 1..11 that trace the first feet.
template <typename T>
struct LevelState {
  FootInterpolation<T> parabolas;
  CharacteristicSpeedPair<T> speeds[kNodeCount];
};

// A new depth must be above zero; not a number fails too.
template <typename T>
inline bool DepthFails(const T& depth) {
  return !(depth > 0);
}

// An end node: the one characteristic that arrives from inside the reach,
// of sign s (+1 forward at the downstream end, -1 backward at the upstream
// end), and the prescribed discharge. The first foot is traced with the
// speed of the neighbouring node on the old level.
template <typename T>
bool SolveEndNode(FlowGrid<T>& f, const NodeVector<T>& n, const LevelState<T>& level, int j, Real s, int k,
                  Real dt) {
  const FootInterpolation<T>& parabolas = level.parabolas;
  const Real xj = channel::NodePosition(j);
  const T& firstSpeed = s > 0 ? level.speeds[11].plus : level.speeds[1].minus;
  T footX = xj - firstSpeed * dt;
  FootValues<T> foot = InterpolateAtFoot(parabolas, j, footX);
  T nc = foot.roughness, qc = foot.discharge, hc = foot.depth;
  for (int pass = 1; pass <= 3; ++pass) {
    const T r = (f.discharge[j][k + 1] - foot.discharge) - (BedSlopeTerm(hc) - FrictionTerm(nc, qc, hc)) * dt;
    f.depth[j][k + 1] = r / (CharacteristicSpeed(qc, hc, -s) * channel::kWidth) + foot.depth;
    if (DepthFails(f.depth[j][k + 1])) return false;
    if (pass < 3) {
      footX = xj - CharacteristicSpeed((f.discharge[j][k + 1] + foot.discharge) / 2,
                                       (f.depth[j][k + 1] + foot.depth) / 2, s) * dt;
      foot = InterpolateAtFoot(parabolas, j, footX);
      nc = (n[j] + foot.roughness) / 2;
      hc = (f.depth[j][k + 1] + foot.depth) / 2;
      qc = (f.discharge[j][k + 1] + foot.discharge) / 2;
    }
  }
  return true;
}

// Interior node: both characteristics.
template <typename T>
bool SolveInteriorNode(FlowGrid<T>& f, const NodeVector<T>& n, const LevelState<T>& level, int j, int k, Real dt) {
  using channel::kWidth;
  const FootInterpolation<T>& parabolas = level.parabolas;
  const Real xj = channel::NodePosition(j);
  T footXPlus = xj - level.speeds[j].plus * dt;
  T footXMinus = xj - level.speeds[j].minus * dt;
  FootValues<T> plus = InterpolateAtFoot(parabolas, j, footXPlus);
  FootValues<T> minus = InterpolateAtFoot(parabolas, j, footXMinus);
  T na = plus.roughness, qa = plus.discharge, ha = plus.depth;
  T qb = minus.discharge, hb = minus.depth;
  for (int pass = 1; pass <= 3; ++pass) {
    const T cm = CharacteristicSpeed(qa, ha, -1) * kWidth;
    const T cp = CharacteristicSpeed(qb, hb, +1) * kWidth;
    const RadiusPowerPair<T> powers = FourThirdsPowersOf(HydraulicRadius(ha), HydraulicRadius(hb));
    const T powerA = powers.first;
    const T Fa = FrictionTermWith((n[j] + plus.roughness) / 2, qa, ha, powerA);
    const T Fb = FrictionTermWith((n[j] + minus.roughness) / 2, qb, hb, powers.second);
    const T Sa = BedSlopeTerm(ha) - Fa;
    const T Sb = BedSlopeTerm(hb) - Fb;
    T& depth = f.depth[j][k + 1];
    T& discharge = f.discharge[j][k + 1];
    depth = (cm * plus.depth - cp * minus.depth + minus.discharge - plus.discharge + Sb * dt - Sa * dt) / (cm - cp);
    // The first pass takes the foot's roughness at the state of Fa, with the
    // same R^(4/3); from the second pass on na is the mean roughness of Fa:
    // the same friction term.
    const T forwardFriction = pass == 1 ? FrictionTermWith(na, qa, ha, powerA) : Fa;
    discharge = (depth - plus.depth) * cm + plus.discharge + (BedSlopeTerm(ha) - forwardFriction) * dt;
    if (DepthFails(depth)) return false;
    if (pass < 3) {
      footXPlus = xj - CharacteristicSpeed((discharge + plus.discharge) / 2, (depth + plus.depth) / 2, +1) * dt;
      footXMinus = xj - CharacteristicSpeed((discharge + minus.discharge) / 2, (depth + minus.depth) / 2, -1) * dt;
      plus = InterpolateAtFoot(parabolas, j, footXPlus);
      minus = InterpolateAtFoot(parabolas, j, footXMinus);
      na = (n[j] + plus.roughness) / 2;
      ha = (depth + plus.depth) / 2;
      qa = (discharge + plus.discharge) / 2;
      qb = (discharge + minus.discharge) / 2;
      hb = (depth + minus.depth) / 2;
    }
  }
  return true;
}

// No node failed: the solve completed every level.
constexpr int kNoFailedNode = -1;

// Solves levels 1..21 from level 0 for roughness n, nodes 12, 0, 1..11 on
// each level. Returns kNoFailedNode, or the node whose new depth was not
// above zero: the solve stops there, level k + 1 partly written.
template <typename T>
int SolveLevels(FlowGrid<T>& f, const NodeVector<T>& n) {
  LevelState<T> level;
  PrepareRoughnessParabolas(level.parabolas, n);
  for (int k = 0; k <= 20; ++k) {
    const Real dt = f.timeStep;
    f.levelTime[k + 1] = f.levelTime[k] + dt;
    PrepareLevelParabolas(level.parabolas, f.discharge, f.depth, k);
    if (f.solvedParabolas != nullptr) f.solvedParabolas[k] = level.parabolas.level;
    for (int j = 1; j <= 11; ++j) level.speeds[j] = CharacteristicSpeeds(f.discharge[j][k], f.depth[j][k]);
    if (!SolveEndNode(f, n, level, kLastNode, +1, k, dt)) return kLastNode;
    if (!SolveEndNode(f, n, level, 0, -1, k, dt)) return 0;
    for (int j = 1; j <= 11; ++j) {
      if (!SolveInteriorNode(f, n, level, j, k, dt)) return j;
    }
  }
  return kNoFailedNode;
}

}  // namespace generic
}  // namespace tarvesk
