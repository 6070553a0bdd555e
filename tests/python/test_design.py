"""Observation design: the exact gradient and Jacobian against differences
of the model, the least-squares solves, and what the observations tell."""

import json
import os
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

from tarvesk import Model, design
from tarvesk.model import FlowFailure
from tarvesk.design import ALL_NODES, Design, observed_depths

CURVES = ["varied", "uniform", "rising"]


@pytest.fixture(scope="module")
def varied():
    with Model("varied") as m:
        yield m


def angle(a, b):
    """The angle (rad) between two vectors, by the sine, accurate near 0."""
    a = np.asarray(a, dtype=np.longdouble)
    b = np.asarray(b, dtype=np.longdouble)
    a, b = a / np.linalg.norm(a), b / np.linalg.norm(b)
    return float(2 * np.arctan2(np.linalg.norm(a - b), np.linalg.norm(a + b)))


def halfway(m):
    return (m.initial_guess + m.reference) / 2


def taylor_remainders(m, n, gradient, direction, steps):
    """|J(n + h d) - J(n) - h g.d| for each h."""
    J0 = m.functional(n)
    slope = np.dot(gradient, direction)
    return np.array([abs(m.functional(n + h * direction) - J0 - h * slope) for h in steps], dtype=np.longdouble)


def interior_direction(seed):
    d = np.random.default_rng(seed).standard_normal(13)
    d[0] = d[12] = 0  # the gradients hold the end nodes
    return d.astype(np.longdouble)


@pytest.mark.parametrize("curve", CURVES)
def test_taylor_remainder_falls_with_order_two_for_the_exact_gradient_and_one_for_the_adjoint(curve):
    with Model(curve) as m:
        n = m.initial_guess
        d = interior_direction(3)
        # The adjoint's first-order error shows once h is small enough that
        # the second-order term no longer dominates it.
        exact = taylor_remainders(m, n, m.gradient(n, "exact"), d, [1e-3 / 2**i for i in range(5)])
        adjoint = taylor_remainders(m, n, m.gradient(n, "adjoint"), d, [1e-5 / 2**i for i in range(5)])
    exact_ratios = exact[:-1] / exact[1:]
    adjoint_ratios = adjoint[:-1] / adjoint[1:]
    assert np.all(np.abs(exact_ratios - 4) < 0.1), exact_ratios
    assert np.all(np.abs(adjoint_ratios - 2) < 0.1), adjoint_ratios


@pytest.mark.parametrize("curve", CURVES)
def test_exact_gradient_agrees_with_central_differences_in_angle(curve):
    with Model(curve) as m:
        for n in (m.initial_guess, halfway(m)):
            J, exact = m.value_and_gradient(n, "exact")
            assert J == pytest.approx(m.functional(n), rel=1e-15)
            assert exact[0] == 0 and exact[12] == 0
            central = m.gradient(n, "central")
            assert angle(exact[1:12], central[1:12]) < 1e-6
            # The adjoint is several degrees away, the fault the exact gradient mends.
            assert angle(m.gradient(n, "adjoint")[1:12], central[1:12]) > np.radians(2)


def test_jacobian_of_a_design_agrees_with_central_differences_of_its_residuals():
    with Model("rising") as m:
        m.set_design(gauges=(0, 4, 9, 12), levels=range(0, 22, 2), weights=np.linspace(0.5, 2, 22),
                     prior_weight=0.3, smoothing_weight=2.0, noise=0.002, seed=5)
        n = halfway(m)
        J = m.jacobian(n)
        r = m.residuals(n)
        assert J.shape == (4 * 11 + 13 + 12, 13) and r.shape == (J.shape[0],)
        for i in range(13):
            h = np.longdouble(1e-7) * n[i]
            up, down = n.copy(), n.copy()
            up[i] += h
            down[i] -= h
            central = (m.residuals(up) - m.residuals(down)) / (up[i] - down[i])
            np.testing.assert_allclose(J[:, i].astype(float), central.astype(float), rtol=1e-6, atol=1e-9)


def test_design_functional_is_the_systems_for_the_default_design_and_its_gradient_is_exact():
    with Model("varied") as m:
        n = halfway(m)
        J, g = m.design_functional(n)
        assert J == pytest.approx(m.functional(n), rel=1e-15)
        m.set_design(gauges=(2, 6, 12), smoothing_weight=5.0, prior_weight=1.0)
        J, g = m.design_functional(n)
        central = np.zeros(13, dtype=np.longdouble)
        for i in range(13):
            h = np.longdouble(1e-6) * n[i]
            up, down = n.copy(), n.copy()
            up[i] += h
            down[i] -= h
            central[i] = (m.design_functional(up)[0] - m.design_functional(down)[0]) / (up[i] - down[i])
        assert angle(g, central) < 1e-6
        # The functional is dt times the sum of squared residuals, up to the
        # trapezoid's halves at the first and last level, which carry no misfit
        # at level 0 and little at level 21.
        r = m.residuals(n)
        dt = m.flow(n).time[1]
        assert J == pytest.approx(dt * np.sum(r * r), rel=0.05)


def test_noise_of_one_seed_is_the_same_whichever_nodes_are_gauged():
    with Model("varied") as m:
        m.set_design(noise=0.01, seed=11)
        two = observed_depths(m)
        m.set_design(gauges=ALL_NODES, noise=0.01, seed=11)
        np.testing.assert_array_equal(observed_depths(m), two)
        m.set_design(gauges=ALL_NODES, noise=0.01, seed=12)
        assert not np.array_equal(observed_depths(m), two)
        noise = (two - observed_depths(m)).astype(float)
        assert 0.01 < noise.std() < 0.02  # the difference of two deviates of 1 cm


@pytest.mark.parametrize("gauges", [(0, 12), ALL_NODES])
@pytest.mark.parametrize("curve", CURVES)
def test_least_squares_reaches_the_reference_from_the_initial_guess(curve, gauges):
    with Model(curve) as m:
        m.set_design(gauges=gauges)
        own = m.least_squares()
        assert own.success and own.error_norm < 1e-8, own
        assert own.nit < 30
        scipy = m.least_squares(solver="scipy")
        assert scipy.error_norm < 1e-8


def test_singular_values_of_the_two_designs(varied):
    two = varied.identifiability(noise=0.01)
    assert np.all(np.diff(two.singular_values.astype(float)) <= 0)
    assert 700 < two.condition < 900
    with Model("varied") as m:
        m.set_design(gauges=ALL_NODES)
        every = m.identifiability(noise=0.01)
    assert every.condition < 60
    # Gauges at every node tell every node at least five times better.
    assert np.all(every.posterior_std * 5 < two.posterior_std)
    # The singular vectors are orthonormal.
    v = two.vectors.astype(float)
    np.testing.assert_allclose(v.T @ v, np.eye(13), atol=1e-12)


@pytest.mark.parametrize("gauges, noise", [(ALL_NODES, 0.01), ((0, 12), 0.001)])
def test_spread_of_noisy_estimates_agrees_with_the_posterior_standard_deviation(gauges, noise):
    estimates = []
    with Model("varied") as m:
        m.set_design(gauges=gauges, noise=noise, seed=1)
        predicted = m.identifiability(m.reference, noise).posterior_std.astype(float)
        for seed in range(100, 150):
            m.set_design(gauges=gauges, noise=noise, seed=seed)
            result = m.least_squares(start=m.reference)
            assert result.success
            estimates.append(result.x.astype(float))
    spread = np.std(np.array(estimates), axis=0, ddof=1)
    ratio = spread[1:12] / predicted[1:12]
    assert np.all(np.abs(ratio - 1) < 0.3), ratio


def test_design_arguments_are_checked(varied):
    with pytest.raises(ValueError, match="gauges"):
        Design(gauges=(0, 13))._c(varied)
    with pytest.raises(ValueError, match="design: noise: -1 is outside 0 <= noise <= 1.79769e"):
        varied.set_design(noise=-1.0)
    with pytest.raises(ValueError, match="solver"):
        varied.least_squares(solver="newton")


HUGE = np.finfo(np.longdouble).max  # far beyond any 64-bit real
DESIGN_REFUSALS = [
    (dict(noise=float("nan")), "design: noise: nan is outside 0 <= noise <= 1.79769e+308"),
    (dict(noise=HUGE), "design: noise: 1.18973e+4932 is outside"),
    (dict(weights=-1.0), "design: weights: node 0, level 0 is -1, outside 0 <= weight <= 1.79769e+308"),
    (dict(weights=HUGE), "design: weights: node 0, level 0 is 1.18973e+4932, outside"),
    (dict(prior_weight=-1.0), "design: prior_weight: -1 is outside 0 <= prior_weight <= 1.79769e+308"),
    (dict(prior_weight=np.longdouble("1e4000")), "design: prior_weight: 1e+4000 is outside"),
    (dict(smoothing_weight=float("nan")), "design: smoothing_weight: nan is outside"),
    (dict(prior_weight=1.0, prior=[0.035] * 12 + [float("inf")]), "design: prior: node 12 is inf, not a finite"),
    (dict(gauges=()), "design: gauges: no node is observed; at least one of 0..12 is needed"),
    (dict(levels=()), "design: levels: no time level is observed; at least one of 0..21 is needed"),
]


@pytest.mark.parametrize("fields, reason", DESIGN_REFUSALS, ids=[r.split(":")[1].strip() + str(i)
                                                                 for i, (_, r) in enumerate(DESIGN_REFUSALS)])
def test_a_refused_design_names_its_field_and_range_and_keeps_the_design_before(fields, reason):
    m = Model("varied")
    m.set_design(gauges=(0, 6, 12), noise=0.01)
    before = m.residuals(m.initial_guess)
    with pytest.raises(ValueError) as raised:
        m.set_design(**fields)
    assert reason in str(raised.value)
    assert np.array_equal(m.residuals(m.initial_guess), before)


@pytest.mark.parametrize("call, reason", [
    (lambda m: m.identifiability(noise=float("inf")), "noise: inf is outside 0 <= noise <= 1.79769e"),
    (lambda m: m.identifiability(noise=float("inf"), problem="tied"), "noise: inf is outside 0 <= noise <= 1.79769e"),
    (lambda m: m.identifiability(noise=-1.0), "noise: -1.0 is outside 0 <= noise <= 1.79769e"),
    (lambda m: m.least_squares(max_iterations=2**32 + 3), "max_iterations: 4294967299 is not a whole number from 1"),
    (lambda m: m.least_squares(max_iterations=1.5), "max_iterations: 1.5 is not a whole number from 1 to 2147483647"),
    (lambda m: m.least_squares(max_iterations=0), "max_iterations: 0 is not a whole number"),
    (lambda m: m.least_squares(max_iterations=True), "max_iterations: True is not a whole number"),
], ids=["identifiability-inf", "identifiability-tied-inf", "identifiability-negative", "iterations-2**32+3", "iterations-1.5", "iterations-0",
        "iterations-True"])
def test_a_refused_argument_names_itself_and_its_range(varied, call, reason):
    with pytest.raises(ValueError) as raised:
        call(varied)
    assert reason in str(raised.value)


@pytest.mark.parametrize("fields", [dict(weights=1.7976931348623157e308), dict(noise=1.7976931348623157e308),
                                    dict(prior_weight=1.7976931348623157e308, smoothing_weight=1.7976931348623157e308)],
                         ids=["weights", "noise", "regularisation"])
def test_the_largest_design_values_give_finite_results_or_a_failure(fields):
    """No result with a value that is not a number comes back as a result."""
    m = Model("varied")
    m.set_design(**fields)
    n = m.initial_guess
    evaluations = {
        "design functional": lambda: m.design_functional(n),
        "residuals": lambda: (m.residuals(n),),
        "identifiability": lambda: (lambda i: (i.singular_values, i.posterior_std[~np.isposinf(i.posterior_std)]))(
            m.identifiability(n)),
        "least squares": lambda: (lambda r: (r.x, r.cost))(m.least_squares(max_iterations=3)),
    }
    for name, evaluate in evaluations.items():
        try:
            values = evaluate()
        except FlowFailure as failure:
            assert "is not a finite number" in str(failure), (name, str(failure))
            continue
        for value in values:
            assert np.all(np.isfinite(np.asarray(value, dtype=np.longdouble))), (name, fields)


def test_methods_run_in_process_on_the_exact_gradient_through_a_switch_outside_the_record():
    from tarvesk import costs
    from tarvesk.exactmethods import run_method

    adjoint = run_method(1, "varied", exact=False, max_calls=40)
    exact = run_method(1, "varied", exact=True, max_calls=40)
    again = run_method(1, "varied", exact=False, max_calls=40)
    assert adjoint == again  # the switch does not outlive its task
    assert exact.gradient == "exact" and adjoint.gradient == "adjoint"
    assert exact.error_norm != adjoint.error_norm
    # One gradient per flow solve of the methods, on either source, after the
    # set-up's two solves (reference, initial guess) and one gradient.
    for run in (adjoint, exact):
        assert run.njev == run.nfev and run.nit > 0
    # Each gradient is costed as what it is, in the one cost unit.
    assert exact.cost == costs.Cost(exact.nfev, exact_gradients=exact.njev)
    assert adjoint.cost == costs.Cost(adjoint.nfev, adjoint_sweeps=adjoint.njev)
    from tarvesk.exactmethods import format_table

    table = format_table([adjoint, exact])
    assert table.startswith("The task's tied problem; cost in flow-solve equivalents")
    assert f"{exact.cost.solve_equivalents:.1f}" in table and exact.problem == "tied"


def test_a_design_that_sees_no_roughness_reports_unbounded_uncertainty_and_no_solve():
    with Model("varied") as m:
        m.set_design(gauges=(12,), levels=(0,), noise=0.01)  # level 0 is the steady flow: it never changes
        assert np.all(m.jacobian(m.initial_guess) == 0)
        info = m.identifiability(noise=0.01)
        assert np.isinf(info.condition) and np.all(np.isinf(info.posterior_std))
        result = m.least_squares()
        assert not result.success and "positive definite" in result.message


def test_cost_is_half_the_sum_of_squares_for_both_solvers():
    """scipy's cost, 1/2 sum r^2, from the library's solve as from scipy's, on
    one noisy problem whose minimum is not zero: both reach the same cost."""
    with Model("varied") as m:
        m.set_design(gauges=ALL_NODES, noise=0.01, seed=3)
        own = m.least_squares(start=m.reference)
        scipy = m.least_squares(start=m.reference, solver="scipy")
        for result in (own, scipy):
            r = np.asarray(m.residuals(result.x), dtype=float)
            assert result.cost == pytest.approx(0.5 * float(r @ r), rel=1e-9)
        assert own.cost == pytest.approx(scipy.cost, rel=1e-6) and own.cost > 1e-6


@pytest.mark.parametrize("levels, rows", [
    (None, 22),
    ([0, 5, 21], 3),
    (np.arange(22) % 3 == 0, 8),             # a mask: the levels where it is True
    ([k % 3 == 0 for k in range(22)], 8),
])
def test_levels_take_indices_or_a_mask_of_every_level(levels, rows):
    with Model("varied") as m:
        m.set_design(gauges=(0, 12), levels=levels)
        assert len(m.residuals(m.initial_guess)) == 2 * rows


@pytest.mark.parametrize("levels, words", [
    (np.ones(8, dtype=bool), "levels: a mask needs 22 entries, got shape (8,)"),
    ([True, 3], "levels: True is a truth value, not an index"),
])
def test_a_mask_of_another_length_or_a_mix_is_refused(levels, words):
    with Model("varied") as m, pytest.raises(ValueError, match=re.escape(words)):
        m.set_design(gauges=(0, 12), levels=levels)


PROGRAM = os.environ.get("TARVESK_PROGRAM", str(Path(__file__).resolve().parents[2] / "build/host/tarvesk"))


# Every node told (all gauges); the two end gauges at 1 cm (bands wider than the range inland); one gauge and
# two levels (a combination not seen at all: unbounded).
@pytest.mark.parametrize("gauges, levels, noise, determined", [
    ("all", "all", 0.01, True),
    ("0,12", "all", 0.01, False),
    ("0", "5,15", 0.01, False),
])
@pytest.mark.parametrize("problem", ["free", "tied"])
def test_the_command_line_and_python_give_the_same_verdict_on_what_the_data_determine(gauges, levels, noise,
                                                                                       determined, problem):
    done = subprocess.run([PROGRAM, "design", "--curve", "varied", "--gauges", gauges, "--levels", levels,
                           "--noise", repr(noise), "--seed", "3", "--solve", "--problem", problem, "--json"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode in (0, 1), done.stderr
    command_line = json.loads(done.stdout)["least_squares"]
    chosen = {"gauges": range(13) if gauges == "all" else [int(g) for g in gauges.split(",")],
              "levels": None if levels == "all" else [int(k) for k in levels.split(",")]}
    with Model("varied") as m:
        m.set_design(**chosen, noise=noise, seed=3)
        python = m.least_squares(problem=problem)
    assert command_line["success"] == python.success == (determined and python.converged)
    assert command_line["warnings"] == list(python.warnings)
    assert all(command_line["determined"]) == determined
    assert done.returncode == (0 if python.success else 1)
    if not determined:
        assert python.warnings and python.warnings[0].startswith(design.UNDETERMINED_WARNING)


@pytest.mark.parametrize("gauges, weights", [((0, 12), 1.0), ((0, 4, 9, 12), 2.5)])
def test_the_tied_posterior_is_that_of_the_jacobian_on_the_eleven_unknowns(gauges, weights):
    """The library's tied identifiability against numpy's SVD of J T, with the noise scale of every row."""
    from tarvesk import problems

    with Model("varied") as m:
        m.set_design(gauges=gauges, weights=weights, noise=0.01, seed=2, smoothing_weight=1e-4)
        tied = m.identifiability(problem="tied")
        j = problems.jacobian_on(np.asarray(design.jacobian(m, m.reference), dtype=float), problems.TIED)
        observed = len(gauges) * 22
        scale = np.array([np.sqrt(weights)] * observed + [0.0] * (j.shape[0] - observed))
    _, s, vt = np.linalg.svd(j, full_matrices=False)
    inverse = (vt.T / s**2) @ vt
    scaled = j * scale[:, None]
    std = 0.01 * np.sqrt(np.diag(inverse @ (scaled.T @ scaled) @ inverse))
    np.testing.assert_allclose(np.asarray(tied.singular_values, dtype=float), s, rtol=1e-9)
    np.testing.assert_allclose(np.asarray(tied.posterior_std, dtype=float), problems.nodes_of(std, "tied", float),
                               rtol=1e-6)
    # The singular vectors up to sign, over nodes 1..11.
    np.testing.assert_allclose(np.abs(np.asarray(tied.vectors, dtype=float)), np.abs(vt.T), atol=1e-6)
