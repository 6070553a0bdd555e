"""The peers table on a short budget: every run is there on the problem it
solves, costs are counted alike in flow-solve equivalents and the figure is
written."""

import csv
import json
import math
import subprocess

import numpy as np
import pytest

from tarvesk import costs, outcome, peers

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
        stopped = r.message == peers.budget_message(BUDGET)
        assert r.problem == "tied"
        if not stopped:
            # Ended on its own, before the budget was spent.
            assert r.evaluations < BUDGET + costs.EXACT_GRADIENT, r.name
        elif r.name.startswith("library"):
            # A call is one whole iteration: the call before the last ended
            # below the budget, and none came after the one that spent it.
            assert r.trace_evaluations[-2] < BUDGET <= r.evaluations == r.trace_evaluations[-1], r.name
        else:
            # A scipy run stops at the first evaluation after the budget is
            # spent: at most an exact gradient and a solve more.
            assert BUDGET <= r.evaluations <= BUDGET + costs.EXACT_GRADIENT + costs.FLOW_SOLVE, r.name
        assert np.all(np.diff(r.trace_evaluations) >= 0)
        if r.gradient == "exact":
            assert r.adjoint_sweeps == 0 and r.exact_gradients > 0
        else:
            assert r.adjoint_sweeps > 0 and r.exact_gradients == 0
        assert math.isfinite(r.error_norm) and r.seconds >= 0


def test_a_run_ends_in_a_word_of_every_result_or_by_the_budget(runs):
    # The budget's end is the table's own word, no outcome of a task.
    assert peers.BUDGET_SPENT not in outcome.STATUS_WORDS
    assert set(peers.ENDINGS) - {peers.BUDGET_SPENT} <= set(outcome.STATUS_WORDS)
    spent = [r for r in runs if r.ending == peers.BUDGET_SPENT]
    assert spent, "no run reached a budget of 40 solve equivalents"
    for r in runs:
        by_budget = r.message == peers.budget_message(BUDGET)
        assert (r.ending == peers.BUDGET_SPENT) == by_budget, r.name
        assert r.ending in peers.ENDINGS and (r.ending == outcome.CONVERGED) == r.success, r.name


def test_both_sides_start_from_the_initial_guess(runs):
    library = runs[0]
    scipy_adjoint = next(r for r in runs if r.name == "scipy L-BFGS-B" and r.gradient == "adjoint")
    # scipy holds the initial guess after one solve and one sweep; the host
    # holds it after the first call, which has gone on to the first
    # iteration's trial points.
    one = costs.FLOW_SOLVE + costs.ADJOINT_SWEEP
    assert scipy_adjoint.trace_evaluations[0] == one and library.trace_evaluations[0] > one
    assert library.trace_error_norm[0] == pytest.approx(scipy_adjoint.trace_error_norm[0], rel=1e-12)


@pytest.mark.parametrize("method", range(7))
def test_the_library_runs_are_counted_as_tarvesk_run_counts_them(host_program, method):
    # One counting moment: each point of a library run is a line of
    # tarvesk run --json, its evaluations nfev + njev of that line.
    done = subprocess.run([str(host_program), "run", "--json", f"--method={method}"], capture_output=True, text=True)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    calls = [line for line in lines if "result" not in line]
    run = peers.run_library(method, budget=10**9)
    # Left to its end, a run ends in the host's word for it.
    assert run.ending == json.loads(done.stdout.splitlines()[-1])["result"]["status"]
    assert list(run.trace_evaluations) == [costs.solve_equivalents(c["nfev"], c["njev"]) for c in calls]
    assert list(run.trace_error_norm) == [c["error_norm"] for c in calls]
    below = [costs.solve_equivalents(c["nfev"], c["njev"]) for c in calls if c["error_norm"] < peers.THRESHOLD]
    assert run.evaluations_to_threshold == (below[0] if below else None)


def test_the_figure_tells_the_runs_apart(runs):
    styles = [peers.run_style(r, runs) for r in runs]
    assert len(set(styles)) == len(runs)
    library = {c for (c, _), r in zip(styles, runs) if r.family == "library"}
    scipy = {c for (c, _), r in zip(styles, runs) if r.family == "scipy"}
    assert len(library) == len(peers.METHODS) and len(scipy) == len(peers.SCIPY_METHODS) and not library & scipy
    figure = peers.error_norm_figure(runs)
    axes = figure.axes[0]
    labels = [t.get_text() for t in axes.get_legend().get_texts()]
    assert f"target: error norm {peers.THRESHOLD:g}" in labels
    assert {f"run ended: {e}" for e in peers.ENDINGS} <= set(labels)
    # An ending marker on the last point of every run, shaped by how it ended.
    markers = [line for line in axes.get_lines() if line.get_linestyle() == "None"]
    assert [m.get_marker() for m in markers] == [peers.ENDING_MARKERS[r.ending] for r in runs]
    assert all(m.get_xdata()[0] == r.trace_evaluations[-1] for m, r in zip(markers, runs))
    # The upper panel spans the band the runs move in, not decades below it:
    # every run's trace is inside it, its floor within a factor 2 of the
    # lowest error norm any run reaches.
    low, high = axes.get_ylim()
    lowest = min(float(np.min(r.trace_error_norm)) for r in runs)
    assert low <= lowest and high >= max(float(np.max(r.trace_error_norm)) for r in runs)
    assert low >= lowest / 2
    # A label at every decade of the log axes: the evaluations under the
    # lower panel, the error norm beside both.
    whole = figure.axes[1]
    figure.canvas.draw()
    for axis, (low, high) in ((whole.xaxis, whole.get_xlim()), (axes.yaxis, axes.get_ylim()),
                              (whole.yaxis, whole.get_ylim())):
        decades = [e for e in range(-6, 7) if low <= 10.0**e <= high]
        labelled = {round(math.log10(t.get_loc())) for t in axis.get_major_ticks() if t.label1.get_text()
                    and low <= t.get_loc() <= high}
        assert len(decades) >= 2 and labelled == set(decades)
    import matplotlib.pyplot as plt
    plt.close(figure)


def hue_degrees(colour):
    import colorsys
    import matplotlib.colors
    r, g, b = matplotlib.colors.to_rgb(colour)
    h, s, v = colorsys.rgb_to_hsv(r, g, b)
    return 360 * h, s


@pytest.mark.parametrize("family, warm", [("library", True), ("scipy", False)])
def test_the_library_is_in_warm_colours_and_scipy_in_cool_ones(family, warm):
    for colour in peers.COLOURS[family]:
        hue, saturation = hue_degrees(colour)
        assert saturation > 0.3, f"{family} colour {colour} is grey"
        assert (hue <= 50 or hue >= 320) == warm, f"{family} colour {colour} has hue {hue:.0f}"


@pytest.fixture(scope="module")
def with_least_squares():
    return peers.compare("varied", BUDGET, least_squares=peers.LEAST_SQUARES_SOLVERS)


def test_the_least_squares_family_on_each_problem(runs, with_least_squares):
    # The other runs are the same with the family beside them.
    def same(r):
        return (r.name, r.gradient, r.flow_solves, r.adjoint_sweeps, r.iterations, r.error_norm, r.functional,
                r.success, r.message, r.ending, list(r.trace_evaluations), list(r.trace_error_norm))
    assert [same(r) for r in with_least_squares[:len(runs)]] == [same(r) for r in runs]
    family = with_least_squares[len(runs):]
    names = ["least-squares tarvesk Levenberg-Marquardt", "least-squares scipy least_squares trf"]
    assert [(r.name, r.problem) for r in family] == [(n, p) for p in ("tied", "free") for n in names]
    for r in family:
        assert r.family == "least-squares" and r.gradient == "exact"
        assert r.success and r.ending == "converged", r.message
        if r.problem == "free":
            # The free problem's minimiser is the reference.
            assert r.error_norm < 1e-8 and r.functional < 1e-20, r.name
        else:
            # The tied one's is not: it ends where the tied minimiser lies.
            assert r.error_norm == pytest.approx(0.44, rel=0.02) and r.functional > 1e-4, r.name
        assert r.flow_solves > 0 and r.exact_gradients > 0 and r.iterations > 0
        # The trace starts at the initial guess and ends at the result.
        assert r.trace_error_norm[0] == pytest.approx(runs[0].trace_error_norm[0], rel=1e-12)
        assert r.trace_evaluations[-1] == r.evaluations and r.trace_error_norm[-1] == r.error_norm
        assert np.all(np.diff(r.trace_evaluations) > 0)
    table = peers.format_table(with_least_squares).splitlines()
    assert [line[len(names[0]):].split()[0] for line in table[-4:]] == ["tied", "tied", "free", "free"]
    styles = [peers.run_style(r, with_least_squares) for r in with_least_squares]
    assert len(set(styles)) == len(with_least_squares)
    others = {c for (c, _), r in zip(styles, with_least_squares) if r.family != "least-squares"}
    assert not others & {c for c, _ in styles[len(runs):]}
    figure = peers.error_norm_figure(with_least_squares)
    markers = [line for line in figure.axes[0].get_lines() if line.get_linestyle() == "None"]
    assert len(markers) == len(with_least_squares)
    import matplotlib.pyplot as plt
    plt.close(figure)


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
    assert rows[0][:4] == ["run", "problem", "gradient", "cost"]
    assert len(rows) == 1 + 7 + 12 + 2 * len(peers.LEAST_SQUARES_SOLVERS)
    assert "least-squares tarvesk Levenberg-Marquardt" in printed
    figure = (tmp_path / "peers-error-norm.png").read_bytes()
    assert figure.startswith(b"\x89PNG") and len(figure) > 10000


def test_the_command_refuses_a_bad_curve(capsys):
    assert peers.main(["--curve", "wavy", "--budget", "5", "--out", "/nonexistent/never"]) == 2
    assert "curve: 'wavy' is neither a curve name" in capsys.readouterr().err
