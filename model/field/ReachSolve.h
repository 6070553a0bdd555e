// One flow solve on a reach at a roughness given by its parameters p: the
// set-up of level 0 (the twin's steady profile, or the scheme's own steady
// state of that roughness), the boundary series at every level, the solve
// of the generic flow solver on the reach, and, when asked, the exact
// derivative of every depth with respect to every parameter (the same
// solver in dual numbers with tangents in double, the number type of the
// model library's Jacobian: the depths are those of the solve in extended
// reals to the bit, the derivatives to a relative 1e-14 of their column's
// largest). Beside them the largest Courant number met and the volume
// balance of the solve.
#pragma once

#include <string>
#include <vector>

#include "Reach.h"

namespace tarvesk::field {

// The most parameters a solve with derivatives carries.
constexpr int kMaxParameters = 64;

// The scheme's steady state is reached by marching the first boundary
// values until no depth or discharge changes by more than this, relative to
// its size, from one level to the next (with every derivative, when
// carried), in at most kMaxEquilibriumLevels levels.
constexpr Real kEquilibriumTolerance = 1e-15L;
constexpr int kMaxEquilibriumLevels = 200000;

// The volume balance of a solve (trapezoidal rules in space and time):
// stored = V(end) - V(0), carried = the integral of inflow minus outflow,
// error = stored - carried, relative to the integral of the inflow.
struct VolumeBalance {
  Real stored = 0, carried = 0, error = 0, relative = 0;
};

struct ReachSolution {
  int nodes = 0, levels = 0, parameters = 0;
  std::vector<Real> depth;       // [j * levels + k]
  std::vector<Real> discharge;   // [j * levels + k]
  std::vector<Real> derivative;  // [(j * levels + k) * parameters + i], when asked
  std::vector<Real> levelTime;
  std::vector<Real> roughness;   // per node
  Real timeStep = 0;
  Real largestCourant = 0;       // max (|u| + c) dt / dx over every node and level solved
  int equilibriumLevels = 0;     // levels marched to the steady state, when it is the set-up
  VolumeBalance volume;
  bool solved = false;
  std::string message;           // why the solve failed, and where
  Real Depth(int j, int k) const { return depth[static_cast<std::size_t>(j) * levels + k]; }
};

// The time step of the reach: the one given, or the one of its Courant
// number on the twin's level 0. The levels' times are those the solver forms.
Real TimeStepOf(const Reach& reach);
std::vector<Real> LevelTimes(const Reach& reach, Real timeStep);

// Solves the reach at parameters p (Reach::Parameters() of them). False
// when the flow fails; the message names the node (its km) and the level
// (its time).
bool SolveReach(const Reach& reach, const std::vector<Real>& p, bool withDerivative, ReachSolution& out);

}  // namespace tarvesk::field
