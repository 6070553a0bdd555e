// A river reach of the user's own: a prismatic rectangular channel of any
// length, width, bed slope and number of nodes, solved for any number of
// time levels, with an inflow hydrograph at the upstream end, a condition at
// the downstream end, an initial state, and the roughness written through a
// few parameters (one per node, one per zone, or the roughness's own
// control points). Every length is in m, every time in s, every discharge
// in m3/s.
#pragma once

#include <string>
#include <vector>

#include "Units2/NumberTypes.h"
#include "Units2/flow/Channel.h"

namespace tarvesk::field {

// A boundary series: piecewise linear between its points, held at its
// first value before them and at its last after them. A single point is a
// constant.
struct Series {
  std::vector<Real> time;
  std::vector<Real> value;
  Real At(Real t) const;
};

// A flood over a base flow: base + (peak - base) sin^2(pi (t - start) / duration)
// for start <= t <= start + duration, the base flow elsewhere.
struct Flood {
  Real base = 0, peak = 0, start = 0, duration = 0;
  Real At(Real t) const;
};

// The upstream inflow: a series (a constant is a series of one point) or a flood.
struct Inflow {
  bool isFlood = false;
  Series series;
  Flood flood;
  Real At(Real t) const { return isFlood ? flood.At(t) : series.At(t); }
};

// Level 0: the steady profile of a given roughness integrated downstream
// from a given upstream depth by Runge-Kutta, the same for every roughness
// solved for (the system's twin set-up); or the discrete steady state that
// the scheme itself holds for the roughness solved for and the boundary
// values of level 0, with its derivative.
enum class InitialState { kTwin, kEquilibrium };

// How the node roughness is written: n = M p, with M nodes x parameters.
// kControlPoints: the system's seven control points, evenly spaced from
// km 0 to the end of the reach, joined by its control curve.
enum class Parametrisation { kNodes, kZones, kControlPoints };

struct Zone {
  std::string name;
  Real fromKm = 0, toKm = 0;
};

struct Reach {
  std::string file;  // where it was read, for messages
  int nodes = 0;
  int levels = 0;
  Real length = 0;      // m
  Real spacing = 0;     // dx = length / (nodes - 1)
  Real width = 0;       // B (m)
  Real bedSlope = 0;    // S0
  Real gravity = 0;     // g (m/s2)
  Real timeStep = 0;    // dt (s); 0 until the set-up when it follows from the Courant number
  Real courant = 0;     // when above 0: dt = courant dx / max(u + c) at the two ends of level 0
  std::string startTime;  // ISO 8601 of time 0, when the observations give clock times

  Inflow upstream;
  EndCondition downstream = EndCondition::kDischarge;
  Series downstreamSeries;  // discharge or stage of the downstream end

  InitialState initial = InitialState::kEquilibrium;
  Real initialUpstreamDepth = 0;     // of the twin set-up
  std::vector<Real> initialRoughness;  // per node, of the twin set-up

  Parametrisation parametrisation = Parametrisation::kNodes;
  std::vector<Zone> zones;
  std::vector<std::string> parameterNames;
  std::vector<Real> map;  // nodes x parameters, row-major: dn_j / dp_i
  std::vector<Real> start, lower, upper, prior;
  Real priorWeight = 0;   // alpha of alpha |p - prior|^2, in the residuals' units
  bool priorWeightByDiscrepancy = false;
  Real noise = 0.01L;     // sd (m) of an observation without its own

  int Parameters() const { return static_cast<int>(parameterNames.size()); }
  Real NodeKm(int j) const { return static_cast<Real>(j) * spacing / 1000; }
  // Where parameter i sits (a node, or a control point); zones span from_km..to_km.
  Real ParameterKm(int i) const;
  // n = M p.
  std::vector<Real> NodeRoughness(const std::vector<Real>& p) const;
};

// The reach as the flow solver reads it (Channel.h).
struct ReachChannel {
  template <typename X>
  using NodeArray = std::vector<X>;
  template <typename X>
  void Size(std::vector<X>& v) const {
    v.resize(nodes);
  }

  int nodes = 0, levels = 0;
  Real spacing = 0, spacingSquared = 0, width = 0, gravity = 0, gravityTimesWidth = 0, bedSlope = 0;
  EndCondition upstream = EndCondition::kDischarge, downstream = EndCondition::kDischarge;

  int NodeCount() const { return nodes; }
  int LastNode() const { return nodes - 1; }
  int LevelCount() const { return levels; }
  Real Spacing() const { return spacing; }
  Real SquaredSpacing() const { return spacingSquared; }
  Real NodePosition(int j) const { return static_cast<Real>(j) * spacing; }
  Real Width() const { return width; }
  Real Gravity() const { return gravity; }
  Real GravityTimesWidth() const { return gravityTimesWidth; }
  Real BedSlope() const { return bedSlope; }
  EndCondition Upstream() const { return upstream; }
  EndCondition Downstream() const { return downstream; }
};

ReachChannel ChannelOf(const Reach& reach);

// M of the seven control points (nodes x 7, row-major): the node roughness
// by the system's control curve through control values Y_1..Y_7 at
// i L / 6, i = 0..6.
std::vector<Real> ControlPointMap(int nodes);
// The km of control point i (0-based) on a reach of the given length (m).
Real ControlPointKm(Real length, int i);

// The system's channel as a reach: 13 nodes, 22 levels, the time step from
// the Courant number 0.9, 107 m3/s at both ends, the twin set-up of the
// given roughness from 4.5 m upstream, one parameter per node.
Reach SystemReach(const NodeVector& twinRoughness);

}  // namespace tarvesk::field
