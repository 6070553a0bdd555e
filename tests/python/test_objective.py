"""Model.objective as scipy.optimize takes it: every method runs on it, it
counts what it spends, and it says what it did where the flow fails."""

import math
import warnings

import numpy as np
import pytest
import scipy.optimize

from tarvesk import FlowFailure, Model
from tarvesk.objective import BudgetReached, FlowFailureWarning

METHODS = ("L-BFGS-B", "TNC", "SLSQP", "trust-constr", "BFGS", "CG", "Newton-CG")
FAILING = np.full(13, 0.1)  # the flow of the "varied" curve fails at this roughness


@pytest.fixture(scope="module")
def model():
    with Model("varied") as m:
        yield m


@pytest.mark.parametrize("nodes", ["interior", "all"])
@pytest.mark.parametrize("method", METHODS)
def test_every_method_runs_to_a_finite_result(model, method, nodes):
    obj = model.objective(nodes=nodes)
    before = model.counts
    with warnings.catch_warnings():
        # BFGS, CG and Newton-CG warn that they ignore the bounds; flow
        # failures are counted below instead.
        warnings.simplefilter("ignore")
        result = scipy.optimize.minimize(obj.fun, obj.x0, jac=obj.jac, bounds=obj.bounds, method=method,
                                         callback=obj.callback, options={"maxiter": 30})
    assert np.all(np.isfinite(result.x)) and math.isfinite(result.fun)
    assert result.fun < obj.fun(obj.x0)
    spent = model.counts
    assert obj.counts == (spent.flow_solves - before.flow_solves, spent.adjoint_sweeps - before.adjoint_sweeps)
    assert obj.nfev >= obj.njev > 0
    assert obj.trace[0].evaluations == 2 and obj.trace[0].error_norm == pytest.approx(
        float(model.error_norm(model.initial_guess)), rel=1e-12)
    assert [i.evaluations for i in obj.trace] == sorted(i.evaluations for i in obj.trace)


def test_values_are_float64_and_the_gradient_is_the_librarys(model):
    obj = model.objective()
    assert obj.x0.dtype == np.float64 and obj.x0.shape == (11,) and len(obj.bounds) == 11
    assert np.all(obj.x0 == np.float64(model.initial_guess[1]))
    x = obj.x0 * np.linspace(0.9, 1.1, 11)
    value, gradient = obj.fun(x), obj.jac(x)
    assert type(value) is float and gradient.dtype == np.float64
    n = obj.roughness(x)
    assert n[0] == n[1] and n[12] == n[11]
    assert value == float(model.functional(n))
    assert np.array_equal(gradient, model.gradient(n)[1:12].astype(np.float64))


@pytest.mark.parametrize("nodes, kind, cost", [
    ("interior", "adjoint", (1, 1)),   # the sweep rides on the solve of fun
    ("interior", "central", (23, 0)),  # fun one solve, jac 22
    ("all", "adjoint", (5, 1)),        # and two central differences at the end nodes
    ("all", "central", (27, 0)),
])
def test_a_point_costs_what_its_gradient_needs(model, nodes, kind, cost):
    obj = model.objective(nodes=nodes, kind=kind)
    obj.fun(obj.x0)
    obj.jac(obj.x0)
    obj.fun(obj.x0)  # the same point again: nothing more
    assert tuple(obj.counts) == cost


def test_all_nodes_move_the_end_nodes_with_their_own_derivative(model):
    obj = model.objective(nodes="all")
    gradient = obj.jac(obj.x0)
    assert gradient.shape == (13,) and gradient[0] != 0 and gradient[12] != 0
    n = obj.roughness(obj.x0)
    for j in (0, 12):
        step = n.copy()
        step[j] += np.longdouble("1e-6")
        forward = float((model.functional(step) - model.functional(n)) / np.longdouble("1e-6"))
        assert gradient[j] == pytest.approx(forward, rel=1e-3)
    assert np.array_equal(gradient[1:12], model.gradient(n)[1:12].astype(np.float64))


def test_points_outside_the_bounds_are_projected(model):
    obj = model.objective()
    x = obj.x0.copy()
    x[3], x[7] = -0.5, 0.7
    n = obj.roughness(x)
    assert n[4] == 0 and n[8] == np.longdouble("0.1")
    with pytest.raises(ValueError, match="11 values"):
        obj.fun(np.zeros(13))
    with pytest.raises(ValueError, match="not a finite"):
        obj.fun(np.full(11, np.nan))


def test_a_flow_failure_is_inf_and_said(model):
    obj = model.objective(nodes="all")
    with pytest.warns(FlowFailureWarning, match="J is taken as inf"):
        assert obj.fun(FAILING) == math.inf
    assert np.array_equal(obj.jac(FAILING), np.zeros(13))
    assert obj.failures == 1 and "depth of water is negative" in obj.last_failure
    assert "1 point where the flow fails, taken as J = inf" in repr(obj)


def test_a_flow_failure_can_be_raised(model):
    obj = model.objective(nodes="all", failure="raise")
    with pytest.raises(FlowFailure, match="depth of water is negative"):
        obj.fun(FAILING)
    assert obj.failures == 1
    assert math.isfinite(obj.fun(obj.x0))


def test_the_budget_stops_the_evaluations(model):
    obj = model.objective(budget=4)
    obj.fun(obj.x0)
    obj.fun(obj.x0 * 1.01)
    with pytest.raises(BudgetReached):
        obj.fun(obj.x0 * 1.02)
    assert obj.counts.evaluations == 4


@pytest.mark.parametrize("arguments", [{"nodes": "ends"}, {"failure": "nan"}, {"kind": "forward"},
                                       {"budget": 0}, {"budget": 2.5}])
def test_bad_choices_are_refused(model, arguments):
    with pytest.raises(ValueError):
        model.objective(**arguments)


@pytest.mark.parametrize("method", METHODS)
def test_the_trace_holds_the_functional_of_every_iterate(model, method):
    obj = model.objective()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scipy.optimize.minimize(obj.fun, obj.x0, jac=obj.jac, bounds=obj.bounds, method=method,
                                callback=obj.callback, options={"maxiter": 10})
    assert len(obj.trace) > 1
    assert all(not math.isnan(i.fun) for i in obj.trace)
    assert obj.trace[0].fun == float(model.functional(obj.roughness(obj.x0)))


def test_an_iterate_held_over_many_rejected_trial_points_keeps_its_functional(model):
    obj = model.objective(nodes="all")
    obj.fun(obj.x0)
    obj.callback(obj.x0)
    for k in range(1, 80):  # trial points a trust region rejects, the iterate staying
        obj.fun(obj.x0 * (1 + 1e-3 * k))
        obj.callback(obj.x0)
    assert obj.trace[-1].fun == obj.trace[0].fun == obj.fun(obj.x0)
