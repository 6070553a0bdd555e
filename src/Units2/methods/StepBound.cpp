#include "Units2/methods/StepBound.h"

#include <cmath>

#include "Units2/kernels/GridKernels.h"

namespace tarvesk {

namespace {
// A ratio within this of 1 counts as 1: the worst node already lies on its
// limit (or the divisor vanished), and the step is the fallback.
constexpr Real kRatioTolerance = 1e-10L;
// Fraction of the trial length a / b taken as the fallback step.
constexpr Real kFallbackFraction = 0.1L;
}  // namespace

Real ComputeStepBound(NodeVector x, NodeVector d, Real a, Real b) {
  // A zero direction gives no step; its line search finds no descent anyway.
  if (b == 0) return 0;
  NodeVector y;
  for (int i = 0; i < kNodeCount; ++i) y[i] = x[i] - (a * d[i]) / b;
  Real worst = 0;
  int m = 0;
  for (int i = 1; i <= 11; ++i) {
    if (y[i] < kRoughnessMinimum && std::fabs(y[i] - kRoughnessMinimum) > worst) {
      worst = std::fabs(y[i] - kRoughnessMinimum);
      m = i;
    }
  }
  for (int i = 1; i <= 11; ++i) {
    if (y[i] > kRoughnessMaximum && std::fabs(y[i] - kRoughnessMaximum) > worst) {
      worst = std::fabs(y[i] - kRoughnessMaximum);
      m = i;
    }
  }
  const Real divisor = std::fabs(y[m] - x[m]);
  const Real ratio = divisor == 0 ? 1 : worst / divisor;
  if (std::fabs(ratio - 1) > kRatioTolerance) return (1 - ratio) * a / b;
  return kFallbackFraction * a / b;
}

Real InterpolateStep(Real a, Real b, Real s_a, Real f_a, Real f_b) {
  bool formed = false;
  Real t = 0;
  Real w = (b - a) * (b - a);
  if (w != 0) {
    w = (f_b - f_a - s_a * (b - a)) / w;
    if (w != 0) {
      t = a - (s_a / 2) / w;
      formed = true;
    }
  }
  // Not formed, outside the bracket, or not a number: the midpoint.
  if (!formed || !(t > a && t < b)) t = (a + b) * 0.5L;
  return t;
}

}  // namespace tarvesk
