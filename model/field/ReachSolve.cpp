#include "ReachSolve.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "Units2/flow/DualNumber.h"
#include "Units2/flow/GenericFlowSolver.h"
#include "Units2/flow/Hydraulics.h"

namespace tarvesk::field {

namespace {

std::string Format(const char* format, double a, double b) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Fills level 0 of the twin set-up: the discharge of the inflow at time 0
// at every node, the upstream depth given, the Runge-Kutta profile of the
// given roughness downstream of it.
void TwinLevelZero(const Reach& reach, const ReachChannel& ch, std::vector<Real>& depth,
                   std::vector<Real>& discharge) {
  const int L = reach.levels;
  generic::GridView<Real> h{depth.data(), L}, q{discharge.data(), L};
  for (int j = 0; j < reach.nodes; ++j) q[j][0] = reach.upstream.At(0);
  h[0][0] = reach.initialUpstreamDepth;
  SteadyProfileIn(ch, h, q, reach.initialRoughness);
}

// The prescribed end values of level k at time t: the inflow upstream, the
// discharge or stage downstream.
template <typename T>
void SetBoundary(const Reach& reach, generic::GridView<T>& depth, generic::GridView<T>& discharge, int k, Real t) {
  discharge[0][k] = T(reach.upstream.At(t));
  const int last = reach.nodes - 1;
  if (reach.downstream == EndCondition::kDischarge) discharge[last][k] = T(reach.downstreamSeries.At(t));
  if (reach.downstream == EndCondition::kStage) depth[last][k] = T(reach.downstreamSeries.At(t));
}

template <typename T>
Real LargestChange(const T& now, const T& before) {
  Real change = std::fabs(ValueOf(now) - ValueOf(before)) / (std::fabs(ValueOf(now)) + 1);
  if constexpr (!std::is_same_v<T, Real>) {
    for (std::size_t i = 0; i < now.tangent.size(); ++i) {
      const Real c = std::fabs(now.tangent[i] - before.tangent[i]) / (std::fabs(now.tangent[i]) + 1);
      if (c > change) change = c;
    }
  }
  return change;
}

// The scheme's own steady state for roughness n and the boundary values of
// time 0: levels marched from a first guess (the twin's level 0 when the
// reach gives one, else a uniform depth) until nothing changes.
template <typename T>
bool MarchToEquilibrium(const Reach& reach, const ReachChannel& ch, const std::vector<T>& n, Real dt,
                        std::vector<T>& depth0, std::vector<T>& discharge0, int& marched, std::string& message) {
  const int N = reach.nodes;
  ReachChannel step = ch;
  step.levels = 2;
  std::vector<T> depth(2 * N), discharge(2 * N);
  generic::GridView<T> h{depth.data(), 2}, q{discharge.data(), 2};
  for (int j = 0; j < N; ++j) {
    h[j][0] = depth0[j];
    q[j][0] = discharge0[j];
  }
  SetBoundary(reach, h, q, 1, 0);
  Real times[2] = {0, 0};
  for (marched = 1; marched <= kMaxEquilibriumLevels; ++marched) {
    times[0] = 0;
    generic::ReachFlowGrid<T> grid{h, q, times, dt};
    const int failed = generic::SolveLevelsIn<T>(step, grid, n);
    if (failed != generic::kNoFailedNode) {
      message = Format("the flow fails on its way to the steady state at km %.3f after %.0f levels",
                       static_cast<double>(reach.NodeKm(failed)), marched);
      return false;
    }
    Real change = 0;
    for (int j = 0; j < N; ++j) {
      const Real ch1 = LargestChange(h[j][1], h[j][0]);
      const Real ch2 = LargestChange(q[j][1], q[j][0]);
      if (ch1 > change) change = ch1;
      if (ch2 > change) change = ch2;
      h[j][0] = h[j][1];
      q[j][0] = q[j][1];
    }
    if (!(change == change)) break;
    if (change <= kEquilibriumTolerance) {
      for (int j = 0; j < N; ++j) {
        depth0[j] = h[j][0];
        discharge0[j] = q[j][0];
      }
      return true;
    }
  }
  message = Format("the scheme reaches no steady state of the first boundary values in %.0f levels (%g)",
                   kMaxEquilibriumLevels, static_cast<double>(kEquilibriumTolerance));
  return false;
}

template <typename T>
bool SolveReachIn(const Reach& reach, const std::vector<Real>& p, ReachSolution& out) {
  const ReachChannel ch = ChannelOf(reach);
  const int N = reach.nodes, L = reach.levels, P = reach.Parameters();
  // n = M p, each node roughness with its derivatives dn_j / dp_i = M_ji.
  std::vector<T> n(N);
  out.roughness.assign(N, 0);
  for (int j = 0; j < N; ++j) {
    Real value = 0;
    for (int i = 0; i < P; ++i) value += reach.map[static_cast<std::size_t>(j) * P + i] * p[i];
    T nj(value);
    if constexpr (!std::is_same_v<T, Real>) {
      for (int i = 0; i < P; ++i) nj.tangent[i] = reach.map[static_cast<std::size_t>(j) * P + i];
    }
    n[j] = nj;
    out.roughness[j] = value;
  }
  const Real dt = TimeStepOf(reach);
  std::vector<T> depth(static_cast<std::size_t>(N) * L), discharge(static_cast<std::size_t>(N) * L);
  generic::GridView<T> h{depth.data(), L}, q{discharge.data(), L};
  {
    std::vector<Real> h0(static_cast<std::size_t>(N) * L, 0), q0(static_cast<std::size_t>(N) * L, 0);
    if (reach.initial == InitialState::kTwin || reach.initialUpstreamDepth > 0) TwinLevelZero(reach, ch, h0, q0);
    for (int j = 0; j < N; ++j) {
      h[j][0] = T(h0[static_cast<std::size_t>(j) * L]);
      q[j][0] = T(q0[static_cast<std::size_t>(j) * L]);
    }
  }
  out.equilibriumLevels = 0;
  if (reach.initial == InitialState::kEquilibrium) {
    std::vector<T> h0(N), q0(N);
    for (int j = 0; j < N; ++j) {
      q0[j] = T(reach.upstream.At(0));
      h0[j] = h[j][0];
    }
    if (reach.initialUpstreamDepth <= 0) {
      // A first guess without a profile: uniform flow of the inflow at the
      // mean roughness, or the stage of the downstream end.
      Real mean = 0;
      for (int j = 0; j < N; ++j) mean += ValueOf(n[j]) / N;
      Real guess = reach.downstream == EndCondition::kStage ? reach.downstreamSeries.At(0) : 0;
      if (guess <= 0) {
        // Manning's formula solved for the depth by bisection on [1e-3, 1e3] m.
        Real lo = 1e-3L, hi = 1e3L;
        for (int it = 0; it < 200; ++it) {
          const Real mid = (lo + hi) / 2;
          (generic::NormalDischargeIn(ch, mean, mid) < reach.upstream.At(0) ? lo : hi) = mid;
        }
        guess = (lo + hi) / 2;
      }
      for (int j = 0; j < N; ++j) h0[j] = T(guess);
    }
    if (!MarchToEquilibrium(reach, ch, n, dt, h0, q0, out.equilibriumLevels, out.message)) return false;
    for (int j = 0; j < N; ++j) {
      h[j][0] = h0[j];
      q[j][0] = q0[j];
    }
  }
  out.levelTime = LevelTimes(reach, dt);
  for (int k = 1; k < L; ++k) SetBoundary(reach, h, q, k, out.levelTime[k]);
  if (reach.downstream != EndCondition::kNormalDepth) SetBoundary(reach, h, q, 0, 0);
  std::vector<Real> times(L, 0);
  generic::ReachFlowGrid<T> grid{h, q, times.data(), dt};
  int failedLevel = 0;
  const int failed = generic::SolveLevelsIn<T>(ch, grid, n, 0, &failedLevel);
  out.nodes = N;
  out.levels = L;
  out.parameters = P;
  out.timeStep = dt;
  out.depth.assign(static_cast<std::size_t>(N) * L, 0);
  out.discharge.assign(static_cast<std::size_t>(N) * L, 0);
  for (std::size_t i = 0; i < depth.size(); ++i) {
    out.depth[i] = ValueOf(depth[i]);
    out.discharge[i] = ValueOf(discharge[i]);
  }
  if (failed != generic::kNoFailedNode) {
    out.message = Format("the depth of water is not above zero at km %.3f at t = %.0f s",
                         static_cast<double>(reach.NodeKm(failed)), static_cast<double>(out.levelTime[failedLevel]));
    return false;
  }
  if constexpr (!std::is_same_v<T, Real>) {
    out.derivative.assign(static_cast<std::size_t>(N) * L * P, 0);
    for (std::size_t i = 0; i < depth.size(); ++i) {
      for (int c = 0; c < P; ++c) out.derivative[i * P + c] = depth[i].tangent[c];
    }
  } else {
    out.derivative.clear();
  }
  // The largest Courant number, and the volume balance.
  Real largest = 0;
  for (int j = 0; j < N; ++j) {
    for (int k = 0; k < L; ++k) {
      const Real Q = out.discharge[static_cast<std::size_t>(j) * L + k], hd = out.Depth(j, k);
      const Real c = (std::fabs(Q / ch.width / hd) + std::sqrt(ch.gravity * hd)) * dt / ch.spacing;
      if (!(c <= largest)) largest = c;
    }
  }
  out.largestCourant = largest;
  auto volume = [&](int k) {
    Real v = 0;
    for (int j = 0; j + 1 < N; ++j) v += (out.Depth(j, k) + out.Depth(j + 1, k)) / 2 * ch.width * ch.spacing;
    return v;
  };
  Real carried = 0, inflow = 0;
  for (int k = 0; k + 1 < L; ++k) {
    const Real span = out.levelTime[k + 1] - out.levelTime[k];
    const Real in = (out.discharge[k] + out.discharge[k + 1]) / 2;
    const std::size_t last = static_cast<std::size_t>(N - 1) * L;
    const Real outQ = (out.discharge[last + k] + out.discharge[last + k + 1]) / 2;
    carried += (in - outQ) * span;
    inflow += in * span;
  }
  out.volume.stored = volume(L - 1) - volume(0);
  out.volume.carried = carried;
  out.volume.error = out.volume.stored - carried;
  out.volume.relative = inflow != 0 ? out.volume.error / inflow : 0;
  bool finite = true;
  for (Real v : out.depth) finite = finite && std::isfinite(v);
  if (!finite) {
    out.message = "a depth of the solve is not finite";
    return false;
  }
  return true;
}

template <int K>
bool SolveWithDerivative(const Reach& reach, const std::vector<Real>& p, ReachSolution& out) {
  return SolveReachIn<Dual<K>>(reach, p, out);
}

}  // namespace

Real TimeStepOf(const Reach& reach) {
  if (reach.timeStep > 0) return reach.timeStep;
  // The twin's level 0 sets the step: dt = courant dx / max(u + c) at the two ends.
  const ReachChannel ch = ChannelOf(reach);
  std::vector<Real> h(static_cast<std::size_t>(reach.nodes) * reach.levels, 0), q(h.size(), 0);
  TwinLevelZero(reach, ch, h, q);
  const int L = reach.levels, last = reach.nodes - 1;
  const Real lambda0 = generic::CharacteristicSpeedIn(ch, q[0], h[0], +1);
  const Real lambdaN = generic::CharacteristicSpeedIn(ch, q[static_cast<std::size_t>(last) * L],
                                                      h[static_cast<std::size_t>(last) * L], +1);
  const Real lambdaMax = lambda0 < lambdaN ? lambdaN : lambda0;
  return reach.courant * reach.spacing / lambdaMax;
}

std::vector<Real> LevelTimes(const Reach& reach, Real timeStep) {
  std::vector<Real> t(reach.levels, 0);
  for (int k = 0; k + 1 < reach.levels; ++k) t[k + 1] = t[k] + timeStep;
  return t;
}

bool SolveReach(const Reach& reach, const std::vector<Real>& p, bool withDerivative, ReachSolution& out) {
  out = ReachSolution{};
  out.solved = false;
  const int P = reach.Parameters();
  bool ok = false;
  if (!withDerivative) {
    ok = SolveReachIn<Real>(reach, p, out);
  } else if (P <= 4) {
    ok = SolveWithDerivative<4>(reach, p, out);
  } else if (P <= 8) {
    ok = SolveWithDerivative<8>(reach, p, out);
  } else if (P <= 16) {
    ok = SolveWithDerivative<16>(reach, p, out);
  } else if (P <= 32) {
    ok = SolveWithDerivative<32>(reach, p, out);
  } else if (P <= kMaxParameters) {
    ok = SolveWithDerivative<kMaxParameters>(reach, p, out);
  } else {
    out.message = "at most 64 roughness parameters";
  }
  out.solved = ok;
  return ok;
}

}  // namespace tarvesk::field
