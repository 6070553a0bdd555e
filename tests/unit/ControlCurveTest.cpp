/*
 * Checks the map between seven host values and the roughness at the 13 nodes, in both directions.
 * Towards the nodes, host values first become control points in the task state, and a spline
 * through those points then fills the node roughness. Expected midpoints are worked out by hand
 * from the spline weights -1/16, 9/16, 9/16, -1/16. The way back is tested on its own, from node
 * vectors to seven points, with no task state.
 */
#include "Units2/interface/ControlCurve.h"

#include <gtest/gtest.h>

namespace tarvesk {
namespace {

// Roughness at the 13 nodes for seven host values.
NodeVector Interpolate(const std::array<Real64, 7>& hostY) {
  TaskState task;
  ConvertHostCurve(task, hostY);
  // The conversion has to come first, because the spline reads the control points it stores. Seven
  // points with two steps per segment give 6 * 2 + 1 = 13 nodes.
  InterpolateControlCurve(task, 7, 2);
  return task.current.Roughness;
}

std::array<Real64, 7> HostValuesOf(const std::array<Real, 7>& roughness) {
  std::array<Real64, 7> y;
  for (int i = 0; i < 7; ++i) y[i] = static_cast<Real64>((roughness[i] - 0.015L) / 0.00011236L);
  return y;
}

TEST(ControlCurve, EqualHostValuesGiveTheirRoughnessAtEveryNode) {
  for (Real64 c : {0.0, 178.0, -50.0, 400.0}) {
    const NodeVector n = Interpolate({c, c, c, c, c, c, c});
    const Real expected = static_cast<Real64>(0.00011236L * c + 0.015L);
    for (int j = 0; j < kNodeCount; ++j) EXPECT_NEAR(static_cast<double>(n[j]), static_cast<double>(expected), 1e-17) << j;
  }
  const NodeVector zero = Interpolate({0, 0, 0, 0, 0, 0, 0});
  for (int j = 0; j < kNodeCount; ++j) EXPECT_EQ(zero[j], static_cast<Real64>(0.015L));
}

// The end points are doubled, so the first segment sees Y0 = Y1. Its midpoint is then Y1 + (9b -
// 2b) / 16, which is 7/16 b past Y1 instead of the 1/2 b of a straight line. The last segment
// mirrors this.
TEST(ControlCurve, StraightLineKeepsItsNodesButTheEndMidpointsShiftBySevenSixteenths) {
  const Real a = 0.02L, b = 0.002L;  // roughness Y_i = a + b i
  std::array<Real, 7> line;
  for (int i = 1; i <= 7; ++i) line[i - 1] = a + b * i;
  const NodeVector n = Interpolate(HostValuesOf(line));
  const double tolerance = 1e-15;
  for (int i = 1; i <= 7; ++i) EXPECT_NEAR(static_cast<double>(n[2 * (i - 1)]), static_cast<double>(a + b * i), tolerance);
  for (int s = 2; s <= 5; ++s)  // midpoints of the inner segments lie on the line
    EXPECT_NEAR(static_cast<double>(n[2 * s - 1]), static_cast<double>(a + b * (s + 0.5L)), tolerance);
  EXPECT_NEAR(static_cast<double>(n[1]), static_cast<double>(a + b + 7.0L / 16.0L * b), tolerance);
  EXPECT_NEAR(static_cast<double>(n[11]), static_cast<double>(a + 7 * b - 7.0L / 16.0L * b), tolerance);
}

TEST(ControlCurve, OneRaisedPointOvershootsItsNeighboursSegments) {
  const Real base = 0.03L, d = 0.008L;
  std::array<Real, 7> curve;
  curve.fill(base);
  // Index 3 is control point 4, which lies at node 6. It is an outer point for the midpoints at
  // nodes 3 and 9 (weight -1/16) and an inner one for nodes 5 and 7 (weight 9/16). Node 1 depends
  // on points 1 to 3 and stays at the base.
  curve[3] = base + d;
  const NodeVector n = Interpolate(HostValuesOf(curve));
  const double tolerance = 1e-15;
  EXPECT_NEAR(static_cast<double>(n[3]), static_cast<double>(base - d / 16), tolerance);
  EXPECT_NEAR(static_cast<double>(n[9]), static_cast<double>(base - d / 16), tolerance);
  EXPECT_NEAR(static_cast<double>(n[5]), static_cast<double>(base + 9 * d / 16), tolerance);
  EXPECT_NEAR(static_cast<double>(n[7]), static_cast<double>(base + 9 * d / 16), tolerance);
  EXPECT_NEAR(static_cast<double>(n[6]), static_cast<double>(base + d), tolerance);
  EXPECT_NEAR(static_cast<double>(n[1]), static_cast<double>(base), tolerance);
}

TEST(ControlCurve, ControlPointsAreRoundedTo64BitReals) {
  TaskState task;
  ConvertHostCurve(task, {1, 2, 3, 4, 5, 6, 7});
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(task.CurvePoints[i].X, static_cast<Real64>((i - 1) * 3333.33334L));
    EXPECT_EQ(task.CurvePoints[i].Y, static_cast<Real64>(0.00011236L * i + 0.015L));
  }
  // The spline writes the node roughness from 64-bit coefficients: at t = 0
  // a node gets its control value exactly.
  InterpolateControlCurve(task, 7, 2);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(task.current.Roughness[2 * (i - 1)], task.CurvePoints[i].Y);
  EXPECT_EQ(task.CurvePoints[0].Y, task.CurvePoints[1].Y);
  EXPECT_EQ(task.CurvePoints[8].Y, task.CurvePoints[7].Y);
}

TEST(HostCurve, UniformGuessIsReportedAsSevenEqualValues) {
  NodeVector n;
  n.fill(0.035L);
  const auto points = RoughnessToHostCurve(n);
  const double xs[7] = {0, 17, 34, 51, 68, 85, 100.92};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(points[i].X, xs[i]);
    EXPECT_EQ(points[i].Y, static_cast<Real64>((0.035L - 0.015L) / 0.00011236L));
    EXPECT_NEAR(points[i].Y, 178.0, 0.01);
  }
}

TEST(HostCurve, EndPointsAreExtrapolatedAndTheEndNodesIgnored) {
  NodeVector n;
  for (int j = 0; j < kNodeCount; ++j) n[j] = 0.02L + 0.001L * j;  // linear in the node index
  auto points = RoughnessToHostCurve(n);
  EXPECT_NEAR(points[0].Y, static_cast<double>((0.02L - 0.015L) / 0.00011236L), 1e-9);
  EXPECT_NEAR(points[6].Y, static_cast<double>((0.032L - 0.015L) / 0.00011236L), 1e-9);
  const auto before = points;
  // Both end nodes are moved far off the line, and the seven points must not change: the end
  // values come from interior nodes.
  n[0] = 0.09L;
  n[12] = 0.0L;
  points = RoughnessToHostCurve(n);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(points[i].Y, before[i].Y) << i;
}

}  // namespace
}  // namespace tarvesk
