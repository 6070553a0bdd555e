// Observed depths at gauges: a CSV file with a header row and one
// observation a row,
//   gauge_km  the gauge's position along the reach (km from the upstream end)
//   time_s    seconds from the start of the solve, or
//   time      an ISO 8601 date and time (the reach file gives the start)
//   depth_m   the observed depth (m); an empty cell is a missing value
//   sd_m      optional: the standard deviation of the observation (m)
// Within a gauge the times must increase. The model is read at a gauge and
// a time by linear interpolation between the two nodes around the gauge
// and between the two levels around the time (a node and a level exactly
// when the gauge sits on the node and the time on the level).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Reach.h"
#include "ReachSolve.h"

namespace tarvesk::field {

struct Observation {
  Real km = 0, time = 0, depth = 0, sd = 0;  // sd 0: none of its own
  int line = 0;                              // in the file
};

struct Observations {
  std::string file;
  std::vector<Observation> rows;  // missing values left out
  std::vector<Real> gauges;       // the distinct positions (km), in the order met
  bool clockTimes = false;        // the file gave ISO 8601 times
};

// Reads and checks the file (start: the reach's start time, for ISO
// times). Throws InputError naming the file, line and field.
Observations ReadObservations(const std::string& path, const std::string& startTime);
// Seconds since 1970-01-01T00:00:00Z of an ISO 8601 date and time
// (YYYY-MM-DDTHH:MM[:SS[.fff]] with Z or +-HH:MM, or none for UTC); false
// when it is not one.
bool ParseIsoTime(const std::string& text, Real& seconds);

// Checks the observations against the reach: every gauge inside it and
// every time within the solve. Throws InputError.
void CheckAgainstReach(const Observations& obs, const Reach& reach);

// Where the model is read for one observation: nodes i, i + 1 with the
// weight wx of node i + 1, levels k, k + 1 with the weight wt of level k + 1.
struct ReadingPoint {
  int node = 0, level = 0;
  Real wx = 0, wt = 0;
};
ReadingPoint ReadingPointOf(const Reach& reach, const std::vector<Real>& levelTime, Real km, Real time);
// The value at the point of a node-by-level field (the depths, or one
// parameter's derivatives with stride and offset).
Real ReadAt(const ReadingPoint& at, int levels, const std::vector<Real>& field, int stride = 1, int offset = 0);

// The depths of a solve at the gauges (km) at every every-th level, plus
// noise times the standard normal deviates of the seed, taken gauge by
// gauge, level by level (Noise.h); each row's sd is the noise when above 0.
Observations SimulatedObservations(const Reach& reach, const ReachSolution& solution, const std::vector<Real>& gauges,
                                   int every, Real noise, std::uint64_t seed);

// Writes observations as the file above (with sd_m when noise > 0).
void WriteObservations(const std::string& path, const Observations& obs, Real noise);

}  // namespace tarvesk::field
