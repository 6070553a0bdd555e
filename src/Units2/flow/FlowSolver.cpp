#include "flow/FlowSolver.h"

#include "flow/ChannelConstants.h"
#include "flow/DepthMessage.h"
#include "flow/Hydraulics.h"

namespace tarvesk {

using namespace channel;

namespace {

// dx^2, a power of a constant: formed once.
Real SpacingSquared() {
  static const Real value = PowerAbs(kSpacing, 2);
  return value;
}

// a = (f2 + f0 - 2 f1) / dx^2 / 2, b = (f1 - f0 - a dx^2) / dx,
// value = d^2 a + (d b + f0).
Real Parabola(Real f0, Real f1, Real f2, Real d, Real dx2) {
  const Real a = (f2 + f0 - f1 * 2) / dx2 / 2;
  const Real b = (f1 - f0 - a * dx2) / kSpacing;
  return d * d * a + (d * b + f0);
}

// A new depth must be above zero; not a number fails too.
bool DepthFails(TaskState& task, Real depth, int node) {
  if (depth > 0) return false;
  FailTask(task, NegativeDepthMessage(node).c_str());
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

FootValues InterpolateAtFoot(const FlowState& flow, int j, int k, const NodeVector& n, Real x) {
  int c = j;
  if (j == 0) c = 1;
  if (j == kLastNode) c = 11;
  const Real x0 = NodePosition(c - 1);
  const Real d = x - x0;
  const Real dx2 = SpacingSquared();
  FootValues v;
  v.roughness = Parabola(n[c - 1], n[c], n[c + 1], d, dx2);
  v.discharge = Parabola(flow.Discharge[c - 1][k], flow.Discharge[c][k], flow.Discharge[c + 1][k], d, dx2);
  v.depth = Parabola(flow.Depth[c - 1][k], flow.Depth[c][k], flow.Depth[c + 1][k], d, dx2);
  return v;
}

namespace {

// Downstream end: the forward characteristic and the prescribed discharge.
bool SolveDownstreamNode(TaskState& task, const NodeVector& n, int k, Real dt) {
  FlowState& f = task.flow;
  const int j = kLastNode;
  const Real xj = NodePosition(j);
  f.FootXPlus = xj - CharacteristicSpeed(f.Discharge[11][k], f.Depth[11][k], +1) * dt;
  FootValues plus = InterpolateAtFoot(f, j, k, n, f.FootXPlus);
  Real na = plus.roughness, qa = plus.discharge, ha = plus.depth;
  for (int pass = 1; pass <= 3; ++pass) {
    const Real r = (f.Discharge[j][k + 1] - plus.discharge) - (BedSlopeTerm(ha) - FrictionTerm(na, qa, ha)) * dt;
    f.Depth[j][k + 1] = r / (CharacteristicSpeed(qa, ha, -1) * kWidth) + plus.depth;
    if (DepthFails(task, f.Depth[j][k + 1], j)) return false;
    if (pass < 3) {
      f.FootXPlus = xj - CharacteristicSpeed((f.Discharge[j][k + 1] + plus.discharge) / 2,
                                             (f.Depth[j][k + 1] + plus.depth) / 2, +1) * dt;
      plus = InterpolateAtFoot(f, j, k, n, f.FootXPlus);
      na = (n[j] + plus.roughness) / 2;
      ha = (f.Depth[j][k + 1] + plus.depth) / 2;
      qa = (f.Discharge[j][k + 1] + plus.discharge) / 2;
    }
  }
  f.FootRoughnessPlus = plus.roughness;
  f.FootDischargePlus = plus.discharge;
  f.FootDepthPlus = plus.depth;
  return true;
}

// Upstream end: the backward characteristic and the prescribed discharge.
bool SolveUpstreamNode(TaskState& task, const NodeVector& n, int k, Real dt) {
  FlowState& f = task.flow;
  const int j = 0;
  f.FootXMinus = -CharacteristicSpeed(f.Discharge[1][k], f.Depth[1][k], -1) * dt;
  FootValues minus = InterpolateAtFoot(f, j, k, n, f.FootXMinus);
  Real nb = minus.roughness, qb = minus.discharge, hb = minus.depth;
  for (int pass = 1; pass <= 3; ++pass) {
    const Real r = (f.Discharge[j][k + 1] - minus.discharge) - (BedSlopeTerm(hb) - FrictionTerm(nb, qb, hb)) * dt;
    f.Depth[j][k + 1] = r / (CharacteristicSpeed(qb, hb, +1) * kWidth) + minus.depth;
    if (DepthFails(task, f.Depth[j][k + 1], j)) return false;
    if (pass < 3) {
      f.FootXMinus = -CharacteristicSpeed((f.Discharge[j][k + 1] + minus.discharge) / 2,
                                          (f.Depth[j][k + 1] + minus.depth) / 2, -1) * dt;
      minus = InterpolateAtFoot(f, j, k, n, f.FootXMinus);
      nb = (n[j] + minus.roughness) / 2;
      qb = (f.Discharge[j][k + 1] + minus.discharge) / 2;
      hb = (f.Depth[j][k + 1] + minus.depth) / 2;
    }
  }
  f.FootRoughnessMinus = minus.roughness;
  f.FootDischargeMinus = minus.discharge;
  f.FootDepthMinus = minus.depth;
  return true;
}

// Interior node: both characteristics.
bool SolveInteriorNode(TaskState& task, const NodeVector& n, int j, int k, Real dt) {
  FlowState& f = task.flow;
  const Real xj = NodePosition(j);
  f.FootXPlus = xj - CharacteristicSpeed(f.Discharge[j][k], f.Depth[j][k], +1) * dt;
  f.FootXMinus = xj - CharacteristicSpeed(f.Discharge[j][k], f.Depth[j][k], -1) * dt;
  FootValues plus = InterpolateAtFoot(f, j, k, n, f.FootXPlus);
  FootValues minus = InterpolateAtFoot(f, j, k, n, f.FootXMinus);
  Real na = plus.roughness, qa = plus.discharge, ha = plus.depth;
  Real qb = minus.discharge, hb = minus.depth;
  for (int pass = 1; pass <= 3; ++pass) {
    const Real cm = CharacteristicSpeed(qa, ha, -1) * kWidth;
    const Real cp = CharacteristicSpeed(qb, hb, +1) * kWidth;
    const Real Fa = FrictionTerm((n[j] + plus.roughness) / 2, qa, ha);
    const Real Fb = FrictionTerm((n[j] + minus.roughness) / 2, qb, hb);
    const Real Sa = BedSlopeTerm(ha) - Fa;
    const Real Sb = BedSlopeTerm(hb) - Fb;
    Real& depth = f.Depth[j][k + 1];
    Real& discharge = f.Discharge[j][k + 1];
    depth = (cm * plus.depth - cp * minus.depth + minus.discharge - plus.discharge + Sb * dt - Sa * dt) / (cm - cp);
    discharge = (depth - plus.depth) * cm + plus.discharge + (BedSlopeTerm(ha) - FrictionTerm(na, qa, ha)) * dt;
    if (DepthFails(task, depth, j)) return false;
    if (pass < 3) {
      f.FootXPlus = xj - CharacteristicSpeed((discharge + plus.discharge) / 2, (depth + plus.depth) / 2, +1) * dt;
      f.FootXMinus = xj - CharacteristicSpeed((discharge + minus.discharge) / 2, (depth + minus.depth) / 2, -1) * dt;
      plus = InterpolateAtFoot(f, j, k, n, f.FootXPlus);
      minus = InterpolateAtFoot(f, j, k, n, f.FootXMinus);
      na = (n[j] + plus.roughness) / 2;
      ha = (depth + plus.depth) / 2;
      qa = (discharge + plus.discharge) / 2;
      qb = (discharge + minus.discharge) / 2;
      hb = (depth + minus.depth) / 2;
    }
  }
  f.FootRoughnessPlus = plus.roughness;
  f.FootDischargePlus = plus.discharge;
  f.FootDepthPlus = plus.depth;
  f.FootRoughnessMinus = minus.roughness;
  f.FootDischargeMinus = minus.discharge;
  f.FootDepthMinus = minus.depth;
  return true;
}

}  // namespace

Real SolveFlow(TaskState& task, const NodeVector& n) {
  FlowState& f = task.flow;
  for (int k = 0; k <= 20; ++k) {
    const Real dt = f.TimeStep;
    f.LevelTime[k + 1] = f.LevelTime[k] + dt;
    if (!SolveDownstreamNode(task, n, k, dt)) return 0;
    if (!SolveUpstreamNode(task, n, k, dt)) return 0;
    for (int j = 1; j <= 11; ++j) {
      if (!SolveInteriorNode(task, n, j, k, dt)) return 0;
    }
  }
  const Real Ju = EndMisfit(f, f.Depth[0], f.ObservedDepthUpstream);
  const Real Jd = EndMisfit(f, f.Depth[kLastNode], f.ObservedDepthDownstream);
  return Jd + Ju;
}

}  // namespace tarvesk
