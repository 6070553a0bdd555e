"""A reach of your own from Python: Reach, Observations, the residuals and
their exact Jacobian, and calibrate with scipy's meanings."""
import pathlib

import numpy as np
import pytest
from scipy.optimize import least_squares

import tarvesk
from tarvesk import design

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "field" / "reach.toml"
TRUTH = [0.030, 0.040, 0.032, 0.045, 0.028]

KEYWORDS = dict(
    reach=dict(length=30000.0, width=45.0, bed_slope=0.0002, nodes=25),
    time=dict(levels=100, step=120.0),
    upstream=dict(flood=dict(base=100.0, peak=400.0, start=0.0, duration=5400.0)),
    downstream=dict(condition="normal_depth"),
    initial=dict(state="equilibrium"),
    roughness=dict(parameters="zones", start=0.035, noise=0.01,
                   zones=[dict(name=f"km {a}-{a + 6}", from_km=float(a), to_km=float(a + 6)) for a in range(0, 30, 6)]),
)


def observed(reach, p, gauges):
    """Noise-free depths at the gauges at every level, from the reach's own solve."""
    solve = reach.solve(p)
    km = np.repeat(gauges, reach.levels)
    time = np.tile(solve.time, len(gauges))
    nodes = np.round(np.asarray(gauges) * 1000 / (30000.0 / (reach.nodes - 1))).astype(int)
    depth = np.concatenate([solve.depth[j] for j in nodes])
    return tarvesk.Observations(km=km, time=time, depth=depth)


@pytest.fixture(scope="module")
def reach():
    return tarvesk.Reach(EXAMPLE)


def test_a_reach_from_keywords_is_the_reach_of_its_file(reach):
    same = tarvesk.Reach(**KEYWORDS)
    assert same.names == reach.names
    obs = observed(reach, TRUTH, [0.0, 30.0])
    np.testing.assert_array_equal(same.residuals(0.035, obs), reach.residuals(0.035, obs))


def test_calibrate_gives_back_the_roughness_with_scipys_meanings(reach):
    obs = observed(reach, TRUTH, [0.0, 30.0])
    result = tarvesk.calibrate(reach, obs)
    np.testing.assert_allclose(np.asarray(result.x, dtype=float), TRUTH, atol=1e-8, rtol=0)
    assert result.success and result.status in (1, 2, 3)
    assert result.cost == pytest.approx(0.5 * float(np.sum(np.asarray(result.fun, dtype=float) ** 2)), abs=1e-30)
    assert result.jac.shape == (2 * reach.levels, reach.parameters)
    assert result.rank == reach.parameters and np.all(np.isfinite(result.sd))
    np.testing.assert_allclose(np.diag(np.asarray(result.correlation, dtype=float)), 1.0, rtol=1e-12)


def test_the_exact_jacobian_is_the_derivative_of_the_residuals(reach):
    obs = observed(reach, TRUTH, [0.0, 15.0, 30.0])
    p = np.array([0.033, 0.037, 0.036, 0.041, 0.030], dtype=np.longdouble)
    jac = reach.jacobian(p, obs)
    for i in range(reach.parameters):
        h = np.longdouble(1e-7)
        up, down = p.copy(), p.copy()
        up[i] += h
        down[i] -= h
        difference = (reach.residuals(up, obs) - reach.residuals(down, obs)) / (2 * h)
        np.testing.assert_allclose(np.asarray(jac[:, i], dtype=float), np.asarray(difference, dtype=float),
                                   rtol=1e-5, atol=1e-7 * float(np.max(np.abs(jac[:, i]))))


def test_the_residuals_and_jacobian_serve_scipys_own_solver(reach):
    obs = observed(reach, TRUTH, [0.0, 30.0])
    fit = least_squares(lambda p: np.asarray(reach.residuals(p, obs), dtype=float), np.full(5, 0.035),
                        jac=lambda p: np.asarray(reach.jacobian(p, obs), dtype=float), bounds=(0.0, 0.1),
                        xtol=1e-15, ftol=1e-15, gtol=1e-15)
    np.testing.assert_allclose(fit.x, TRUTH, atol=1e-7, rtol=0)


def test_a_bad_reach_names_the_line_and_field():
    bad = dict(KEYWORDS, reach=dict(length=30000.0, width=-45.0, bed_slope=0.0002, nodes=25))
    with pytest.raises(tarvesk.ReachError, match=r"reach\.toml:3: reach\.width: a negative width"):
        tarvesk.Reach(**bad)
    reach = tarvesk.Reach(EXAMPLE)
    with pytest.raises(tarvesk.ReachError, match="outside the reach"):
        reach.residuals(0.035, tarvesk.Observations(km=[31.0], time=[0.0], depth=[2.0]))


@pytest.mark.parametrize("initial,rank_at_most,bounded", [("twin", 13, True), ("equilibrium", 2, False)])
def test_the_system_design_with_its_set_up_of_level_zero(initial, rank_at_most, bounded):
    reach = tarvesk.field.system_reach("varied", initial=initial)
    result = tarvesk.calibrate(reach, tarvesk.field.observe_ends(reach, reach.reference))
    assert result.rank <= rank_at_most
    sd = np.asarray(result.sd, dtype=float)
    assert np.all(np.isfinite(sd)) == bounded
    # Judged by the channel model's rule over the reach's bounds [0, 0.1]: at the reach's 1 cm the twin's end
    # gauges determine the ends of the channel but not its middle; an unbounded posterior determines nothing
    # where it is unbounded. Either way no success, and the warnings begin as the channel model's.
    np.testing.assert_array_equal(result.determined, sd <= design.UNDETERMINED_STD)
    assert result.determined.any() == bounded and not result.determined.all()
    assert not result.success
    assert any(w.startswith(design.UNDETERMINED_WARNING) for w in result.warnings)


def test_the_seven_control_points_come_back_from_noise_free_ends():
    reach = tarvesk.field.system_reach("varied", parameters="control_points")
    assert reach.names[0] == "control point 1 (km 0)" and len(reach.names) == 7
    # The control curve passes through its points: control point i is node 2 (i - 1).
    truth = np.asarray(reach.reference, dtype=np.longdouble)[::2]
    result = tarvesk.calibrate(reach, tarvesk.field.observe_ends(reach, truth))
    assert result.success, result.message
    assert np.max(np.abs(np.asarray(result.x, dtype=np.longdouble) - truth)) < 1e-8


def test_a_flood_from_the_equilibrium_shows_every_node():
    reach = tarvesk.field.system_reach("varied", initial="equilibrium", inflow=("flood", 207.0, 10), levels=100)
    result = tarvesk.calibrate(reach, tarvesk.field.observe_ends(reach, reach.reference))
    assert result.rank == 13
