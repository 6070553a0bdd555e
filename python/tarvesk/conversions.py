"""Exact conversions between host units, the seven control points and the
13 nodes, computed as the task library computes them.

Three spaces meet here:

- host units: the seven Y values of the record's curve; a host value y
  stands for the roughness n = 0.00011236 y + 0.015 (``host_to_roughness``,
  ``roughness_to_host``);
- the seven control points, at nodes 0, 2, ..., 12 (0, 3.33, ..., 20 km):
  ``Task`` results report the roughness there (``TaskResult.x``);
- the 13 nodes, 1.66666667 km apart: what ``Model`` evaluates.

The two directions are the library's two conversions, not inverses of each
other:

- ``curve_to_nodes`` (seven host values) and ``control_points_to_nodes``
  (seven roughness values) give the 13 node values of the uniform cubic
  spline through the points with doubled end points, as a task's first call
  makes its reference roughness from the host's curve;
- ``nodes_to_curve`` gives the seven host values a record reports for a node
  roughness (every second node, the two end points extrapolated from nodes
  1, 2 and 10, 11), and ``nodes_to_control_points`` their roughness.

Every step is done in 80-bit extended arithmetic (numpy longdouble) and
rounded to float64 where the library stores a 64-bit real, so the results
agree bit for bit with the library's. Node values are numpy longdouble;
host values float64.
"""

import numpy as np

# The host scale comes from the host's table of task inputs.
from .inputs import CONTROL_POINTS, ROUGHNESS_HIGHEST, ROUGHNESS_LOWEST, ROUGHNESS_OFFSET, ROUGHNESS_SCALE
from .inputs import host_to_roughness  # noqa: F401  (0.00011236 y + 0.015 in extended arithmetic, longdouble)
from .modellib import NODES
from .record import POINT_X

# The X values a record reports: 17 (i - 1) and, for the last point, 100.92.
REPORTED_X = np.array(POINT_X)
REPORTED_X.setflags(write=False)
_DIVISOR = np.longdouble(2)


def roughness_to_host(n):
    """Host values of roughness values, (n - 0.015) / 0.00011236 rounded to float64."""
    n = np.asarray(n, dtype=np.longdouble)
    return ((n - ROUGHNESS_OFFSET) / ROUGHNESS_SCALE).astype(np.float64)


def _values(values, count, name, dtype):
    array = np.asarray(values)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name}: real numbers are needed, got dtype {array.dtype}")
    if array.shape != (count,):
        raise ValueError(f"{name}: {count} values are needed, got shape {array.shape}")
    array = array.astype(dtype)
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{name}: value {int(np.flatnonzero(~np.isfinite(array))[0])} is not a finite number")
    return array


def _segment_value(p0, p1, p2, p3, t):
    """One segment's cubic at t from its control values, as the library evaluates it."""
    a = np.float64(((3 * p1 - p0) - 3 * p2) + p3)
    b = np.float64(((2 * p0 - 5 * p1) + 4 * p2) - p3)
    c = np.float64(-p0 + p2)
    d = np.float64(2 * p1)
    a, b, c, d = (np.longdouble(v) for v in (a, b, c, d))
    t2 = t * t
    t3 = t2 * t
    return (((t3 * a + t2 * b) + t * c) + d) / _DIVISOR


def _spline_nodes(points):
    """The 13 node values of the spline through seven float64 control values."""
    p = [np.longdouble(v) for v in points]
    p = [p[0], *p, p[-1]]  # the end points doubled
    nodes = np.zeros(NODES, dtype=np.longdouble)
    m = 0
    for s in range(1, CONTROL_POINTS):
        segment = (p[s - 1], p[s], p[s + 1], p[s + 2])
        nodes[m] = _segment_value(*segment, np.longdouble(0))
        for i in (1, 2):
            m += 1
            nodes[m] = _segment_value(*segment, np.longdouble(i) / _DIVISOR)
    return nodes


def control_points_to_nodes(points):
    """13 node roughnesses (longdouble) of the spline through seven control-point roughnesses.

    The library holds its control points as 64-bit reals, so the points are
    rounded to float64 first, as ``TaskResult.x`` already is.
    """
    return _spline_nodes(_values(points, CONTROL_POINTS, "points", np.longdouble).astype(np.float64))


def curve_to_nodes(curve):
    """13 node roughnesses (longdouble) of seven host values: the reference a task makes of its curve."""
    y = _values(curve, CONTROL_POINTS, "curve", np.float64)
    return _spline_nodes(host_to_roughness(y).astype(np.float64))


def nodes_to_curve(n):
    """The seven host values (float64) a record reports for the node roughness n.

    Nodes 2, 4, ..., 10 are scaled back; the end points are the straight
    lines through nodes 2, 1 and 10, 11 at nodes 0 and 12, so nodes 0 and 12
    themselves are not read. The X values are ``REPORTED_X``.
    """
    n = _values(n, NODES, "n", np.longdouble)
    inner = (n[2:11:2] - ROUGHNESS_OFFSET) / ROUGHNESS_SCALE
    first = (((n[1] - n[2]) + n[1]) - ROUGHNESS_OFFSET) / ROUGHNESS_SCALE
    last = (((n[11] - n[10]) + n[11]) - ROUGHNESS_OFFSET) / ROUGHNESS_SCALE
    return np.concatenate(([first], inner, [last])).astype(np.float64)


def nodes_to_control_points(n):
    """The seven control-point roughnesses (longdouble) a record reports for the node roughness n."""
    return host_to_roughness(nodes_to_curve(n))


def reported_nodes(curve, lowest=ROUGHNESS_LOWEST, highest=ROUGHNESS_HIGHEST):
    """The 13 node roughnesses (float64) behind a reported curve of seven host values, each in the range.

    What hosts report as a run's ``final_roughness``: the record carries
    nodes 2, 4, ..., 10 as points 2..6; nodes 1 and 11 are recovered by
    undoing the extrapolation of the end points, nodes 0 and 12 copy them
    (as the library's projection makes them), the odd nodes 3..9, which the
    record does not carry, lie halfway between their neighbours, and every
    value is kept within [lowest, highest] against the rounding of the host
    scale. It is close to the iterate, not equal to it; ``Model`` takes it.
    """
    points = host_to_roughness(_values(curve, CONTROL_POINTS, "curve", np.float64))
    two = np.longdouble(2)
    n = np.zeros(NODES, dtype=np.longdouble)
    n[2:11:2] = points[1:6]
    n[1] = (points[0] + n[2]) / two
    n[11] = (points[6] + n[10]) / two
    n[0], n[12] = n[1], n[11]
    for j in (3, 5, 7, 9):
        n[j] = (n[j - 1] + n[j + 1]) / two
    return np.clip(n, lowest, highest).astype(np.float64)
