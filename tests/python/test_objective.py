"""Model.objective as scipy.optimize takes it: every method runs on it on
both problems, its jac is the gradient of its fun, it counts what it
spends, and it says what it did where the flow fails."""

import math
import warnings

import numpy as np
import pytest
import scipy.optimize

from tarvesk import FlowFailure, Model, costs
from tarvesk.objective import BudgetReached, FlowFailureWarning

METHODS = ("L-BFGS-B", "TNC", "SLSQP", "trust-constr", "BFGS", "CG", "Newton-CG")
FAILING = np.full(13, 0.1)  # the flow of the "varied" curve fails at this roughness


@pytest.fixture(scope="module")
def model():
    with Model("varied") as m:
        yield m


@pytest.mark.parametrize("problem", ["tied", "free"])
@pytest.mark.parametrize("method", METHODS)
def test_every_method_runs_to_a_finite_result(model, method, problem):
    obj = model.objective(problem=problem)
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
    assert obj.nfev >= obj.cost.exact_gradients > 0 and obj.njev == 0
    assert obj.trace[0].evaluations == costs.FLOW_SOLVE and obj.trace[0].error_norm == pytest.approx(
        float(model.error_norm(model.initial_guess)), rel=1e-12)
    assert [i.evaluations for i in obj.trace] == sorted(i.evaluations for i in obj.trace)


def test_values_are_float64_and_the_tied_problem_is_the_librarys(model):
    obj = model.objective()
    assert obj.problem == "tied" and obj.kind == "exact"
    assert obj.x0.dtype == np.float64 and obj.x0.shape == (11,) and len(obj.bounds) == 11
    assert np.all(obj.x0 == np.float64(model.initial_guess[1]))
    x = obj.x0 * np.linspace(0.9, 1.1, 11)
    value, gradient = obj.fun(x), obj.jac(x)
    assert type(value) is float and gradient.dtype == np.float64
    n = obj.roughness(x)
    assert n[0] == n[1] and n[12] == n[11]
    assert value == float(model.functional(n))
    # The library's adjoint is what its methods use, with the ends held.
    adjoint = model.objective(kind="adjoint")
    assert np.array_equal(adjoint.jac(x), model.gradient(n)[1:12].astype(np.float64))


def _angle(a, b):
    return math.acos(min(1.0, float(np.dot(a, b) / (np.linalg.norm(a) * np.linalg.norm(b)))))


# jac is the gradient of fun on the problem it states: against central
# differences of the same fun (80-bit solves, relative step 1e-6) at points
# on both sides of the reference, the angle is below 1e-6 rad and every
# component agrees to 1e-5 relative of the gradient's size.
@pytest.mark.parametrize("problem", ["tied", "free"])
@pytest.mark.parametrize("curve", ["varied", "rising"])
def test_jac_is_the_gradient_of_fun_on_both_problems(problem, curve):
    with Model(curve) as m:
        exact, central = m.objective(problem=problem), m.objective(problem=problem, kind="central")
        for scale in (np.linspace(0.9, 1.1, exact.size), np.linspace(1.3, 0.6, exact.size)):
            x = exact.x0 * scale
            g, c = exact.jac(x), central.jac(x)
            assert exact.fun(x) == central.fun(x)
            assert _angle(g, c) < 1e-6
            assert np.max(np.abs(g - c)) < 1e-5 * np.linalg.norm(c)
            if problem == "tied":
                # The ends' share is in it: the held-end gradient differs at nodes 1 and 11.
                held = m.gradient(exact.roughness(x), "exact")[1:12].astype(float)
                assert abs(g[0] - held[0]) > 1e-3 * abs(g[0]) and np.allclose(g[1:10], held[1:10], rtol=1e-12)


@pytest.mark.parametrize("problem, kind, cost", [
    ("tied", "exact", (1, 0, 1)),    # fun one solve, jac one exact gradient
    ("tied", "adjoint", (1, 1, 0)),  # the sweep rides on the solve of fun
    ("tied", "central", (27, 0, 0)),  # fun one solve, jac 22 and 4 at the ends
    ("free", "exact", (1, 0, 1)),
    ("free", "adjoint", (5, 1, 0)),  # and two central differences at the end nodes
    ("free", "central", (27, 0, 0)),
])
def test_a_point_costs_what_its_gradient_needs(model, problem, kind, cost):
    obj = model.objective(problem=problem, kind=kind)
    obj.fun(obj.x0)
    obj.jac(obj.x0)
    obj.fun(obj.x0)  # the same point again: nothing more
    assert tuple(obj.cost)[:3] == cost
    assert obj.cost.solve_equivalents == pytest.approx(
        cost[0] * costs.FLOW_SOLVE + cost[1] * costs.ADJOINT_SWEEP + cost[2] * costs.EXACT_GRADIENT)


def test_the_older_names_of_the_problems(model):
    assert model.objective(nodes="interior").problem == "tied"
    assert model.objective(nodes="all").problem == "free"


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


def test_the_budget_in_solve_equivalents_stops_the_evaluations(model):
    obj = model.objective(budget=costs.EXACT_GRADIENT + 2)
    obj.fun(obj.x0)
    obj.jac(obj.x0)
    obj.fun(obj.x0 * 1.01)
    with pytest.raises(BudgetReached):
        obj.fun(obj.x0 * 1.02)
    assert obj.cost.raw() == "2 solves + 1 exact gradient"


@pytest.mark.parametrize("arguments", [{"nodes": "ends"}, {"problem": "interior"}, {"failure": "nan"},
                                       {"kind": "forward"}, {"budget": 0}, {"budget": True}])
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
