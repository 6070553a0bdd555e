// The calibration of a reach's roughness parameters p to observed depths:
// the residuals of every observation, weighted to the noise of the reach,
//   r_i = (noise / sd_i) (h(gauge_i, t_i; p) - observed_i)   (sd_i = noise without its own),
// with their exact Jacobian from one solve in dual numbers, Tikhonov rows
// sqrt(alpha) (p - prior), and a Levenberg-Marquardt solve within the
// parameters' bounds (the steps of Madsen, Nielsen and Tingleff, Methods
// for non-linear least squares problems, 2004, Algorithm 3.16, with
// Marquardt's scaling, each trial clipped into the bounds).
//
// It stops by a rule that needs no reference roughness:
//   1 (gradient)  every parameter free of a bound has |(J^T r)_i| <= gtol |J_i| |r|,
//                 or the cost is 0;
//   2 (cost)      an accepted step lowers the cost by at most ftol of it;
//   3 (step)      an accepted step has |dp| <= xtol (|p| + xtol);
//   0             the iteration limit, or the damping overflows.
// Beside the estimate: the singular values and vectors of the Jacobian of
// the observations (what the gauges see), its numerical rank, and the
// linearised posterior covariance
//   Cov = noise^2 A^-1 (J_obs^T J_obs) A^-1,  A = J^T J (observations and prior),
// infinite along any direction whose singular value is below
// kRankThreshold of the largest.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Observations.h"
#include "Reach.h"
#include "ReachSolve.h"

namespace tarvesk::field {

constexpr Real kRankThreshold = 1e-6L;  // relative to the largest singular value

struct CalibrationOptions {
  int maxIterations = 100;
  Real ftol = 1e-12L, xtol = 1e-10L, gtol = 1e-10L;
  std::function<void(int iteration, Real cost, Real step)> progress;
};

struct Evaluation {
  std::vector<Real> residuals;  // the observations' rows, then the prior's
  std::vector<Real> jacobian;   // rows x parameters
  std::vector<Real> computed;   // the model's depth at each observation
  int observationRows = 0;
  ReachSolution solution;
};

// The residuals (and their Jacobian when asked) at p. False when the flow
// fails; message says where.
bool Evaluate(const Reach& reach, const Observations& obs, const std::vector<Real>& p, bool withJacobian,
              Evaluation& out);

struct Identifiability {
  std::vector<Real> singularValues;  // descending
  std::vector<Real> vectors;         // parameters x parameters, column c: singular vector c
  int rank = 0;
  Real condition = 0;
  std::vector<Real> covariance;      // parameters x parameters
  std::vector<Real> sd;              // sqrt of the diagonal; infinite where undetermined
};
Identifiability IdentifiabilityOf(const Evaluation& e, int parameters, Real noise);

struct CalibrationResult {
  std::vector<Real> x;          // the estimate
  Real cost = 0;                // 1/2 sum r^2
  std::vector<Real> fun, jac;   // residuals and Jacobian at x
  int status = 0;
  bool converged = false;       // stopped by rule 1, 2 or 3
  bool success = false;         // converged, and every parameter determined (the rule of design/Identifiability.h)
  std::string message;
  int iterations = 0;
  long long jacobianSolves = 0;  // solves in dual numbers
  Real gradientMeasure = 0, lastCostFall = 0, lastStep = 0;
  Real priorWeight = 0;
  std::string priorRule;       // how the weight was chosen: "given", or the discrepancy principle
  std::vector<Real> bias;      // the linearised bias of the prior, -A^-1 alpha (x - prior), when alpha > 0
  Identifiability id;
  std::vector<bool> atBound, determined;
  std::vector<std::string> warnings;
  Evaluation at;               // everything at x
};

// The discrepancy principle: the prior weight alpha at which the misfit of
// the observations, sum r_obs^2, equals their number times noise^2 (each
// residual in metres at the reach's noise), found by bisection on log10
// alpha in [kLeastLogWeight, kMostLogWeight] over calibrations from the
// start; alpha = 0 when the observations alone do not fit below it.
constexpr Real kLeastLogWeight = -12, kMostLogWeight = 12;
constexpr int kDiscrepancySteps = 40;

// Calibrates from the reach's start (with the weight of the discrepancy
// principle when the reach asks for it). False when the flow fails at the start
// (result.message says where); a failure later rejects that step.
bool Calibrate(const Reach& reach, const Observations& obs, const CalibrationOptions& options,
               CalibrationResult& result);

// The largest posterior sd of a determined parameter: the channel model's
// rule (design/Identifiability.h) over the parameter's own bounds.
Real LargestDeterminedStd(const Reach& reach, int i);

}  // namespace tarvesk::field
