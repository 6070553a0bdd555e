/*
 * Turns a design into the numbers a fit needs: synthetic observations with reproducible noise, the
 * weighted residuals with their Jacobian, and the time-integrated functional with its gradient.
 * DesignResiduals and DesignFunctional walk the same observed nodes and levels and add the same
 * two regularisation terms, so a change to one usually needs its counterpart in the other, and
 * ResidualCount must keep matching the rows that DesignResiduals writes.
 */
#include "ObservationDesign.h"

#include <cmath>
#include <random>

namespace tarvesk::design {

namespace {

constexpr Real kPi = 3.14159265358979323846264338327950288L;

// A uniform deviate in (0, 1) from the top 53 bits of one draw.
Real UniformOpen(std::mt19937_64& engine) {
  // The half keeps the result off both 0 and 1: the smallest value is 0.5 / 2^53, so the logarithm
  // taken of it later stays finite.
  return (static_cast<Real>(engine() >> 11) + 0.5L) / 9007199254740992.0L;  // 2^53
}

}  // namespace

Real TimeWeight(const LevelArray& levelTime, int k) {
  const Real dt = levelTime[1] - levelTime[0];
  // The ends return first because levelTime[k + 1] does not exist at the last level. Both use the
  // first step, which presumes equal steps: for steps of 10 the weights are 5, 10, ..., 10, 5.
  if (k == 0 || k == kLastLevel) return 0.5L * dt;
  return levelTime[k + 1] - levelTime[k];
}

Real PosteriorNoise(const ObservationDesign& design, Real asked) {
  if (asked >= 0) return asked;
  return design.noise > 0 ? design.noise : kDefaultPosteriorNoise;
}

ObservationDesign DefaultDesign() {
  ObservationDesign d;
  d.gauges[0] = true;
  d.gauges[kLastNode] = true;
  d.levels.fill(true);
  // The weights have no default initialiser in the struct, so they hold no defined values until
  // set here.
  for (auto& row : d.weight) {
    for (Real& w : row) w = 1;
  }
  return d;
}

ObservationDesign AllNodesDesign() {
  ObservationDesign d = DefaultDesign();
  d.gauges.fill(true);
  return d;
}

void StandardNormalDeviates(std::uint64_t seed, Real out[kNodeCount][kLevelCount]) {
  std::mt19937_64 engine(seed);
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) {
      // Each deviate takes exactly two draws, u1 first, for every node and level whether observed
      // or not. Changing the order or the number of draws would change the noise that a seed
      // stands for.
      const Real u1 = UniformOpen(engine);
      const Real u2 = UniformOpen(engine);
      out[j][k] = std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
    }
  }
}

void ObservedDepths(const ObservationDesign& design, const GridArray& referenceDepth, GridArray& observed) {
  Real deviates[kNodeCount][kLevelCount];
  StandardNormalDeviates(design.seed, deviates);
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) observed[j][k] = referenceDepth[j][k] + design.noise * deviates[j][k];
  }
}

std::size_t ResidualCount(const ObservationDesign& design) {
  std::size_t count = 0;
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) count += design.gauges[j] && design.levels[k] ? 1 : 0;
  }
  if (design.priorWeight > 0) count += kNodeCount;
  if (design.smoothingWeight > 0) count += kNodeCount - 1;
  return count;
}

void DesignResiduals(const ObservationDesign& design, const GridArray& observed, const NodeVector& n,
                     const GridArray& depth, const Real (*derivative)[kLevelCount][kNodeCount],
                     Residuals& out) {
  out.values.clear();
  out.jacobian.clear();
  out.noiseScale.clear();
  // The row's residual, its noise scale and its 13 Jacobian entries (a
  // scratch row when there are no derivatives).
  NodeVector scratch{};
  // The returned pointer is good only until the next call, which may reallocate the Jacobian.
  // Without derivatives it points at scratch, so the regularisation rows below can write their
  // entries unconditionally.
  auto row = [&](Real value, Real noiseScale) -> Real* {
    out.values.push_back(value);
    out.noiseScale.push_back(noiseScale);
    if (derivative == nullptr) return scratch.data();
    out.jacobian.resize(out.jacobian.size() + kNodeCount, 0);
    return &*(out.jacobian.end() - kNodeCount);
  };
  for (int j = 0; j < kNodeCount; ++j) {
    if (!design.gauges[j]) continue;
    for (int k = 0; k < kLevelCount; ++k) {
      if (!design.levels[k]) continue;
      // The root makes the squared residual carry the weight once: weight 4 and a misfit of 0.1
      // give a residual of 0.2, whose square 0.04 is 4 * 0.01.
      const Real s = std::sqrt(design.weight[j][k]);
      Real* columns = row(s * (depth[j][k] - observed[j][k]), s);
      for (int i = 0; derivative != nullptr && i < kNodeCount; ++i) columns[i] = s * derivative[j][k][i];
    }
  }
  if (design.priorWeight > 0) {
    const Real s = std::sqrt(design.priorWeight);
    for (int j = 0; j < kNodeCount; ++j) row(s * (n[j] - design.prior[j]), 0)[j] = s;
  }
  if (design.smoothingWeight > 0) {
    const Real s = std::sqrt(design.smoothingWeight);
    for (int j = 0; j + 1 < kNodeCount; ++j) {
      Real* columns = row(s * (n[j + 1] - n[j]), 0);
      columns[j] = -s;
      columns[j + 1] = s;
    }
  }
}

Real DesignFunctional(const ObservationDesign& design, const GridArray& observed, const NodeVector& n,
                      const GridArray& depth, const Real (*derivative)[kLevelCount][kNodeCount],
                      const LevelArray& levelTime, NodeVector& gradient) {
  gradient.fill(0);
  Real J = 0;
  for (int j = 0; j < kNodeCount; ++j) {
    if (!design.gauges[j]) continue;
    for (int k = 0; k < kLevelCount; ++k) {
      if (!design.levels[k]) continue;
      const Real tw = TimeWeight(levelTime, k) * design.weight[j][k];
      const Real e = depth[j][k] - observed[j][k];
      J += tw * e * e;
      // Unlike DesignResiduals, this reads derivative without a null check, so a caller with no
      // derivatives has to pass an array of zeros.
      for (int i = 0; i < kNodeCount; ++i) gradient[i] += 2 * tw * e * derivative[j][k][i];
    }
  }
  // An observation at an inner level carries a step of time as its weight, so the regularisation
  // is multiplied by dt to keep the balance it has in the residuals.
  const Real dt = levelTime[1] - levelTime[0];
  if (design.priorWeight > 0) {
    for (int j = 0; j < kNodeCount; ++j) {
      const Real e = n[j] - design.prior[j];
      J += dt * design.priorWeight * e * e;
      gradient[j] += 2 * dt * design.priorWeight * e;
    }
  }
  if (design.smoothingWeight > 0) {
    for (int j = 0; j + 1 < kNodeCount; ++j) {
      const Real e = n[j + 1] - n[j];
      J += dt * design.smoothingWeight * e * e;
      gradient[j + 1] += 2 * dt * design.smoothingWeight * e;
      gradient[j] -= 2 * dt * design.smoothingWeight * e;
    }
  }
  return J;
}

}  // namespace tarvesk::design
