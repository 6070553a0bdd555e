/*
 * Moves depth observations between text files, memory and the computed grid. ReadObservations
 * parses a comma-separated table and throws InputError with the file and line at the first fault;
 * CheckAgainstReach then tests the rows against the reach's length and last level. ReadingPointOf
 * turns a gauge and a time into a node, a level and two weights, and ReadAt applies them to a
 * field stored by node and level. SimulatedObservations uses that same pair to sample a solution,
 * and WriteObservations stores rows under column names that ReadObservations knows.
 */
#include "Observations.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "InputError.h"
#include "Noise.h"

namespace tarvesk::field {

namespace {

// Drops a carriage return at the end as well, so the last column of a file with CRLF line ends
// still parses.
std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(Trim(field));
  // getline yields no field after a final comma, so it is added here: "5,60," gives three fields,
  // the last one empty.
  if (!line.empty() && line.back() == ',') fields.push_back("");
  return fields;
}

// A decimal number, all of the text; false for anything else (NaN and
// infinities are read, and judged by the caller).
bool ParseNumber(const std::string& text, Real& value) {
  // strtold stops at once on empty text, and the end test below would then accept it as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtold(text.c_str(), &end);
  return end != nullptr && *end == '\0';
}

// Days from 1970-01-01 of a civil date (H. Hinnant's days_from_civil).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February count to the year before, which puts the leap day at the end of the year.
  // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080
  // - 719468 = 0.
  y -= m <= 2;
  // Integer division truncates toward 0, so negative years are shifted to round down and keep yoe
  // in 0..399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

const char* const kColumns = "gauge_km, time_s or time, depth_m, sd_m";

}  // namespace

bool ParseIsoTime(const std::string& text, Real& seconds) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, consumed = 0;
  // %2d also accepts a single digit; requiring 10 characters consumed rejects 2024-1-5.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3 || consumed != 10) return false;
  std::size_t at = 10;
  Real sec = 0;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    int used = 0;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &h, &mi, &used) != 2 || used != 5) return false;
    at += 1 + used;
    if (at < text.size() && text[at] == ':') {
      std::size_t end = at + 1;
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
      if (!ParseNumber(text.substr(at + 1, end - at - 1), sec) || !(sec >= 0 && sec < 61)) return false;
      at = end;
    }
  }
  long long offset = 0;
  if (at < text.size()) {
    if (text[at] == 'Z' && at + 1 == text.size()) {
      at += 1;
    } else if ((text[at] == '+' || text[at] == '-') && text.size() == at + 6 && text[at + 3] == ':') {
      const int oh = std::atoi(text.substr(at + 1, 2).c_str()), om = std::atoi(text.substr(at + 4, 2).c_str());
      // Local time minus the offset is UTC: 12:00+02:00 gives 10:00. A text without a zone keeps
      // offset 0 and is read as UTC.
      offset = (text[at] == '+' ? 1 : -1) * (oh * 3600LL + om * 60LL);
      at = text.size();
    } else {
      return false;
    }
  }
  if (at != text.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return false;
  seconds = static_cast<Real>(DaysFromCivil(y, mo, d) * 86400LL + h * 3600LL + mi * 60LL - offset) + sec;
  return true;
}

Observations ReadObservations(const std::string& path, const std::string& startTime) {
  std::ifstream in(path);
  if (!in) throw InputError(path, 0, "", "cannot be read");
  Observations obs;
  obs.file = path;
  std::string line;
  if (!std::getline(in, line)) throw InputError(path, 1, "", "no header row (expected " + std::string(kColumns) + ")");
  // A UTF-8 byte order mark would otherwise become part of the first column name and make it
  // unknown.
  if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = line.substr(3);
  const std::vector<std::string> header = SplitFields(line);
  int kmColumn = -1, timeColumn = -1, depthColumn = -1, sdColumn = -1;
  for (int c = 0; c < static_cast<int>(header.size()); ++c) {
    const std::string& name = header[c];
    // time_s and time share one slot, so a header with both is refused as a column given twice.
    int* slot = name == "gauge_km"                      ? &kmColumn
                : name == "time_s" || name == "time"    ? &timeColumn
                : name == "depth_m"                     ? &depthColumn
                : name == "sd_m"                        ? &sdColumn
                                                        : nullptr;
    if (slot == nullptr) {
      throw InputError(path, 1, name.empty() ? "(empty)" : name,
                       "unknown column (expected " + std::string(kColumns) + ")");
    }
    if (*slot >= 0) throw InputError(path, 1, name, "column given twice");
    *slot = c;
    if (name == "time") obs.clockTimes = true;
  }
  if (kmColumn < 0) throw InputError(path, 1, "gauge_km", "missing column");
  if (timeColumn < 0) throw InputError(path, 1, "time_s", "missing column (time_s in seconds, or time in ISO 8601)");
  if (depthColumn < 0) throw InputError(path, 1, "depth_m", "missing column");
  Real start = 0;
  if (obs.clockTimes) {
    if (startTime.empty()) {
      throw InputError(path, 1, "time", "ISO 8601 times need the start time of the reach file ([time] start)");
    }
    if (!ParseIsoTime(startTime, start)) throw InputError(path, 1, "time", "the reach's start time is not ISO 8601");
  }
  std::map<long double, std::pair<Real, int>> lastTime;  // per gauge: its last time and line
  int number = 1;
  while (std::getline(in, line)) {
    // Blank lines are counted before they are skipped, so messages give the line number in the
    // file.
    ++number;
    if (Trim(line).empty()) continue;
    const std::vector<std::string> f = SplitFields(line);
    if (f.size() != header.size()) {
      throw InputError(path, number, "", std::to_string(f.size()) + " fields where the header has " +
                                             std::to_string(header.size()));
    }
    Observation o;
    o.line = number;
    if (!ParseNumber(f[kmColumn], o.km) || !std::isfinite(o.km)) {
      throw InputError(path, number, "gauge_km", "'" + f[kmColumn] + "' is not a position in km");
    }
    const std::string& timeText = f[timeColumn];
    if (obs.clockTimes) {
      Real t = 0;
      if (!ParseIsoTime(timeText, t)) throw InputError(path, number, "time", "'" + timeText + "' is not ISO 8601");
      o.time = t - start;
    } else if (!ParseNumber(timeText, o.time) || !std::isfinite(o.time)) {
      throw InputError(path, number, "time_s", "'" + timeText + "' is not a time in s");
    }
    if (o.time < 0) throw InputError(path, number, obs.clockTimes ? "time" : "time_s", "before the start of the solve");
    const std::string& depthText = f[depthColumn];
    // A row with an empty depth still has its position, time and sd checked, and sets the gauge's
    // last time, but does not enter obs.rows.
    const bool missing = depthText.empty();
    if (!missing) {
      if (!ParseNumber(depthText, o.depth)) throw InputError(path, number, "depth_m", "'" + depthText + "' is not a depth in m");
      if (!std::isfinite(o.depth)) throw InputError(path, number, "depth_m", "not a finite depth");
      if (o.depth < 0) throw InputError(path, number, "depth_m", "a negative depth");
    }
    if (sdColumn >= 0 && !f[sdColumn].empty()) {
      if (!ParseNumber(f[sdColumn], o.sd) || !std::isfinite(o.sd) || !(o.sd > 0)) {
        throw InputError(path, number, "sd_m", "'" + f[sdColumn] + "' is not a standard deviation above 0");
      }
    }
    // Times must rise within each gauge only, so rows of several gauges may be interleaved.
    auto known = lastTime.find(o.km);
    if (known != lastTime.end()) {
      if (o.time == known->second.first) {
        throw InputError(path, number, obs.clockTimes ? "time" : "time_s",
                         "a time given twice at this gauge (line " + std::to_string(known->second.second) + ")");
      }
      if (o.time < known->second.first) {
        throw InputError(path, number, obs.clockTimes ? "time" : "time_s",
                         "times not increasing at this gauge (line " + std::to_string(known->second.second) + ")");
      }
    } else {
      obs.gauges.push_back(o.km);
    }
    lastTime[o.km] = {o.time, number};
    if (!missing) obs.rows.push_back(o);
  }
  if (obs.rows.empty()) throw InputError(path, number, "depth_m", "no observed depth");
  return obs;
}

void CheckAgainstReach(const Observations& obs, const Reach& reach) {
  const Real lengthKm = reach.length / 1000;
  const Real end = LevelTimes(reach, TimeStepOf(reach)).back();
  for (const Observation& o : obs.rows) {
    // The small relative margin lets a gauge at the far end pass despite rounding in the km
    // conversion; below, a time equal to the last level passes too.
    if (o.km < 0 || o.km > lengthKm * (1 + 1e-12L)) {
      char text[160];
      std::snprintf(text, sizeof text, "the gauge at km %g is outside the reach (0 to %g km of %s)",
                    static_cast<double>(o.km), static_cast<double>(lengthKm), reach.file.c_str());
      throw InputError(obs.file, o.line, "gauge_km", text);
    }
    if (o.time > end) {
      char text[160];
      std::snprintf(text, sizeof text, "t = %g s is after the end of the solve (%d levels, t = %g s)",
                    static_cast<double>(o.time), reach.levels, static_cast<double>(end));
      throw InputError(obs.file, o.line, obs.clockTimes ? "time" : "time_s", text);
    }
  }
}

ReadingPoint ReadingPointOf(const Reach& reach, const std::vector<Real>& levelTime, Real km, Real time) {
  ReadingPoint at;
  const Real x = km * 1000;
  // A gauge within 1e-9 dx of a node, and a time within 1e-9 dt of a
  // level, read that node and that level themselves.
  const Real nearestNode = std::floor(x / reach.spacing + 0.5L);
  // With spacing 500 and km 1.2, x = 1200 is 200 past node 2, too far to count as on it, so the
  // other branch gives node 2 and wx = 0.4.
  if (std::fabs(x - nearestNode * reach.spacing) <= 1e-9L * reach.spacing) {
    at.node = static_cast<int>(nearestNode);
    at.wx = 0;
  } else {
    int i = static_cast<int>(std::floor(x / reach.spacing));
    // Node i + 1 is read whenever wx is not 0, so i stops at the last but one.
    i = i < 0 ? 0 : (i > reach.nodes - 2 ? reach.nodes - 2 : i);
    at.node = i;
    at.wx = std::fmin(std::fmax((x - static_cast<Real>(i) * reach.spacing) / reach.spacing, 0.0L), 1.0L);
  }
  if (at.node < 0) at.node = 0;
  if (at.node > reach.nodes - 1) at.node = reach.nodes - 1;
  const int L = static_cast<int>(levelTime.size());
  int k = 0;
  while (k + 1 < L && levelTime[k + 1] <= time) ++k;
  const Real dt = L > 1 ? levelTime[1] - levelTime[0] : 1;
  // A time a rounding error short of the next level moves up to it, and the test below then gives
  // weight 0.
  if (k + 1 < L && std::fabs(levelTime[k + 1] - time) <= 1e-9L * dt) ++k;
  if (std::fabs(levelTime[k] - time) <= 1e-9L * dt || k + 1 >= L) {
    at.level = k;
    at.wt = 0;
  } else {
    at.level = k;
    at.wt = std::fmin(std::fmax((time - levelTime[k]) / (levelTime[k + 1] - levelTime[k]), 0.0L), 1.0L);
  }
  return at;
}

Real ReadAt(const ReadingPoint& at, int levels, const std::vector<Real>& field, int stride, int offset) {
  // Values run by node, then level, then offset: with 100 levels, node 2, level 3, stride 4 and
  // offset 1 the index is 203 * 4 + 1 = 813.
  auto value = [&](int j, int k) { return field[(static_cast<std::size_t>(j) * levels + k) * stride + offset]; };
  // Linear in time at each of the two nodes, then linear in space; a weight
  // of 0 reads the node or level itself.
  auto inTime = [&](int j) {
    const Real a = value(j, at.level);
    // Weight 0 must not touch level + 1, which does not exist at the last level.
    return at.wt == 0 ? a : a + at.wt * (value(j, at.level + 1) - a);
  };
  const Real left = inTime(at.node);
  return at.wx == 0 ? left : left + at.wx * (inTime(at.node + 1) - left);
}

Observations SimulatedObservations(const Reach& reach, const ReachSolution& solution, const std::vector<Real>& gauges,
                                   int every, Real noise, std::uint64_t seed) {
  Observations obs;
  obs.file = "simulated";
  // One sequence serves the gauges in turn, so changing the gauges or every changes which deviate
  // a given row receives.
  NormalDeviates deviates(seed);
  for (Real g : gauges) {
    obs.gauges.push_back(g);
    // every must be above 0, or k would not advance to the end.
    for (int k = 0; k < reach.levels; k += every) {
      Observation row;
      row.km = g;
      row.time = solution.levelTime[k];
      const Real depth = ReadAt(ReadingPointOf(reach, solution.levelTime, g, row.time), solution.levels, solution.depth);
      row.depth = noise > 0 ? depth + noise * deviates() : depth;
      row.sd = noise > 0 ? noise : 0;
      obs.rows.push_back(row);
    }
  }
  return obs;
}

void WriteObservations(const std::string& path, const Observations& obs, Real noise) {
  std::ofstream out(path);
  out << (noise > 0 ? "gauge_km,time_s,depth_m,sd_m\n" : "gauge_km,time_s,depth_m\n");
  char text[200];
  for (const Observation& o : obs.rows) {
    if (noise > 0) {
      // 21 significant digits bring an 80-bit extended real back unchanged. The sd written is the
      // noise argument, not the row's own sd.
      std::snprintf(text, sizeof text, "%.21Lg,%.21Lg,%.21Lg,%.6Lg\n", o.km, o.time, o.depth, noise);
    } else {
      std::snprintf(text, sizeof text, "%.21Lg,%.21Lg,%.21Lg\n", o.km, o.time, o.depth);
    }
    out << text;
  }
  // One test at the end catches a failed open as well as failed writes, as the stream keeps its
  // error state.
  if (!out) throw InputError(path, 0, "", "cannot be written");
}

}  // namespace tarvesk::field
