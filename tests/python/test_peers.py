"""The peers table on a short evaluation budget: every run is there, the
evaluations are counted alike and the figure is written."""

import csv
import math

import numpy as np
import pytest

from tarvesk import peers

BUDGET = 40


@pytest.fixture(scope="module")
def runs():
    return peers.compare("varied", BUDGET)


def test_every_run_has_a_row(runs):
    names = [(r.name, r.gradient) for r in runs]
    expected = [(f"library {m} {name}", "adjoint") for m, name in enumerate(peers.METHODS)]
    expected += [(f"scipy {m}", k) for m in peers.SCIPY_METHODS for k in peers.GRADIENT_KINDS]
    assert names == expected
    table = peers.format_table(runs).splitlines()
    assert len(table) == 1 + len(expected)
    for line, (name, kind) in zip(table[1:], expected):
        assert line.startswith(name) and kind in line


def test_the_budget_bounds_every_run(runs):
    for r in runs:
        stopped = r.message == f"evaluation budget {BUDGET} reached"
        if not stopped:
            # Ended on its own, before the budget was spent.
            assert r.evaluations < BUDGET + 23, r.name
        elif r.name.startswith("library"):
            # A call is one whole iteration: the last call began below the
            # budget, and none came after the one that spent it.
            assert r.trace_evaluations[-1] < BUDGET <= r.evaluations, r.name
        else:
            # A scipy run stops at the first point after the budget is spent:
            # at most 23 evaluations more (a central-difference point).
            assert BUDGET <= r.evaluations <= BUDGET + 23, r.name
        assert r.evaluations == r.flow_solves + r.adjoint_sweeps
        assert np.all(np.diff(r.trace_evaluations) >= 0)
        if r.gradient == "central":
            assert r.adjoint_sweeps == 0
        else:
            assert r.adjoint_sweeps > 0
        assert math.isfinite(r.error_norm) and r.seconds >= 0


def test_both_sides_start_from_the_initial_guess_at_the_same_cost(runs):
    library = runs[0]
    scipy_adjoint = next(r for r in runs if r.name == "scipy L-BFGS-B" and r.gradient == "adjoint")
    # The initial guess: one solve and one sweep on either side.
    assert library.trace_evaluations[0] == 2 and scipy_adjoint.trace_evaluations[0] == 2
    assert library.trace_error_norm[0] == pytest.approx(scipy_adjoint.trace_error_norm[0], rel=1e-12)


def test_evaluations_to_the_threshold_come_from_the_trace():
    run = peers.PeerRun("r", "adjoint", 10, 10, 3, 0.05, 1.0, True, "", 0.0,
                        np.array([2, 6, 12, 20]), np.array([1.0, 0.2, 0.09, 0.05]))
    assert run.evaluations_to_threshold == 12
    never = peers.PeerRun("r", "adjoint", 1, 1, 1, 0.5, 1.0, False, "", 0.0, np.array([2]), np.array([0.5]))
    assert never.evaluations_to_threshold is None


def test_the_command_writes_the_table_and_the_figure(tmp_path, capsys):
    assert peers.main(["--budget", "20", "--out", str(tmp_path)]) == 0
    printed = capsys.readouterr().out
    assert "library 6 parallel-gradient search" in printed and "scipy trust-constr" in printed
    with open(tmp_path / "peers.csv") as table:
        rows = list(csv.reader(table))
    assert rows[0][0] == "run" and len(rows) == 1 + 7 + 12
    figure = (tmp_path / "peers-error-norm.png").read_bytes()
    assert figure.startswith(b"\x89PNG") and len(figure) > 10000


def test_the_command_refuses_a_bad_curve(capsys):
    assert peers.main(["--curve", "wavy", "--budget", "5", "--out", "/nonexistent/never"]) == 2
    assert "curve: 'wavy' is neither a curve name" in capsys.readouterr().err
