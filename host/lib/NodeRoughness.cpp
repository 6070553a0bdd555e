/*
 * Turns a reported seven-point curve into 13 node values in double precision, or takes over the
 * task's own nodes when the caller has them.
 */
#include "NodeRoughness.h"

#include <algorithm>

#include "Inputs.h"

namespace tarvesk::host {

NodeRoughness ReportedNodeRoughness(const std::array<ControlPoint, kControlPoints>& points) {
  std::array<long double, kNodes> n{};
  for (int i = 2; i <= 6; ++i) n[2 * (i - 1)] = HostToRoughness(points[i - 1].Y);
  // The mean undoes an end of 2 * n[1] - n[2]: an end of 0.05 beside n[2] = 0.03 gives 0.04.
  n[1] = (HostToRoughness(points[0].Y) + n[2]) / 2;
  n[11] = (HostToRoughness(points[6].Y) + n[10]) / 2;
  n[0] = n[1];
  n[12] = n[11];
  // Runs last, since n[3] to n[9] need the even nodes on both sides.
  for (int j = 3; j <= 9; j += 2) n[j] = (n[j - 1] + n[j + 1]) / 2;
  NodeRoughness out{};
  for (int j = 0; j < kNodes; ++j) out[j] = static_cast<double>(std::clamp(n[j], kRoughnessLowest, kRoughnessHighest));
  return out;
}

FinalNodes FinalNodeRoughness(const std::optional<std::array<long double, kNodes>>& taskNodes,
                              const std::array<ControlPoint, kControlPoints>& points) {
  FinalNodes out;
  if (!taskNodes) {
    out.roughness = ReportedNodeRoughness(points);
    return out;
  }
  // These are only narrowed to double, not clamped.
  for (int j = 0; j < kNodes; ++j) out.roughness[j] = static_cast<double>((*taskNodes)[j]);
  out.source = kRoughnessFromTask;
  return out;
}

}  // namespace tarvesk::host
