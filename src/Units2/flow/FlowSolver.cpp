#include "Units2/flow/FlowSolver.h"

#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/DepthMessage.h"
#include "Units2/flow/Hydraulics.h"
#include "Units2/interface/NonFiniteValues.h"

namespace tarvesk {

using namespace channel;

namespace {


// a = (f2 + f0 - 2 f1) / dx^2 / 2, b = (f1 - f0 - a dx^2) / dx.
ParabolaCoefficients Parabola(Real f0, Real f1, Real f2) {
  const Real dx2 = SpacingSquared();
  ParabolaCoefficients p;
  p.a = (f2 + f0 - f1 * 2) / dx2 / 2;
  p.b = (f1 - f0 - p.a * dx2) / kSpacing;
  p.f0 = f0;
  return p;
}

[[gnu::cold]] [[gnu::noinline]] void FailOnDepth(TaskState& task, int node) {
  FailTask(task, NegativeDepthMessage(node).c_str());
}

// A new depth must be above zero; not a number fails too. The test is
// inline and the failure out of line, so that the passes keep their values
// in the x87 registers across it.
inline bool DepthFails(TaskState& task, Real depth, int node) {
  if (depth > 0) return false;
  FailOnDepth(task, node);
  return true;
}

// g B h S0, the bed-slope part of the momentum source.
Real BedSlopeTerm(Real h) { return kGravityTimesWidth * h * kBedSlope; }

// Trapezoidal rule in time of the squared misfit e(k) = depth[k] - observed[k].
Real EndMisfit(const FlowState& flow, const Real* depth, const LevelArray& observed) {
  const Real dt = flow.TimeStep;
  const Real last = depth[kLastLevel] - observed[kLastLevel];
  const Real first = depth[0] - observed[0];
  Real sum = (last * last + first * first) * 0.5L * dt;
  for (int k = 1; k <= 20; ++k) {
    const Real e = depth[k] - observed[k];
    sum = sum + e * e * (flow.LevelTime[k + 1] - flow.LevelTime[k]);
  }
  return sum;
}

}  // namespace

Real SpacingSquared() {
  static const Real value = PowerAbs(kSpacing, 2);
  return value;
}

void PrepareRoughnessParabolas(FootInterpolation& parabolas, const NodeVector& n) {
  for (int c = 1; c <= 11; ++c) parabolas.roughness[c] = Parabola(n[c - 1], n[c], n[c + 1]);
}

void PrepareLevelParabolas(FootInterpolation& parabolas, const FlowState& flow, int k) {
  for (int c = 1; c <= 11; ++c) {
    parabolas.level.discharge[c] = Parabola(flow.Discharge[c - 1][k], flow.Discharge[c][k], flow.Discharge[c + 1][k]);
    parabolas.level.depth[c] = Parabola(flow.Depth[c - 1][k], flow.Depth[c][k], flow.Depth[c + 1][k]);
  }
}

void LevelParabolasOfSolve(FootInterpolation& parabolas, const FlowState& flow, int k) {
  if (flow.SolvedParabolasValid && k < kLastLevel) {
    parabolas.level = flow.SolvedParabolas[k];
  } else {
    PrepareLevelParabolas(parabolas, flow, k);
  }
}

FootValues InterpolateAtFoot(const FlowState& flow, int j, int k, const NodeVector& n, Real x) {
  FootInterpolation parabolas;
  const int c = StencilCentre(j);
  parabolas.roughness[c] = Parabola(n[c - 1], n[c], n[c + 1]);
  parabolas.level.discharge[c] = Parabola(flow.Discharge[c - 1][k], flow.Discharge[c][k], flow.Discharge[c + 1][k]);
  parabolas.level.depth[c] = Parabola(flow.Depth[c - 1][k], flow.Depth[c][k], flow.Depth[c + 1][k]);
  return InterpolateAtFoot(parabolas, j, x);
}

namespace {

// What every node of a new level reads of the old one: the parabolas of its
// feet, and the characteristic speeds of nodes 1..11 that trace the first feet.
struct LevelState {
  FootInterpolation parabolas;
  CharacteristicSpeedPair speeds[kNodeCount];
};

// Downstream end: the forward characteristic and the prescribed discharge.
bool SolveDownstreamNode(TaskState& task, const NodeVector& n, const LevelState& level, int k, Real dt) {
  FlowState& f = task.flow;
  const FootInterpolation& parabolas = level.parabolas;
  const int j = kLastNode;
  const Real xj = NodePosition(j);
  Real footXPlus = xj - level.speeds[11].plus * dt;
  FootValues plus = InterpolateAtFoot(parabolas, j, footXPlus);
  Real na = plus.roughness, qa = plus.discharge, ha = plus.depth;
  for (int pass = 1; pass <= 3; ++pass) {
    const Real r = (f.Discharge[j][k + 1] - plus.discharge) - (BedSlopeTerm(ha) - FrictionTerm(na, qa, ha)) * dt;
    f.Depth[j][k + 1] = r / (CharacteristicSpeed(qa, ha, -1) * kWidth) + plus.depth;
    if (DepthFails(task, f.Depth[j][k + 1], j)) return false;
    if (pass < 3) {
      footXPlus = xj - CharacteristicSpeed((f.Discharge[j][k + 1] + plus.discharge) / 2,
                                             (f.Depth[j][k + 1] + plus.depth) / 2, +1) * dt;
      plus = InterpolateAtFoot(parabolas, j, footXPlus);
      na = (n[j] + plus.roughness) / 2;
      ha = (f.Depth[j][k + 1] + plus.depth) / 2;
      qa = (f.Discharge[j][k + 1] + plus.discharge) / 2;
    }
  }
  return true;
}

// Upstream end: the backward characteristic and the prescribed discharge.
bool SolveUpstreamNode(TaskState& task, const NodeVector& n, const LevelState& level, int k, Real dt) {
  FlowState& f = task.flow;
  const FootInterpolation& parabolas = level.parabolas;
  const int j = 0;
  Real footXMinus = -level.speeds[1].minus * dt;
  FootValues minus = InterpolateAtFoot(parabolas, j, footXMinus);
  Real nb = minus.roughness, qb = minus.discharge, hb = minus.depth;
  for (int pass = 1; pass <= 3; ++pass) {
    const Real r = (f.Discharge[j][k + 1] - minus.discharge) - (BedSlopeTerm(hb) - FrictionTerm(nb, qb, hb)) * dt;
    f.Depth[j][k + 1] = r / (CharacteristicSpeed(qb, hb, +1) * kWidth) + minus.depth;
    if (DepthFails(task, f.Depth[j][k + 1], j)) return false;
    if (pass < 3) {
      footXMinus = -CharacteristicSpeed((f.Discharge[j][k + 1] + minus.discharge) / 2,
                                          (f.Depth[j][k + 1] + minus.depth) / 2, -1) * dt;
      minus = InterpolateAtFoot(parabolas, j, footXMinus);
      nb = (n[j] + minus.roughness) / 2;
      qb = (f.Discharge[j][k + 1] + minus.discharge) / 2;
      hb = (f.Depth[j][k + 1] + minus.depth) / 2;
    }
  }
  return true;
}

// Interior node: both characteristics.
bool SolveInteriorNode(TaskState& task, const NodeVector& n, const LevelState& level, int j, int k, Real dt) {
  FlowState& f = task.flow;
  const FootInterpolation& parabolas = level.parabolas;
  const Real xj = NodePosition(j);
  Real footXPlus = xj - level.speeds[j].plus * dt;
  Real footXMinus = xj - level.speeds[j].minus * dt;
  FootValues plus = InterpolateAtFoot(parabolas, j, footXPlus);
  FootValues minus = InterpolateAtFoot(parabolas, j, footXMinus);
  Real na = plus.roughness, qa = plus.discharge, ha = plus.depth;
  Real qb = minus.discharge, hb = minus.depth;
  for (int pass = 1; pass <= 3; ++pass) {
    const Real cm = CharacteristicSpeed(qa, ha, -1) * kWidth;
    const Real cp = CharacteristicSpeed(qb, hb, +1) * kWidth;
    const RadiusPowerPair powers = FourThirdsPowersOf(HydraulicRadius(ha), HydraulicRadius(hb));
    const Real powerA = powers.first;
    const Real Fa = FrictionTermWith((n[j] + plus.roughness) / 2, qa, ha, powerA);
    const Real Fb = FrictionTermWith((n[j] + minus.roughness) / 2, qb, hb, powers.second);
    const Real Sa = BedSlopeTerm(ha) - Fa;
    const Real Sb = BedSlopeTerm(hb) - Fb;
    Real& depth = f.Depth[j][k + 1];
    Real& discharge = f.Discharge[j][k + 1];
    depth = (cm * plus.depth - cp * minus.depth + minus.discharge - plus.discharge + Sb * dt - Sa * dt) / (cm - cp);
    // The first pass takes the foot's roughness at the state of Fa, with the
    // same R^(4/3); from the second pass on na is the mean roughness of Fa:
    // the same friction term.
    const Real forwardFriction = pass == 1 ? FrictionTermWith(na, qa, ha, powerA) : Fa;
    discharge = (depth - plus.depth) * cm + plus.discharge + (BedSlopeTerm(ha) - forwardFriction) * dt;
    if (DepthFails(task, depth, j)) return false;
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

}  // namespace

Real SolveFlow(TaskState& task, const NodeVector& n) {
  ++task.Evaluations.flowSolves;  // a solve that fails part-way counts as well
  FlowState& f = task.flow;
  LevelState level;
  f.SolvedParabolasValid = false;
  PrepareRoughnessParabolas(level.parabolas, n);
  for (int k = 0; k <= 20; ++k) {
    const Real dt = f.TimeStep;
    f.LevelTime[k + 1] = f.LevelTime[k] + dt;
    PrepareLevelParabolas(level.parabolas, f, k);
    f.SolvedParabolas[k] = level.parabolas.level;
    for (int j = 1; j <= 11; ++j) level.speeds[j] = CharacteristicSpeeds(f.Discharge[j][k], f.Depth[j][k]);
    if (!SolveDownstreamNode(task, n, level, k, dt)) return 0;
    if (!SolveUpstreamNode(task, n, level, k, dt)) return 0;
    for (int j = 1; j <= 11; ++j) {
      if (!SolveInteriorNode(task, n, level, j, k, dt)) return 0;
    }
  }
  f.SolvedParabolasValid = true;
  const Real Ju = EndMisfit(f, f.Depth[0], f.ObservedDepthUpstream);
  const Real Jd = EndMisfit(f, f.Depth[kLastNode], f.ObservedDepthDownstream);
  // An infinite depth passes the depth test, and a huge one overflows its
  // square: the functional is then no number to minimise. Like a failed
  // depth test, the solve stops the task and returns 0.
  if (!IsFinite(Jd + Ju)) {
    FailNotFinite(task, NodeMessage(kMisfitNotFinite, IsFinite(Jd) ? 0 : kLastNode));
    return 0;
  }
  return Jd + Ju;
}

}  // namespace tarvesk
