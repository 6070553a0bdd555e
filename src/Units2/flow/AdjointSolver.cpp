#include "Units2/flow/AdjointSolver.h"

#include <cmath>

#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/DepthMessage.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/flow/Hydraulics.h"
#include "Units2/interface/NonFiniteValues.h"
#include "Units2/kernels/GridKernels.h"

namespace tarvesk {

using namespace channel;

// The helpers that the node solvers call at every foot are inlined into
// them ([[gnu::always_inline]]): a call would move every live value out of
// the eight x87 registers and back.
namespace {

constexpr Real kBedSlopeDerivative = 0.0441702L;  // g B S0
constexpr Real kFrictionDepthFactor = 40.0L;      // 4/3 * 30
// Passes that trace a foot: each moves it to where the characteristic with
// the mean speed of node and foot comes from.
constexpr int kFootPasses = 3;

// D = 2 g n Q^2 R^(-4/3) / (30 h): the roughness derivative of the friction
// term, given R^(-4/3).
Real RoughnessWeightWith(Real n, Real Q, Real h, Real radiusPower) {
  return 2 * kGravity * n * (Q * Q) * radiusPower / (kWidth * h);
}

Real RoughnessWeight(Real n, Real Q, Real h) {
  return RoughnessWeightWith(n, Q, h, PowerAbs(HydraulicRadius(h), kMinusFourThirds));
}

// a = ((v2 - v0) - 2 (v1 - v0)) / dx^2 / 2, b = ((v1 - v0) - dx^2 a) / dx:
// the quadratic through the three nodes in Newton form.
ParabolaCoefficients AdjointParabola(Real v0, Real v1, Real v2) {
  const Real dx2 = SpacingSquared();
  ParabolaCoefficients p;
  p.a = ((v2 - v0) - 2 * (v1 - v0)) / dx2 / 2;
  p.b = ((v1 - v0) - dx2 * p.a) / kSpacing;
  p.f0 = v0;
  return p;
}

// The parabolas of AdjointP and AdjointR for every stencil centre: they
// change only when a backward step completes.
struct AdjointParabolas {
  ParabolaCoefficients p[kNodeCount];
  ParabolaCoefficients r[kNodeCount];
};

void PrepareAdjointParabolas(AdjointParabolas& parabolas, const FlowState& f) {
  for (int m = 1; m <= 11; ++m) {
    parabolas.p[m] = AdjointParabola(f.AdjointP[m - 1], f.AdjointP[m], f.AdjointP[m + 1]);
    parabolas.r[m] = AdjointParabola(f.AdjointR[m - 1], f.AdjointR[m], f.AdjointR[m + 1]);
  }
}

// p and r interpolated at a foot.
struct AdjointValues {
  Real p;
  Real r;
};

// The parabolas of AdjointP and AdjointR through the stencil of node j, at x.
[[gnu::always_inline]] inline AdjointValues InterpolateAdjoint(const AdjointParabolas& parabolas, int j,
                                                               Real x) {
  const int m = StencilCentre(j);
  const Real d = x - NodePosition(m - 1);
  return AdjointValues{EvaluateParabola(parabolas.p[m], d), EvaluateParabola(parabolas.r[m], d)};
}

// Everything interpolated during one backward step: the flow of the later
// level and the adjoint variables there.
struct SweepParabolas {
  FootInterpolation flow;
  AdjointParabolas adjoint;
};

// The parts of K that depend on the state alone: F and (F / h)(1 + 40 / (2h + 30)).
struct SourceState {
  Real Q, F, depthTerm;
};

SourceState SourceStateWith(Real Q, Real h, Real F) {
  return SourceState{Q, F, (F / h) * (1 + kFrictionDepthFactor / (2 * h + kWidth))};
}

[[gnu::always_inline]] inline SourceState SourceStateOf(Real n, Real Q, Real h) {
  return SourceStateWith(Q, h, FrictionTerm(n, Q, h));
}

// What the sweep needs of a node's state at the earlier level: the source
// state of its friction term and its roughness weight, whose powers of R
// come from one logarithm.
struct NodeTerms {
  SourceState source;
  Real weight;
};

NodeTerms NodeTermsOf(Real n, Real Q, Real h) {
  const RadiusPowers powers = RadiusPowersOf(HydraulicRadius(h));
  return NodeTerms{SourceStateWith(Q, h, FrictionTermWith(n, Q, h, powers.fourThirds)),
                   RoughnessWeightWith(n, Q, h, powers.minusFourThirds)};
}

// At Q = 0 the discharge derivative of F = c Q |Q| is 2 c |Q| = 0: the term
// lambda sign(Q) 2F / Q takes that limit instead of 0 / 0.
Real SourceCoefficient(const SourceState& state, Real lambda) {
  const Real dischargeTerm = state.Q == 0 ? 0 : lambda * Sign(state.Q) * 2 * state.F / state.Q;
  return dischargeTerm - state.depthTerm - kBedSlopeDerivative;
}

// A foot of one characteristic through node j at level k - 1, traced to
// level k, with the values interpolated there.
struct Foot {
  Real x;
  FootValues values;
};

// Locates the foot of the characteristic of sign s through node j (at xj),
// starting from the mean of the node at level k - 1 and its neighbour at
// level k. After the passes x is the fourth position, the values those of
// the third.
[[gnu::always_inline]] inline Foot LocateFoot(const FlowState& f, const FootInterpolation& parabolas, int j,
                                              int neighbour, int k, Real xj, Real s, Real dt) {
  Real hm = (f.Depth[j][k - 1] + f.Depth[neighbour][k]) / 2;
  Real qm = (f.Discharge[j][k - 1] + f.Discharge[neighbour][k]) / 2;
  Foot foot;
  foot.x = xj - CharacteristicSpeed(qm, hm, s) * dt;
  for (int pass = 1; pass <= kFootPasses; ++pass) {
    foot.values = InterpolateAtFoot(parabolas, j, foot.x);
    hm = (f.Depth[j][k - 1] + foot.values.depth) / 2;
    qm = (f.Discharge[j][k - 1] + foot.values.discharge) / 2;
    foot.x = xj - CharacteristicSpeed(qm, hm, s) * dt;
  }
  return foot;
}

// End node: p from the boundary condition (factor -2 downstream, +2
// upstream), r from the one characteristic that reaches it from inside.
void SolveEndNode(TaskState& task, const SourceState& node, const SweepParabolas& parabolas, int j, int k, Real xj,
                  Real s, Real factor, const LevelArray& observed, Real dt) {
  FlowState& f = task.flow;
  const int neighbour = j == 0 ? 1 : j - 1;
  const Foot foot = LocateFoot(f, parabolas.flow, j, neighbour, k, xj, s, dt);
  const AdjointValues at = InterpolateAdjoint(parabolas.adjoint, j, foot.x);
  Real lambda = kWidth * CharacteristicSpeed(foot.values.discharge, foot.values.depth, s);

  const Real h = f.Depth[j][k - 1];
  const Real Q = f.Discharge[j][k - 1];
  const Real u = Q / kWidth / h;
  const Real p = factor * (h - observed[k - 1]) / ((kGravity * h - u * u) * kWidth);
  f.AdjointPNew[j] = p;

  const FootValues& v = foot.values;
  Real source = SourceCoefficient(SourceStateOf(v.roughness, v.discharge, v.depth), lambda) * at.p;
  Real r = at.r - (p - at.p) * lambda + source * dt;

  lambda = (kWidth * CharacteristicSpeed(Q, h, s) + lambda) / 2;
  source = SourceCoefficient(node, lambda) * p + source;
  r = at.r - (p - at.p) * lambda + source * dt / 2;
  f.AdjointRNew[j] = r;
}

void SolveInteriorNode(TaskState& task, const SourceState& node, const SweepParabolas& parabolas, int j, int k,
                       Real dt) {
  FlowState& f = task.flow;
  const Real xj = NodePosition(j);
  const Foot left = LocateFoot(f, parabolas.flow, j, j - 1, k, xj, -1, dt);
  const Foot right = LocateFoot(f, parabolas.flow, j, j + 1, k, xj, +1, dt);
  Real lambdaL = kWidth * CharacteristicSpeed(left.values.discharge, left.values.depth, -1);
  Real lambdaR = kWidth * CharacteristicSpeed(right.values.discharge, right.values.depth, +1);
  const AdjointValues atR = InterpolateAdjoint(parabolas.adjoint, j, right.x);
  const AdjointValues atL = InterpolateAdjoint(parabolas.adjoint, j, left.x);

  // Predictor: source and lambda at the feet.
  const FootValues &vR = right.values, &vL = left.values;
  Real sR = SourceCoefficient(SourceStateOf(vR.roughness, vR.discharge, vR.depth), lambdaR) * atR.p;
  Real sL = SourceCoefficient(SourceStateOf(vL.roughness, vL.discharge, vL.depth), lambdaL) * atL.p;
  Real p = (lambdaR * atR.p + (atR.r - atL.r) - lambdaL * atL.p + (sR - sL) * dt) / (lambdaR - lambdaL);
  Real r = atL.r - (p - atL.p) * lambdaL + sL * dt;

  // Corrector: lambda averaged between foot and node, trapezoid of the source.
  const Real h = f.Depth[j][k - 1];
  const Real Q = f.Discharge[j][k - 1];
  const CharacteristicSpeedPair speeds = CharacteristicSpeeds(Q, h);
  lambdaL = (kWidth * speeds.minus + lambdaL) / 2;
  lambdaR = (kWidth * speeds.plus + lambdaR) / 2;
  // node: one friction term for both characteristics.
  sR = SourceCoefficient(node, lambdaR) * p + sR;
  sL = SourceCoefficient(node, lambdaL) * p + sL;
  p = (lambdaR * atR.p + (atR.r - atL.r) - lambdaL * atL.p + (sR - sL) * dt / 2) / (lambdaR - lambdaL);
  r = atL.r - (p - atL.p) * lambdaL + sL * dt / 2;

  f.AdjointPNew[j] = p;
  f.AdjointRNew[j] = r;
}

}  // namespace

Real AdjointSourceCoefficient(Real n, Real Q, Real h, Real lambda) {
  return SourceCoefficient(SourceStateOf(n, Q, h), lambda);
}

void CloseGradient(TaskState& task, NodeVector& gradient, Real& gradientNorm) {
  gradient[0] = 0;
  gradient[kLastNode] = 0;
  gradientNorm = TrapezoidNorm(gradient);
  // A NaN norm would pass the test below unnoticed (a comparison with NaN is
  // false) and the methods would go on with it: the task stops here, naming
  // the first node whose gradient is not finite (or, should finite values
  // overflow the norm, the largest).
  if (!IsFinite(gradientNorm)) {
    const int node = FirstNonFiniteNode(gradient);
    FailNotFinite(task, NodeMessage(kGradientNotFinite, node != 0 ? node : LargestNode(gradient)));
    return;
  }
  if (gradientNorm <= task.MachineEpsilon) task.StopFlag = 1;
}

void AdjointGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm) {
  if (task.StopFlag) return;  // no sweep, and none counted
  ++task.Evaluations.adjointSweeps;
  FlowState& f = task.flow;
  f.AdjointP.fill(0);
  f.AdjointR.fill(0);
  gradient.fill(0);

  // Roughness weights of the later level, carried to the next backward step.
  NodeVector weightLater;
  for (int j = 0; j < kNodeCount; ++j)
    weightLater[j] = RoughnessWeight(n[j], f.Discharge[j][kLastLevel], f.Depth[j][kLastLevel]);

  SweepParabolas parabolas;
  PrepareRoughnessParabolas(parabolas.flow, n);
  for (int k = kLastLevel; k >= 1; --k) {
    const Real dt = f.LevelTime[k - 1] - f.LevelTime[k];  // negative: backward in time
    LevelParabolasOfSolve(parabolas.flow, f, k);
    PrepareAdjointParabolas(parabolas.adjoint, f);
    NodeTerms earlier[kNodeCount];
    for (int j = 0; j < kNodeCount; ++j) earlier[j] = NodeTermsOf(n[j], f.Discharge[j][k - 1], f.Depth[j][k - 1]);
    SolveEndNode(task, earlier[kLastNode].source, parabolas, kLastNode, k, kReachLength, -1, -2,
                 f.ObservedDepthDownstream, dt);
    SolveEndNode(task, earlier[0].source, parabolas, 0, k, 0, +1, 2, f.ObservedDepthUpstream, dt);
    for (int j = 1; j <= 11; ++j) SolveInteriorNode(task, earlier[j].source, parabolas, j, k, dt);

    for (int j = 0; j < kNodeCount; ++j) {
      const Real weightEarlier = earlier[j].weight;
      gradient[j] = gradient[j] + ((f.AdjointP[j] * weightLater[j] + f.AdjointPNew[j] * weightEarlier) * 0.5L) *
                                      (f.LevelTime[k] - f.LevelTime[k - 1]);
      weightLater[j] = weightEarlier;
    }
    f.AdjointP = f.AdjointPNew;
    f.AdjointR = f.AdjointRNew;
  }

  CloseGradient(task, gradient, gradientNorm);
}

}  // namespace tarvesk
