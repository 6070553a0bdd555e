"""Model: the task library's set-up and evaluation, its gradients and the
checks of its arguments."""

import ctypes

import numpy as np
import pytest

from tarvesk import FlowFailure, Model, Task, modellib
from tarvesk import model as model_module
from tarvesk.accuracy import compare_gradients, points

CURVES = ["varied", "uniform", "rising"]


@pytest.fixture(scope="module")
def varied():
    with Model("varied") as m:
        yield m


@pytest.mark.parametrize("curve", CURVES + [[120, 80.5, 60, 100, 140, 150, 130]])
def test_functional_at_the_initial_guess_is_the_first_records_to_the_bit(curve):
    with Task(method=1, curve=curve, count_solves=False) as task:
        first = next(task)
    with Model(curve) as m:
        assert m.functional(m.initial_guess) == first.functional
        assert m.error_norm(m.initial_guess) == first.error_norm


def test_functional_is_zero_at_the_reference_and_depths_give_the_observations(varied):
    assert varied.functional(varied.reference) == 0
    depth = varied.depths(varied.reference)
    assert depth.shape == (13, 22) and depth.dtype == np.longdouble
    np.testing.assert_array_equal(depth[0], varied.observed_upstream)
    np.testing.assert_array_equal(depth[12], varied.observed_downstream)
    flow = varied.flow(varied.initial_guess)
    assert flow.time[0] == 0 and np.all(np.diff(flow.time) > 0)
    # The discharge prescribed at both ends.
    assert np.all(flow.discharge[0] == 107) and np.all(flow.discharge[12] == 107)
    assert not np.array_equal(flow.depth[0], varied.observed_upstream)


def test_library_constants_are_the_packages():
    dx, guess, low, high = model_module.library_constants()
    assert (dx, guess, low, high) == (model_module.ADJOINT_FACTOR, model_module.INITIAL_ROUGHNESS,
                                      model_module.LOWER_BOUND, model_module.UPPER_BOUND)


def test_adjoint_gradient_is_dx_times_the_density_and_zero_at_the_ends(varied):
    value, density, norm = varied.adjoint_density(varied.initial_guess)
    gradient = varied.gradient(varied.initial_guess)
    np.testing.assert_array_equal(gradient, model_module.ADJOINT_FACTOR * density)
    assert gradient[0] == 0 and gradient[12] == 0 and np.all(gradient[1:12] != 0)
    assert value == varied.functional(varied.initial_guess) and norm > 0


@pytest.mark.parametrize("curve", CURVES)
def test_gradient_kinds_agree_within_the_documented_accuracy(curve):
    with Model(curve) as m:
        for label, n in points(m).items():
            c = compare_gradients(m, n)
            assert c.angle_degrees < model_module.ADJOINT_ANGLE_DEGREES, label
            low, high = model_module.ADJOINT_RATIO
            assert np.all((c.ratio > low) & (c.ratio < high)), (label, c.ratio)


def test_central_differences_are_accurate_to_the_documented_level(varied):
    n = points(varied)["half-way to the reference"]
    coarse, fine = varied.gradient(n, "central", 1e-5), varied.gradient(n, "central", 1e-7)
    middle = varied.gradient(n, "central")
    for other in (coarse, fine):
        relative = np.abs(other[1:12] / middle[1:12] - 1)
        assert np.all(relative < model_module.CENTRAL_RELATIVE_ACCURACY)


def test_solves_and_sweeps_are_counted(varied):
    varied.reset_counts()
    varied.functional(varied.initial_guess)
    assert varied.counts == (1, 0)
    varied.gradient(varied.initial_guess)
    assert varied.counts == (2, 1)
    varied.gradient(varied.initial_guess, "central")
    assert varied.counts == (24, 1)
    varied.value_and_gradient(varied.initial_guess, "central")
    assert varied.counts == (47, 1) and varied.counts.evaluations == 48
    varied.error_norm(varied.initial_guess)
    assert varied.counts == (47, 1)


def test_a_failing_flow_raises_flow_failure_and_the_model_goes_on(varied):
    with pytest.raises(FlowFailure, match="Error! The depth of water is negative at x="):
        varied.functional(np.full(13, 0.1))
    with pytest.raises(FlowFailure):
        varied.gradient(np.full(13, 0.1))
    assert varied.functional(varied.reference) == 0


def test_a_curve_outside_the_roughness_range_is_refused_as_a_task_refuses_it():
    with pytest.raises(ValueError, match=r"curve \(value 1\): -200.0 is outside"):
        Model([-200] * 7)


def test_the_smallest_central_step_gives_a_finite_gradient(varied):
    assert np.all(np.isfinite(varied.gradient(varied.initial_guess, "central", 1e-18)))


@pytest.mark.parametrize("curve, first_failure", [
    ([-24, 266, 52, 307, -66, 603, 743], "Error! The depth of water is negative at x=20 km."),
    ([525, 557, 669, 678, 191, 599, 559], "Error! The depth of water is negative at x=1.667 km."),
    ([-89, 508, 697, -57, 543, 317, 553], "Error! The depth of water is negative at x=0 km."),
], ids=["20-km", "1.667-km", "node-0"])
def test_a_failing_reference_is_refused_with_its_own_first_failure(curve, first_failure):
    with pytest.raises(ValueError) as raised:
        Model(curve)
    assert str(raised.value) == f"curve: the flow of this reference fails: {first_failure}"


def test_node_0_is_named_by_its_position(varied):
    with pytest.raises(FlowFailure) as raised:
        varied.functional(np.full(13, 0.1))
    assert str(raised.value) == "Error! The depth of water is negative at x=0 km."


def test_a_reference_whose_flow_fails_is_refused():
    with pytest.raises(ValueError, match="curve: the flow of this reference fails: Error! The depth"):
        Model("too-rough")


BAD_ROUGHNESS = [
    (np.full(12, 0.03), ValueError, "13 node values are needed, got shape (12,)"),
    (np.full(14, 0.03), ValueError, "got shape (14,)"),
    (np.full((13, 1), 0.03), ValueError, "got shape (13, 1)"),
    (0.03, ValueError, "got shape ()"),
    (np.r_[np.full(6, 0.03), np.nan, np.full(6, 0.03)], ValueError, "node 6 is not a finite number"),
    (np.r_[np.full(12, 0.03), np.inf], ValueError, "node 12 is not a finite number"),
    (np.r_[-0.001, np.full(12, 0.03)], ValueError, "node 0 is -0.001, outside the bounds 0 <= n <= 0.1"),
    (np.r_[np.full(3, 0.03), 0.1000001, np.full(9, 0.03)], ValueError, "node 3 is 0.1000001, outside"),
    (np.full(13, 0.03, dtype=complex), TypeError, "real roughness values are needed"),
    (np.full(13, True), TypeError, "real roughness values are needed"),
    ("0.03", TypeError, "not str"),
    ([0.03] * 12 + ["x"], TypeError, "real roughness values are needed"),
]


@pytest.mark.parametrize("n, error, reason", BAD_ROUGHNESS)
def test_bad_roughness_is_refused_before_the_library(varied, n, error, reason):
    varied.reset_counts()
    for evaluate in (varied.functional, varied.gradient, varied.depths, varied.error_norm):
        with pytest.raises(error) as raised:
            evaluate(n)
        assert reason in str(raised.value)
    assert varied.counts == (0, 0)


@pytest.mark.parametrize("kind, step, reason", [
    ("forward", 1e-6, "kind: 'forward' is not a gradient kind"),
    ("central", 0.0, "step: 0.0 is outside 1e-18 <= step < 0.1"),
    ("central", 1e-30, "step: 1e-30 is outside 1e-18 <= step < 0.1 (a smaller step is lost in the rounding"),
    ("central", 1e-300, "step: 1e-300 is outside"),
    ("central", 0.5, "step: 0.5 is outside"),
    ("central", float("nan"), "step: nan is outside"),
    ("central", "1e-6", "step: '1e-6' is not a number"),
])
def test_bad_gradient_arguments(varied, kind, step, reason):
    with pytest.raises(ValueError) as raised:
        varied.gradient(varied.initial_guess, kind, step)
    assert reason in str(raised.value)


def test_the_c_api_refuses_wrong_lengths_and_writes_nothing(varied):
    library = modellib.load()
    n = np.full(13, np.longdouble("0.03"))
    out = np.full(14, np.longdouble(-7))
    value = np.full(1, np.longdouble(-7))
    handle = varied._handle
    calls = [
        library.TarveskModelFunctional(handle, modellib.pointer(n), 12, modellib.pointer(value)),
        library.TarveskModelGradient(handle, modellib.pointer(n), 13, modellib.pointer(value),
                                     modellib.pointer(out), 14, modellib.pointer(value)),
        library.TarveskModelCentralGradient(handle, modellib.pointer(n), 13, ctypes.c_longdouble(1e-6),
                                            modellib.pointer(out), 12),
        library.TarveskModelCentralGradient(handle, modellib.pointer(n), 13, ctypes.c_longdouble(0.5),
                                            modellib.pointer(out), 13),
        library.TarveskModelReference(handle, modellib.pointer(out), 14),
        library.TarveskModelObservations(handle, modellib.pointer(out), 13, modellib.pointer(out), 22),
        library.TarveskModelFlow(handle, modellib.pointer(n), 13, modellib.pointer(out), 285,
                                 modellib.pointer(out), 286, modellib.pointer(out), 22),
        library.TarveskModelFunctional(None, modellib.pointer(n), 13, modellib.pointer(value)),
        library.TarveskModelConstants(modellib.pointer(out), 5),
    ]
    assert calls == [modellib.BAD_ARGUMENT] * len(calls)
    assert np.all(out == -7) and value[0] == -7
    nan = n.copy()
    nan[4] = np.nan
    assert library.TarveskModelFunctional(handle, modellib.pointer(nan), 13,
                                          modellib.pointer(value)) == modellib.BAD_ARGUMENT
    curve = (ctypes.c_double * 7)(*[100.0] * 7)
    model = ctypes.c_void_p(1)
    assert library.TarveskModelCreate(curve, 6, ctypes.byref(model), None, 0) == modellib.BAD_ARGUMENT
    assert model.value is None
    text = ctypes.create_string_buffer(b"\xff" * 8)
    assert library.TarveskModelMessage(handle, text, 1) >= 0 and text.raw[0] == 0 and text.raw[1] == 0xFF
