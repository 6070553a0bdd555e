// The reach file (TOML). Every length in m, every time in s, every
// discharge in m3/s; the numbers are read from their decimal text into
// extended reals.
//
//   [reach]     length, width, bed_slope, nodes, gravity (default the system's)
//   [time]      levels, and step (s) or courant (the step from the Courant
//               number at the two ends of the twin's level 0); start: the
//               ISO 8601 time of t = 0, for observations in clock time
//   [upstream]  discharge (a constant), series (a CSV file: time_s,
//               discharge_m3s), or flood = {base, peak, start, duration}
//   [downstream] condition = "discharge", "stage" or "normal_depth", with
//               discharge or stage (a constant) or series (a CSV file:
//               time_s, discharge_m3s or stage_m)
//   [initial]   state = "equilibrium" (the scheme's own steady state of the
//               roughness solved for) or "twin" (the steady profile of a
//               given roughness from a given upstream depth: roughness,
//               upstream_depth); upstream_depth is the first guess of an
//               equilibrium, and needed when both ends prescribe the discharge
//   [roughness] parameters = "nodes" or "zones" (zones = [{name, from_km,
//               to_km}, ...] covering the reach), start, lower, upper,
//               prior (each a number or one per parameter), prior_weight,
//               noise (the sd of an observation without its own, m)
//
// Reading checks every value and solves the reach once at the start:
// a fault throws InputError naming the file, the line and the field.
#pragma once

#include <string>

#include "Reach.h"

namespace tarvesk::field {

Reach ReadReach(const std::string& path);

}  // namespace tarvesk::field
