// Observation design on the channel model: which nodes carry a gauge, which
// time levels are observed, the noise on the observed depths, the weight of
// every observation and a Tikhonov regularisation of the roughness. For a
// design, the residuals (computed minus observed depths, weighted) with
// their exact Jacobian, and the design's functional with its exact
// gradient, from one solve of the flow in dual numbers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Units2/NumberTypes.h"
#include "Units2/flow/FlowState.h"

namespace tarvesk::design {

struct ObservationDesign {
  std::array<bool, kNodeCount> gauges{};   // true where a node is observed
  std::array<bool, kLevelCount> levels{};  // true where a time level is observed
  Real weight[kNodeCount][kLevelCount];    // weight of the observation of node j at level k
  Real noise = 0;                          // standard deviation (m) of the Gaussian noise on the depths
  std::uint64_t seed = 1;                  // of the noise
  Real priorWeight = 0;                    // alpha of alpha |n - prior|^2
  NodeVector prior{};                      // the roughness the regularisation pulls towards
  Real smoothingWeight = 0;                // beta of beta sum_j (n_{j+1} - n_j)^2
};

// The depth noise (m) that the posterior standard deviation assumes for a
// design without noise of its own: 1 cm.
constexpr Real kDefaultPosteriorNoise = 0.01L;

// The noise of the posterior: the one asked for when it is not negative,
// else the design's when it has some, else kDefaultPosteriorNoise.
Real PosteriorNoise(const ObservationDesign& design, Real asked);

// The system's design: gauges at the two ends, every level observed with
// weight 1, no noise, no regularisation.
ObservationDesign DefaultDesign();
// Every node a gauge, otherwise the default.
ObservationDesign AllNodesDesign();

// The standard normal deviates of the noise, one per node and level in the
// order node 0 level 0, node 0 level 1, ...: the same for every design of
// one seed, whichever nodes it observes (Box-Muller on a 64-bit Mersenne
// twister, both fixed by the standard).
void StandardNormalDeviates(std::uint64_t seed, Real out[kNodeCount][kLevelCount]);

// The observed depths of a design: the reference depths plus noise * the
// standard normal deviates of its seed.
void ObservedDepths(const ObservationDesign& design, const GridArray& referenceDepth, GridArray& observed);

// The number of residuals: one per observed node and level, then 13 rows of
// the prior (when its weight is above 0) and 12 of the first differences
// (when theirs is).
std::size_t ResidualCount(const ObservationDesign& design);

// The residuals at roughness n from the depths h and their derivatives
// dh[j][k]/dn[i]: sqrt(w) (h - observed) in m for each observation (node
// by node, level by level), sqrt(alpha) (n_j - prior_j) and
// sqrt(beta) (n_{j+1} - n_j); the Jacobian row by row, 13 columns.
// Without derivatives (nullptr) the Jacobian is left empty. noiseScale is
// what one unit of depth noise moves each residual: sqrt(w) for an
// observation, 0 for a row of the regularisation.
struct Residuals {
  std::vector<Real> values;
  std::vector<Real> jacobian;  // values.size() rows of kNodeCount
  std::vector<Real> noiseScale;
};
void DesignResiduals(const ObservationDesign& design, const GridArray& observed, const NodeVector& n,
                     const GridArray& depth, const Real (*derivative)[kLevelCount][kNodeCount],
                     Residuals& out);

// The trapezoid weight in time of level k: half the step at the first and
// last level, the step to the next level at the others (the system's rule).
Real TimeWeight(const LevelArray& levelTime, int k);

// The design's functional: the time integral (trapezoidal rule over the
// level times, as the system's functional) of the weighted squared misfit at
// the observed nodes and levels, plus dt times the regularisation, so that
// it weighs as in the residuals. With the default design it is the
// system's functional. The gradient is dJ/dn at all 13 nodes.
Real DesignFunctional(const ObservationDesign& design, const GridArray& observed, const NodeVector& n,
                      const GridArray& depth, const Real (*derivative)[kLevelCount][kNodeCount],
                      const LevelArray& levelTime, NodeVector& gradient);

}  // namespace tarvesk::design
