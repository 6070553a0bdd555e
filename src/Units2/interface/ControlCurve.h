// Conversion between the host's seven control points and the roughness at
// the 13 nodes.
//
// Host scale: a host value y stands for the roughness n = 0.00011236 y + 0.015.
//
// Source: the interpolation is the uniform Catmull-Rom spline (E. Catmull
// and R. Rom, A class of local interpolating splines, in R. E. Barnhill and
// R. F. Riesenfeld (eds.), Computer Aided Geometric Design, Academic Press,
// 1974, 317-326): on each segment the cubic Hermite curve from P1 to P2
// with the tangents (P2 - P0) / 2 and (P3 - P1) / 2, in its matrix form
//
//   p(t) = 1/2 [t^3 t^2 t 1] M [P0 P1 P2 P3]^T,  M = | -1  3 -3  1 |
//                                                  |  2 -5  4 -1 |
//                                                  | -1  0  1  0 |
//                                                  |  0  2  0  0 |
//
// with knots one apart (uniform, not chordal or centripetal) and each row
// of M applied to the X and the Y coordinates alike. The end points are
// doubled rather than extrapolated: the first segment takes P0 = P1, the
// last P3 = P2, so the tangent at either end of the curve is half the chord
// of its end segment. The curve passes through every control point (t = 0
// gives P1, t = 1 gives P2) and reproduces a constant everywhere and a
// straight line on every segment but the two at the ends.
//
// Symbols and their names here:
//   P0, P1, P2, P3       Coordinates P0..P3: CurvePoints s - 1 .. s + 2 of segment s
//   M [P0 P1 P2 P3]^T    the coefficients A, B, C, D of SegmentCoefficients (rows
//                        one to four of M), each rounded to a 64-bit real
//   1/2                  the divisor 2 of EvaluateSegment
//   t                    t = i / S, S samples per segment
#pragma once

#include <array>

#include "Units2/NumberTypes.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk {

constexpr int kControlPointCount = 7;

// Host scale: a host value y stands for the roughness kHostScale y + kHostOffset.
constexpr Real kHostScale = 0.00011236L;
constexpr Real kHostOffset = 0.015L;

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
