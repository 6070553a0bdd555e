/*
 * Turns the host's control points into node roughness and back. On the way in, ConvertHostCurve
 * stores scaled points in the task and InterpolateControlCurve samples them into the current
 * roughness, so they must run in that order. On the way out, RoughnessToHostCurve picks node
 * values from the roughness it is given rather than inverting the spline.
 */
#include "Units2/interface/ControlCurve.h"

namespace tarvesk {

namespace {
constexpr Real kControlSpacing = 3333.33334L;  // twice the node spacing
constexpr Real64 kLastReportedX = 100.92;      // not 102

struct Coordinates {
  Real P0, P1, P2, P3;
};

SegmentCoefficient Coefficient(Real x, Real y) {
  return SegmentCoefficient{static_cast<Real64>(x), static_cast<Real64>(y)};
}
}  // namespace

void ConvertHostCurve(TaskState& task, const std::array<Real64, kControlPointCount>& hostY) {
  for (int i = 1; i <= kControlPointCount; ++i) {
    const Real x = (i - 1) * kControlSpacing;
    // A host value of 100 becomes 0.00011236 * 100 + 0.015 = 0.026236.
    const Real y = kHostScale * hostY[i - 1] + kHostOffset;
    task.CurvePoints[i].X = static_cast<Real64>(x);
    task.CurvePoints[i].Y = static_cast<Real64>(y);
  }
}

Segment SegmentCoefficients(const TaskState& task, int s) {
  const auto& P = task.CurvePoints;
  const Coordinates x{P[s - 1].X, P[s].X, P[s + 1].X, P[s + 2].X};
  const Coordinates y{P[s - 1].Y, P[s].Y, P[s + 1].Y, P[s + 2].Y};
  auto A = [](const Coordinates& c) { return ((3 * c.P1 - c.P0) - 3 * c.P2) + c.P3; };
  auto B = [](const Coordinates& c) { return ((2 * c.P0 - 5 * c.P1) + 4 * c.P2) - c.P3; };
  auto C = [](const Coordinates& c) { return -c.P0 + c.P2; };
  auto D = [](const Coordinates& c) { return 2 * c.P1; };
  return Segment{Coefficient(A(x), A(y)), Coefficient(B(x), B(y)), Coefficient(C(x), C(y)),
                 Coefficient(D(x), D(y))};
}

CurveValue EvaluateSegment(const Segment& g, Real t, Real divisor) {
  const Real t2 = t * t;
  const Real t3 = t2 * t;
  auto value = [&](Real A, Real B, Real C, Real D) { return (((t3 * A + t2 * B) + t * C) + D) / divisor; };
  return CurveValue{value(g.A.X, g.B.X, g.C.X, g.D.X), value(g.A.Y, g.B.Y, g.C.Y, g.D.Y)};
}

void InterpolateControlCurve(TaskState& task, int N, int S) {
  task.CurvePoints[0] = task.CurvePoints[1];
  task.CurvePoints[N + 1] = task.CurvePoints[N];
  int m = 0;
  for (int s = 1; s <= N - 1; ++s) {
    const Segment segment = SegmentCoefficients(task, s);
    // m is not advanced here, so from the second segment on this overwrites the sample the
    // previous segment took at t = 1. Both stand for the shared control point, and at t = 0 only D
    // / 2 remains. With N = 7 and S = 2, m ends at 12.
    task.current.Roughness[m] = EvaluateSegment(segment, 0, 2).Y;
    for (int i = 1; i <= S; ++i) {
      const Real t = static_cast<Real>(i) / static_cast<Real>(S);
      m = m + 1;
      task.current.Roughness[m] = EvaluateSegment(segment, t, 2).Y;
    }
  }
}

std::array<HostPoint, kControlPointCount> RoughnessToHostCurve(const NodeVector& n) {
  std::array<HostPoint, kControlPointCount> points{};
  for (int i = 1; i <= 6; ++i) points[i - 1].X = static_cast<Real64>(17 * (i - 1));
  points[6].X = kLastReportedX;
  for (int i = 2; i <= 6; ++i)
    points[i - 1].Y = static_cast<Real64>((n[2 * (i - 1)] - kHostOffset) / kHostScale);
  // Linear extrapolation, 2 n[1] - n[2]: 0.030 and 0.028 give 0.032 before scaling. The values at
  // nodes 0 and 12 are not read.
  points[0].Y = static_cast<Real64>(((n[1] - n[2]) + n[1] - kHostOffset) / kHostScale);
  points[6].Y = static_cast<Real64>(((n[11] - n[10]) + n[11] - kHostOffset) / kHostScale);
  return points;
}

}  // namespace tarvesk
