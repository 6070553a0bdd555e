/*
 * Compares the first and last reports of a run and collects the texts of what looks wrong; an
 * empty vector means no check fired.
 */
#include "RunWarnings.h"

#include <fmt/format.h>

#include "Inputs.h"

namespace tarvesk::host {

std::string CurveEndWarning(int point, long double roughness) {
  return fmt::format("{}: point {} ({:g} km) has n = {:.5g}", kCurveEndOutsideWarning, point,
                     ControlPointKm(point), static_cast<double>(roughness));
}

std::vector<std::string> RunWarnings(const CallReport& first, const CallReport& last) {
  std::vector<std::string> warnings;
  if (last.errorNorm > first.errorNorm) warnings.emplace_back(kEndedFartherWarning);
  for (int point : {1, kControlPoints}) {
    const long double n = HostToRoughness(last.points[point - 1].Y);
    // Written as a negated range test so that a NaN roughness, which fails both comparisons, also
    // warns.
    if (!(n >= kRoughnessLowest && n <= kRoughnessHighest)) warnings.push_back(CurveEndWarning(point, n));
  }
  return warnings;
}

}  // namespace tarvesk::host
