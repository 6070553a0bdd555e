"""The two problems, each named and solved as it states: the task's (tied:
nodes 0 and 12 follow 1 and 11) and the free one; what noisy data leave
undetermined; and the task's real end point."""

import numpy as np
import pytest
import scipy.optimize

from tarvesk import Model, Task, design, outcome, problems
from tarvesk.inputs import METHODS

CUSTOM = [90, 130, 260, 200, 110, 70, 160]


def tied_minimum(m):
    obj = m.objective(problem="tied")
    r = scipy.optimize.minimize(obj.fun, obj.x0, jac=obj.jac, bounds=obj.bounds, method="L-BFGS-B",
                                options={"maxiter": 5000, "maxfun": 100000, "ftol": 1e-15, "gtol": 1e-12})
    return obj.roughness(r.x)


# The tied problem's minimiser is not the reference: its error norm as
# measured (L-BFGS-B on the exact gradient to convergence; the model
# library's Levenberg-Marquardt on the tied residuals ends at the same
# place), 0 only where the reference itself is tied (uniform).
@pytest.mark.parametrize("curve, error_norm", [("varied", 0.44), ("rising", 0.11), (CUSTOM, 0.35), ("uniform", 0)])
def test_the_tied_minimiser_has_the_measured_error_norm(curve, error_norm):
    with Model(curve) as m:
        n = tied_minimum(m)
        least = m.least_squares(problem="tied")
        assert least.problem == "tied" and least.x[0] == least.x[1] and least.x[12] == least.x[11]
        for e in (float(m.error_norm(n)), least.error_norm):
            if error_norm:
                assert e == pytest.approx(error_norm, rel=0.05)
            else:
                assert e < 1e-3
        # On the free problem least squares reaches the reference.
        assert m.least_squares(problem="free").error_norm < 1e-12


def test_the_tied_identifiability_sees_eleven_unknowns_and_ties_the_ends():
    with Model("varied") as m:
        tied, free = m.identifiability(problem="tied"), m.identifiability(problem="free")
    assert (tied.problem, tied.singular_values.shape, tied.rank) == ("tied", (11,), 11)
    assert (free.problem, free.singular_values.shape, free.rank) == ("free", (13,), 13)
    assert tied.posterior_std[0] == tied.posterior_std[1] and tied.posterior_std[12] == tied.posterior_std[11]
    # Two fewer unknowns: every node is known at least as well.
    assert np.all(tied.posterior_std[1:12] <= free.posterior_std[1:12])


def test_the_tie_maps_unknowns_gradients_and_jacobians_alike():
    t = problems.tie_matrix()
    x = np.arange(1.0, 12.0)
    g = np.arange(13.0) ** 2
    j = np.outer(np.arange(1.0, 4.0), g)
    assert np.array_equal(problems.nodes_of(x, "tied", float), t @ x)
    assert np.array_equal(problems.gradient_on(g, "tied"), t.T @ g)
    assert np.array_equal(problems.jacobian_on(j, "tied"), j @ t)
    assert np.array_equal(problems.unknowns_of(t @ x, "tied"), x)
    with pytest.raises(ValueError, match="not one of tied, free"):
        problems.check("interior")


# Two end gauges, 1 cm noise: scipy's least squares ends with its own
# success, at an estimate that a bound or the noise fixes, not the data
# (posterior sd up to 0.02-0.07 at nodes whose roughness is about 0.03).
# The result says so, on either problem.
@pytest.mark.parametrize("seed", [1, 4, 7])
@pytest.mark.parametrize("problem", ["tied", "free"])
def test_scipy_success_at_one_centimetre_is_reported_as_not_determined(seed, problem):
    with Model("varied") as m:
        m.set_design(noise=0.01, seed=seed)
        r = m.least_squares(solver="scipy", problem=problem)
        own = m.least_squares(problem=problem)
    assert r.scipy_success
    assert not r.success and r.warnings and r.message.endswith(r.warnings[-1])
    assert any(w.startswith((design.BOUND_WARNING, design.UNDETERMINED_WARNING)) for w in r.warnings)
    assert not own.success and own.warnings


def test_without_noise_or_with_every_node_gauged_the_estimate_is_determined():
    with Model("varied") as m:
        r = m.least_squares(solver="scipy")
        assert r.success and r.scipy_success and r.warnings == () and np.all(r.posterior_std == 0)
        m.set_design(gauges=range(13), noise=0.01, seed=1)
        every = m.least_squares(problem="free")
        assert every.success and every.warnings == ()
        assert np.max(every.posterior_std) < 0.005


def test_a_combination_the_data_do_not_see_leaves_the_posterior_unbounded():
    # One gauge at the upstream end, two levels: 2 observations, 13 unknowns.
    with Model("varied") as m:
        m.set_design(gauges=[0], levels=[5, 15], noise=0.01)
        warnings, std = design.determination(m, m.reference, "free")
        assert m.identifiability(problem="free").rank <= 2
        assert m.identifiability(problem="tied").rank <= 2
    assert np.all(np.isinf(std))
    assert warnings[0].startswith(design.UNDETERMINED_WARNING)


# J at the task's own final nodes is the record's J, for every method on
# every named curve that runs.
@pytest.mark.parametrize("method", range(len(METHODS)))
@pytest.mark.parametrize("curve", ["varied", "uniform", "rising"])
def test_the_final_roughness_is_where_the_task_ended(method, curve):
    with Task(method=method, curve=curve) as task:
        result = task.run()
    assert result.final_roughness_source == outcome.ROUGHNESS_FROM_TASK
    with Model(curve) as m:
        at_end = m.functional(result.final_roughness_longdouble)
        assert at_end == result.fun_longdouble
        assert float(m.functional(result.final_roughness)) == pytest.approx(result.fun, rel=1e-12)
        assert float(m.error_norm(result.final_roughness_longdouble)) == result.error_norm


def test_without_the_export_the_final_roughness_is_named_interpolated(monkeypatch):
    from tarvesk import task as task_module

    monkeypatch.setattr(task_module._TaskEndPointExport, "available", staticmethod(lambda library: False))
    with Task(method=2) as task:
        result = task.run()
    assert result.final_roughness_source == outcome.ROUGHNESS_INTERPOLATED
    assert result.final_roughness_longdouble is None
    n = result.final_roughness
    assert list(n[2:11:2]) == list(result.x[1:6]) and n[0] == n[1] and n[12] == n[11]


# A weight chosen by a stated rule, with the bias it brings: the regularised
# posterior sd alone understates the error to expect.
@pytest.mark.parametrize("rule", ["discrepancy", "gcv"])
def test_the_regularisation_weight_by_a_stated_rule_reports_its_bias(rule):
    with Model("varied") as m:
        m.set_design(noise=0.05, seed=1)
        before = design.residuals(m, m.initial_guess)
        r = design.regularisation_weight(m, rule)
        assert np.array_equal(design.residuals(m, m.initial_guess), before)  # the design is as it was
    assert r.rule == rule and r.weight > 0 and r.problem == "free"
    if rule == "discrepancy":
        assert r.misfit == pytest.approx(r.target, rel=0.01)
    else:
        assert r.weight in design.REGULARISATION_WEIGHTS
    # Far better than the unregularised solve (E about 2 to 3 at this noise), and the error to expect is
    # more than the sd: the bias is of the same order.
    assert r.error_norm < 0.5
    assert np.all(r.rms_error >= r.posterior_std) and np.max(np.abs(r.bias)) > np.max(r.posterior_std)


def test_a_design_without_noise_has_no_weight_to_choose():
    with Model("varied") as m:
        with pytest.raises(ValueError, match="no noise"):
            design.regularisation_weight(m)
        with pytest.raises(ValueError, match="not one of"):
            design.regularisation_weight(m, "l-curve")
