"""The package's conversions between host units, control points and nodes
agree bit for bit with the unit's own, reached through the model library
and through the task library's records."""

import ctypes

import numpy as np
import pytest

from tarvesk import conversions, modellib
from tarvesk.inputs import NAMED_CURVES
from tarvesk.model import Model
from tarvesk.task import Task

DOUBLES = ctypes.POINTER(ctypes.c_double)


@pytest.fixture(scope="module")
def library():
    return modellib.load()


def unit_curve_to_nodes(library, curve):
    y = np.ascontiguousarray(curve, dtype=np.float64)
    out = np.zeros(13, dtype=np.longdouble)
    assert library.TarveskModelCurveToNodes(y.ctypes.data_as(DOUBLES), 7, modellib.pointer(out), 13) == modellib.OK
    return out


def unit_nodes_to_curve(library, n):
    n = np.ascontiguousarray(n, dtype=np.longdouble)
    x, y = np.zeros(7), np.zeros(7)
    status = library.TarveskModelNodesToCurve(modellib.pointer(n), 13, x.ctypes.data_as(DOUBLES),
                                              y.ctypes.data_as(DOUBLES), 7)
    assert status == modellib.OK
    return x, y


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    assert a.dtype == b.dtype
    return a.tobytes() == b.tobytes()


def random_curves():
    rng = np.random.default_rng(20261225)
    curves = [np.array(c) for c in NAMED_CURVES.values()]
    curves += [rng.uniform(-200, 800, 7) for _ in range(200)]
    curves += [rng.normal(0, 1e6, 7) for _ in range(50)]  # far outside the range: not clamped
    curves.append(np.array([0.0, -0.0, 1e-300, 5e-324, 178.0, 178.0, 178.0]))
    return curves


def test_curve_to_nodes_is_the_units_interpolation(library):
    for curve in random_curves():
        assert same_bits(conversions.curve_to_nodes(curve), unit_curve_to_nodes(library, curve)), curve


def test_curve_to_nodes_is_the_reference_a_task_makes():
    for name in ("varied", "uniform", "rising"):
        with Model(name) as model:
            assert same_bits(conversions.curve_to_nodes(NAMED_CURVES[name]), model.reference), name


def test_nodes_to_curve_is_the_units_write_back(library):
    rng = np.random.default_rng(7)
    vectors = [rng.uniform(0, 0.1, 13).astype(np.longdouble) for _ in range(200)]
    vectors += [np.longdouble(rng.uniform(0, 0.1)) + np.zeros(13, dtype=np.longdouble) for _ in range(20)]
    vectors += [(rng.uniform(-1, 1, 13) * np.longdouble("1e-3")) for _ in range(20)]
    for n in vectors:
        x, y = unit_nodes_to_curve(library, n)
        assert same_bits(conversions.nodes_to_curve(n), y), n
        assert same_bits(conversions.REPORTED_X, x)


def test_the_first_record_reports_the_initial_guess_as_the_conversion_does():
    with Task(method=0, count_solves=False) as task:
        record = task.step()
        guess = Model("varied").initial_guess
        assert same_bits(conversions.nodes_to_curve(guess), record.points_y)
        assert same_bits(conversions.nodes_to_control_points(guess), record.roughness)


def test_control_points_and_host_values_give_the_same_nodes():
    for curve in random_curves()[:50]:
        points = conversions.host_to_roughness(curve)
        assert same_bits(conversions.control_points_to_nodes(points), conversions.curve_to_nodes(curve))


def test_host_scale_round_trip_and_known_values():
    # Seven equal host values give that roughness, held as a 64-bit real, at
    # every node; 0.035 is about 178 host units; the end nodes are not read
    # back.
    held = np.longdouble(np.float64(conversions.host_to_roughness(100.0)))
    assert np.all(conversions.curve_to_nodes([100.0] * 7) == held)
    y = conversions.nodes_to_curve(np.full(13, np.longdouble("0.035")))
    assert np.allclose(y, (0.035 - 0.015) / 0.00011236, rtol=1e-15)
    n = np.full(13, np.longdouble("0.03"))
    n[0], n[12] = 0.0, 0.1
    assert same_bits(conversions.nodes_to_curve(n), conversions.nodes_to_curve(np.full(13, np.longdouble("0.03"))))


@pytest.mark.parametrize("call, values", [
    (conversions.curve_to_nodes, [1.0] * 6),
    (conversions.curve_to_nodes, [1.0] * 6 + [float("nan")]),
    (conversions.nodes_to_curve, [0.03] * 12),
    (conversions.nodes_to_curve, [0.03] * 12 + [float("inf")]),
    (conversions.control_points_to_nodes, ["a"] * 7),
])
def test_bad_values_are_refused(call, values):
    with pytest.raises((ValueError, TypeError)):
        call(values)
