// Conversion between the host's seven control points and the roughness at
// the 13 nodes.
//
// Host scale: a host value y stands for the roughness n = 0.00011236 y + 0.015.
#pragma once

#include <array>

#include "Units2/NumberTypes.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk {

constexpr int kControlPointCount = 7;

// The X and Y parts of one cubic coefficient, held as 64-bit reals.
struct SegmentCoefficient {
  Real64 X;
  Real64 Y;
};
struct Segment {
  SegmentCoefficient A, B, C, D;
};
struct CurveValue {
  Real X;
  Real Y;
};

// Fills CurvePoints 1..7 from the host's seven Y values: X_i = (i - 1) *
// 3333.33334 m, Y_i the roughness; both rounded to 64-bit reals.
void ConvertHostCurve(TaskState& task, const std::array<Real64, kControlPointCount>& hostY);

// Coefficients of the uniform cubic of segment s (control points s to s + 1).
Segment SegmentCoefficients(const TaskState& task, int s);
// (((t^3 A + t^2 B) + t C) + D) / divisor for X and Y.
CurveValue EvaluateSegment(const Segment& segment, Real t, Real divisor);
// The cubic spline through N control points with doubled end points,
// sampled S times per segment, into Roughness[0 .. (N - 1) S].
void InterpolateControlCurve(TaskState& task, int N, int S);

// One reported control point.
struct HostPoint {
  Real64 X;
  Real64 Y;
};
// The seven (X, Y) pairs of the record for a node roughness: every second
// node scaled back to host units, the two end points extrapolated from the
// two nearest interior nodes.
std::array<HostPoint, kControlPointCount> RoughnessToHostCurve(const NodeVector& roughness);

}  // namespace tarvesk
