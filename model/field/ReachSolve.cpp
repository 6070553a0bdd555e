#include "ReachSolve.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <tuple>
#include <utility>

#include "Units2/flow/DualNumber.h"
#include "Units2/flow/PackedDual.h"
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

// The derivative number of a solve: an extended real with S tangents in
// double, the number type of the model library's Jacobian.
template <int S>
using Derivatives = PackedDual<double, S>;

template <typename T>
struct TangentCount;
template <typename Tangent, int N>
struct TangentCount<PackedDual<Tangent, N>> {
  static constexpr int value = N;
};
template <typename T>
Real TangentOf(const T& x, int i) {
  return static_cast<Real>(x.Derivative(i));
}
template <typename T>
void SetTangent(T& x, int i, Real v) {
  x.tangent.Set(i, static_cast<double>(v));
}

template <typename T>
Real LargestChange(const T& now, const T& before) {
  Real change = std::fabs(ValueOf(now) - ValueOf(before)) / (std::fabs(ValueOf(now)) + 1);
  if constexpr (!std::is_same_v<T, Real>) {
    for (int i = 0; i < TangentCount<T>::value; ++i) {
      const Real c = std::fabs(TangentOf(now, i) - TangentOf(before, i)) / (std::fabs(TangentOf(now, i)) + 1);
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

// The values of a level that the scheme solves for (those not prescribed
// at an end): a depth or a discharge of a node.
struct Unknown {
  int node;
  bool discharge;
};
std::vector<Unknown> UnknownsOf(const Reach& reach) {
  std::vector<Unknown> u;
  const int last = reach.nodes - 1;
  for (int j = 0; j < reach.nodes; ++j) {
    if (!(j == last && reach.downstream == EndCondition::kStage)) u.push_back({j, false});
    const bool prescribed = j == 0 || (j == last && reach.downstream == EndCondition::kDischarge);
    if (!prescribed) u.push_back({j, true});
  }
  return u;
}

// Newton's method on the unknowns is tried where they are at most this many.
constexpr int kMaxNewtonUnknowns = 128;
constexpr int kNewtonIterations = 40;

// One level of the scheme from the level (h, q) with the boundary values of
// time 0: its values, and in dual numbers of S tangents the derivatives of
// the unknowns of the new level with respect to those of the old one.
template <int S>
bool StepWithStateDerivative(const Reach& reach, const ReachChannel& step, const std::vector<Real>& n, Real dt,
                             const std::vector<Real>& h, const std::vector<Real>& q,
                             const std::vector<Unknown>& unknowns, std::vector<Real>& F, std::vector<Real>& JF) {
  using D = Derivatives<S>;
  const int N = reach.nodes, U = static_cast<int>(unknowns.size());
  std::vector<D> depth(2 * N), discharge(2 * N);
  generic::GridView<D> hd{depth.data(), 2}, qd{discharge.data(), 2};
  for (int j = 0; j < N; ++j) {
    hd[j][0] = D(h[j]);
    qd[j][0] = D(q[j]);
  }
  for (int u = 0; u < U; ++u) SetTangent((unknowns[u].discharge ? qd : hd)[unknowns[u].node][0], u, 1);
  SetBoundary(reach, hd, qd, 1, 0);
  std::vector<D> nd(N);
  for (int j = 0; j < N; ++j) nd[j] = D(n[j]);
  Real times[2] = {0, 0};
  generic::ReachFlowGrid<D> grid{hd, qd, times, dt};
  if (generic::SolveLevelsIn<D>(step, grid, nd) != generic::kNoFailedNode) return false;
  F.assign(U, 0);
  JF.assign(static_cast<std::size_t>(U) * U, 0);
  for (int u = 0; u < U; ++u) {
    const D& next = (unknowns[u].discharge ? qd : hd)[unknowns[u].node][1];
    F[u] = next.value - (unknowns[u].discharge ? q : h)[unknowns[u].node];
    for (int v = 0; v < U; ++v) JF[static_cast<std::size_t>(u) * U + v] = TangentOf(next, v) - (u == v ? 1 : 0);
  }
  return true;
}

// a x = b for columns of b (U x C, row-major) by Gaussian elimination with
// partial pivoting; false when a is singular.
bool SolveDense(std::vector<Real> a, std::vector<Real>& b, int U, int C) {
  for (int c = 0; c < U; ++c) {
    int pivot = c;
    for (int r = c + 1; r < U; ++r) {
      if (std::fabs(a[static_cast<std::size_t>(r) * U + c]) > std::fabs(a[static_cast<std::size_t>(pivot) * U + c])) pivot = r;
    }
    if (!(std::fabs(a[static_cast<std::size_t>(pivot) * U + c]) > 0)) return false;
    if (pivot != c) {
      for (int k = 0; k < U; ++k) std::swap(a[static_cast<std::size_t>(c) * U + k], a[static_cast<std::size_t>(pivot) * U + k]);
      for (int k = 0; k < C; ++k) std::swap(b[static_cast<std::size_t>(c) * C + k], b[static_cast<std::size_t>(pivot) * C + k]);
    }
    for (int r = c + 1; r < U; ++r) {
      const Real f = a[static_cast<std::size_t>(r) * U + c] / a[static_cast<std::size_t>(c) * U + c];
      if (f == 0) continue;
      for (int k = c; k < U; ++k) a[static_cast<std::size_t>(r) * U + k] -= f * a[static_cast<std::size_t>(c) * U + k];
      for (int k = 0; k < C; ++k) b[static_cast<std::size_t>(r) * C + k] -= f * b[static_cast<std::size_t>(c) * C + k];
    }
  }
  for (int c = U - 1; c >= 0; --c) {
    for (int k = 0; k < C; ++k) {
      Real v = b[static_cast<std::size_t>(c) * C + k];
      for (int j = c + 1; j < U; ++j) v -= a[static_cast<std::size_t>(c) * U + j] * b[static_cast<std::size_t>(j) * C + k];
      b[static_cast<std::size_t>(c) * C + k] = v / a[static_cast<std::size_t>(c) * U + c];
    }
  }
  return true;
}

template <int S>
bool NewtonEquilibriumOf(const Reach& reach, const ReachChannel& step, const std::vector<Real>& n, Real dt,
                         std::vector<Real>& h, std::vector<Real>& q, const std::vector<Unknown>& unknowns,
                         std::vector<Real>& JF, int& iterations) {
  const int U = static_cast<int>(unknowns.size());
  std::vector<Real> F;
  for (iterations = 1; iterations <= kNewtonIterations; ++iterations) {
    if (!StepWithStateDerivative<S>(reach, step, n, dt, h, q, unknowns, F, JF)) return false;
    Real largest = 0;
    for (int u = 0; u < U; ++u) {
      const Real size = std::fabs((unknowns[u].discharge ? q : h)[unknowns[u].node]) + 1;
      largest = std::fmax(largest, std::fabs(F[u]) / size);
    }
    if (largest <= kEquilibriumTolerance) return true;
    std::vector<Real> delta = F;
    if (!SolveDense(JF, delta, U, 1)) return false;
    for (int u = 0; u < U; ++u) (unknowns[u].discharge ? q : h)[unknowns[u].node] -= delta[u];
  }
  return false;
}

// The steady state by Newton's method on the unknowns of one level, x =
// step(x): the values, and the Jacobian of x - step(x) at them. False when
// it does not converge (the caller marches instead).
bool NewtonEquilibrium(const Reach& reach, const ReachChannel& ch, const std::vector<Real>& n, Real dt,
                       std::vector<Real>& h, std::vector<Real>& q, std::vector<Unknown>& unknowns,
                       std::vector<Real>& JF, int& iterations) {
  unknowns = UnknownsOf(reach);
  ReachChannel step = ch;
  step.levels = 2;
  const std::size_t U = unknowns.size();
  if (U <= 32) return NewtonEquilibriumOf<32>(reach, step, n, dt, h, q, unknowns, JF, iterations);
  if (U <= 64) return NewtonEquilibriumOf<64>(reach, step, n, dt, h, q, unknowns, JF, iterations);
  if (U <= kMaxNewtonUnknowns) return NewtonEquilibriumOf<kMaxNewtonUnknowns>(reach, step, n, dt, h, q, unknowns, JF, iterations);
  return false;
}

// Level 0 as the scheme's steady state for roughness n: Newton's method
// where it converges, with the derivative dx/dp = (I - step_x)^-1 step_p
// of the implicit function; else marching.
template <typename T>
bool EquilibriumLevelZero(const Reach& reach, const ReachChannel& ch, const std::vector<T>& n, Real dt,
                          std::vector<T>& depth0, std::vector<T>& discharge0, int& levels, std::string& message) {
  const int N = reach.nodes;
  std::vector<Real> h(N), q(N), nv(N), JF;
  for (int j = 0; j < N; ++j) {
    h[j] = ValueOf(depth0[j]);
    q[j] = ValueOf(discharge0[j]);
    nv[j] = ValueOf(n[j]);
  }
  std::vector<Unknown> unknowns;
  int iterations = 0;
  if (!NewtonEquilibrium(reach, ch, nv, dt, h, q, unknowns, JF, iterations)) {
    return MarchToEquilibrium(reach, ch, n, dt, depth0, discharge0, levels, message);
  }
  levels = 0;
  for (int j = 0; j < N; ++j) {
    depth0[j] = T(h[j]);
    discharge0[j] = T(q[j]);
  }
  if constexpr (!std::is_same_v<T, Real>) {
    // step_p: one level from the steady state with the roughness carrying
    // its derivatives and the old level none.
    constexpr int P = TangentCount<T>::value;
    ReachChannel step = ch;
    step.levels = 2;
    std::vector<T> depth(2 * N), discharge(2 * N);
    generic::GridView<T> hd{depth.data(), 2}, qd{discharge.data(), 2};
    for (int j = 0; j < N; ++j) {
      hd[j][0] = T(h[j]);
      qd[j][0] = T(q[j]);
    }
    SetBoundary(reach, hd, qd, 1, 0);
    Real times[2] = {0, 0};
    generic::ReachFlowGrid<T> grid{hd, qd, times, dt};
    if (generic::SolveLevelsIn<T>(step, grid, n) != generic::kNoFailedNode) {
      return MarchToEquilibrium(reach, ch, n, dt, depth0, discharge0, levels, message);
    }
    const int U = static_cast<int>(unknowns.size());
    std::vector<Real> rhs(static_cast<std::size_t>(U) * P, 0);
    for (int u = 0; u < U; ++u) {
      const T& next = (unknowns[u].discharge ? qd : hd)[unknowns[u].node][1];
      for (int i = 0; i < P; ++i) rhs[static_cast<std::size_t>(u) * P + i] = -TangentOf(next, i);
    }
    // (step_x - I) dx = -step_p.
    if (!SolveDense(JF, rhs, U, P)) return MarchToEquilibrium(reach, ch, n, dt, depth0, discharge0, levels, message);
    for (int u = 0; u < U; ++u) {
      T& x = unknowns[u].discharge ? discharge0[unknowns[u].node] : depth0[unknowns[u].node];
      for (int i = 0; i < P; ++i) SetTangent(x, i, rhs[static_cast<std::size_t>(u) * P + i]);
    }
  }
  return true;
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
      for (int i = 0; i < P; ++i) SetTangent(nj, i, reach.map[static_cast<std::size_t>(j) * P + i]);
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
    if (!EquilibriumLevelZero(reach, ch, n, dt, h0, q0, out.equilibriumLevels, out.message)) return false;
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
      for (int c = 0; c < P; ++c) out.derivative[i * P + c] = TangentOf(depth[i], c);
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
  return SolveReachIn<Derivatives<K>>(reach, p, out);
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
