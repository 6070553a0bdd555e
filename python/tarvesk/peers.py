"""The seven methods of the task library beside scipy.optimize, on the
problem each solves.

``python -m tarvesk.peers`` runs the seven methods through Task and
scipy.optimize's L-BFGS-B, TNC, CG, BFGS, Newton-CG and trust-constr on
the Model, each with the library's adjoint gradient and with the exact
gradient of J, from the library's initial guess (0.035 at every node) on
the same reference curve, prints one table and draws the error norm of
every run against what it cost.

The problem of all these runs is the task's own, "tied"
(``tarvesk.problems``): the unknowns are the roughness at nodes 1..11,
nodes 0 and 12 follow nodes 1 and 11, and every point is projected onto
the bounds [0, 0.1] before it is evaluated, as the library's line searches
project their trial points. Its minimiser is not the reference: on
``varied`` it lies at error norm 0.44, so no run on it can get closer than
that for long, however well it minimises. L-BFGS-B, TNC and trust-constr
are also given the bounds; CG, BFGS and Newton-CG take none and see the
projection only. Where the flow fails (a depth not above zero) the
objective is infinite, which sends scipy's line searches back to shorter
steps; the library instead stops the task there. The adjoint gradient is
the library's (nodes 1..11 with the ends held, an approximation); the
exact one is the gradient of J on the tied problem.

Costs are counted in one unit on every side, flow-solve equivalents
(``tarvesk.costs``: a solve 1, an adjoint sweep, an exact gradient and a
Jacobian as the benchmark measured them beside a solve), with the raw
counts beside, without the one solve that makes the observations (the
``nfev`` of ``tarvesk run --json``). They are counted at the moment the
caller holds an iterate: for the library at the end of the call that
returned its record (the counts of that call's line in ``tarvesk run
--json``; the call has gone on to the next iteration after writing the
record, and a host cannot stop it half-way), for scipy when its callback
sees the iterate. Iterations are the library's reported iterations and
scipy's ``nit``; the error norm is the library's distance to the reference
roughness; "to 0.1" is the cost spent when the caller first held an
iterate with an error norm below 0.1. A run is stopped once it has spent
the budget (in solve equivalents): a scipy run at its next evaluation, a
library run at the end of its call. Wall time is the time inside the task
library's calls for the seven methods, the whole minimize call for scipy
and the solve itself for the least-squares family.

Beside them the least-squares family solves the residuals (the computed
minus observed depths at the two end gauges, every level) on their exact
Jacobian: the model library's Levenberg-Marquardt solve in 80-bit reals
and scipy.optimize.least_squares ("trf"), from the same initial guess, on
the tied problem (like beside like: it ends where the tied problem's
minimiser is) and on the free one (13 nodes, where it reaches the
reference). There "solves" are the flow solves in extended reals and
"exact" the Jacobians, each one flow solve in dual numbers carrying 13
tangents; a least-squares run holds an iterate at each Jacobian, and the
budget does not stop it.

A run ends in one of the words of every result (``tarvesk.outcome``):
``converged`` (the method's own rule, with success), ``stopped`` (the
method ended without success: the library's message, or scipy's success
False), ``failed_to_start`` (the library stopped it in its first call) or
``call_limit`` (MAX_CALLS calls without a stop); or in the table's own
BUDGET_SPENT (``budget_spent``: the budget ran out before the method
ended). The figure marks each ending.
"""

import argparse
import csv
import dataclasses
import pathlib
import sys
import time
import warnings
from typing import List, Optional

import numpy as np
import scipy.optimize

from . import costs, outcome, problems
from .inputs import METHODS
from .model import Model
from .objective import BudgetReached
from .task import Task

SCIPY_METHODS = ("L-BFGS-B", "TNC", "CG", "BFGS", "Newton-CG", "trust-constr")
BOUNDED_METHODS = ("L-BFGS-B", "TNC", "trust-constr")
GRADIENT_KINDS = ("adjoint", "exact")
LEAST_SQUARES_SOLVERS = ("tarvesk", "scipy")
LEAST_SQUARES_PROBLEMS = (problems.TIED, problems.FREE)
THRESHOLD = 0.1
DEFAULT_BUDGET = 5000
MAX_CALLS = 5000
# How a run ends: the outcome words a method's own end can take, and the
# table's own word for a run that the budget ended, which is no word of a
# result (outcome.STATUS_WORDS).
BUDGET_SPENT = "budget_spent"
ENDINGS = (outcome.CONVERGED, outcome.STOPPED, outcome.FAILED_TO_START, outcome.CALL_LIMIT, BUDGET_SPENT)


@dataclasses.dataclass
class PeerRun:
    name: str
    gradient: str
    flow_solves: int
    adjoint_sweeps: int
    iterations: int
    error_norm: float
    functional: float
    success: bool
    message: str
    seconds: float
    trace_evaluations: np.ndarray  # flow-solve equivalents spent when the caller held each iterate
    trace_error_norm: np.ndarray   # its error norm
    ending: str = outcome.CONVERGED  # one of ENDINGS
    problem: str = problems.TIED   # the problem the run solves
    exact_gradients: int = 0       # exact gradients (scipy) or Jacobians (least squares), raw
    warnings: tuple = ()           # what the data leave undetermined (least squares)

    @property
    def cost(self):
        """Raw counts and their flow-solve equivalents."""
        if self.family == "least-squares":
            return costs.Cost(self.flow_solves, self.adjoint_sweeps, 0, self.exact_gradients)
        return costs.Cost(self.flow_solves, self.adjoint_sweeps, self.exact_gradients)

    @property
    def evaluations(self):
        """The cost in flow-solve equivalents."""
        return self.cost.solve_equivalents

    @property
    def evaluations_to_threshold(self) -> Optional[float]:
        """The cost (solve equivalents) when the caller first held an iterate below THRESHOLD."""
        below = np.flatnonzero(self.trace_error_norm < THRESHOLD)
        return float(self.trace_evaluations[below[0]]) if below.size else None

    @property
    def family(self):
        """"library", "scipy" or "least-squares"."""
        return self.name.split()[0]


def _ending(success, budget_spent):
    """The ending of a scipy or least-squares run."""
    if budget_spent:
        return BUDGET_SPENT
    return outcome.CONVERGED if success else outcome.STOPPED


def run_library(method, curve="varied", budget=DEFAULT_BUDGET):
    """One of the seven methods through Task, until its stop or the budget (solve equivalents)."""
    with Task(method=method, curve=curve) as task:
        message, ending = None, None
        while not task.stopped:
            record = task.step()
            if costs.solve_equivalents(*task.counts) >= budget and not record.stop:
                message, ending = budget_message(budget), BUDGET_SPENT
                break
            if len(task.records) >= MAX_CALLS:
                message = f"call limit {MAX_CALLS} reached"
                break
        result = task.result()
        records = result.records
        return PeerRun(
            name=f"library {method} {METHODS[method]}", gradient="adjoint",
            flow_solves=result.nfev, adjoint_sweeps=result.njev, iterations=result.nit,
            error_norm=result.error_norm, functional=result.fun, success=result.success,
            message=message or result.message or result.status, seconds=result.wall_time,
            trace_evaluations=np.array([costs.solve_equivalents(r.flow_solves, r.adjoint_sweeps) for r in records]),
            trace_error_norm=np.array([r.error_norm64 for r in records]),
            ending=ending or result.status, problem=problems.TIED)


def budget_message(budget):
    return f"budget of {budget:g} {costs.UNIT} reached"


def run_scipy(method, kind="adjoint", curve="varied", budget=DEFAULT_BUDGET):
    """One scipy.optimize method on Model.objective (the tied problem), until it ends or the budget."""
    with Model(curve) as model:
        objective = model.objective(problem=problems.TIED, failure="inf", kind=kind, budget=budget)
        options = {"maxiter": 100000}
        if method in ("L-BFGS-B", "TNC"):
            options["maxfun"] = 10**9
        if method == "TNC":
            del options["maxiter"]
        bounds = objective.bounds if method in BOUNDED_METHODS else None
        start = time.perf_counter()
        result, spent = None, False
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                result = scipy.optimize.minimize(objective.fun, objective.x0, jac=objective.jac, method=method,
                                                 bounds=bounds, callback=objective.callback, options=options)
            message, success = str(result.message), bool(result.success)
        except BudgetReached:
            spent, success = True, False
            message = budget_message(budget)
        seconds = time.perf_counter() - start
        if result is not None:
            z, value = np.asarray(result.x, dtype=np.float64), float(result.fun)
            iterations = int(result.get("nit", len(objective.trace) - 1))
        else:
            last = objective.trace[-1]
            z, value, iterations = None, last.fun, len(objective.trace) - 1
        if objective.failures:
            message += f" ({objective.failures} points where the flow fails, taken as J = inf)"
        error = float(model.error_norm(objective.roughness(z))) if z is not None else objective.trace[-1].error_norm
        return PeerRun(
            name=f"scipy {method}", gradient=kind, flow_solves=objective.nfev, adjoint_sweeps=objective.njev,
            iterations=iterations, error_norm=error, functional=value, success=success, message=message,
            seconds=seconds, trace_evaluations=np.array([i.evaluations for i in objective.trace]),
            trace_error_norm=np.array([i.error_norm for i in objective.trace]),
            ending=_ending(success, spent), problem=problems.TIED, exact_gradients=objective.cost.exact_gradients)


def _tarvesk_least_squares(model, problem):
    start = time.perf_counter()
    result = model.least_squares(problem=problem)
    seconds = time.perf_counter() - start
    # The solve keeps no history: the iterate after k accepted steps is the
    # end of the same solve stopped after k iterations; before the first,
    # it holds the initial guess after its first Jacobian.
    stages = [model.least_squares(max_iterations=k, problem=problem) for k in range(1, result.nit)] + [result]
    trace = [(costs.JACOBIAN, float(model.error_norm(model.initial_guess)))]
    trace += [(costs.solve_equivalents(r.nfev, jacobians=r.njev), r.error_norm) for r in stages]
    return (f"least-squares tarvesk {LEAST_SQUARES_NAMES['tarvesk']}", result.nfev, result.njev, result.nit,
            result.x, result.success, result.message, trace, seconds, result.warnings)


def _scipy_least_squares(model, problem):
    from . import design

    counts = {"nfev": 0, "njev": 0}
    trace = []

    def fun(x):
        counts["nfev"] += 1
        return np.asarray(design.residuals(model, problems.nodes_of(x, problem, float)), dtype=float)

    def jac(x):
        counts["njev"] += 1
        n = problems.nodes_of(x, problem, float)
        trace.append((costs.solve_equivalents(counts["nfev"], jacobians=counts["njev"]), float(model.error_norm(n))))
        return problems.jacobian_on(np.asarray(design.jacobian(model, n), dtype=float), problem)

    start = time.perf_counter()
    x0 = problems.unknowns_of(np.asarray(model.initial_guess, dtype=float), problem)
    result = scipy.optimize.least_squares(fun, x0, jac=jac, bounds=(0.0, 0.1), method="trf", xtol=1e-15, ftol=1e-15,
                                          gtol=1e-15)
    seconds = time.perf_counter() - start
    x = problems.nodes_of(result.x, problem, float)
    # Residuals of trial points after the last Jacobian: the result is held at the end.
    total = costs.solve_equivalents(counts["nfev"], jacobians=counts["njev"])
    if trace[-1][0] != total:
        trace.append((total, float(model.error_norm(x))))
    warnings, _ = design.determination(model, x, problem)
    success = bool(result.success) and not warnings
    message = "; ".join([str(result.message), *warnings])
    # Its steps: the Jacobians after the one at the initial guess.
    return (f"least-squares scipy {LEAST_SQUARES_NAMES['scipy']}", counts["nfev"], counts["njev"], counts["njev"] - 1,
            x, success, message, trace, seconds, warnings)


LEAST_SQUARES_NAMES = {"tarvesk": "Levenberg-Marquardt", "scipy": "least_squares trf"}


def run_least_squares(solver, curve="varied", problem=problems.TIED):
    """The residuals' least-squares solve on the exact Jacobian, on the problem named: the model library's or
    scipy's."""
    problems.check(problem)
    with Model(curve) as model:
        solve = _tarvesk_least_squares if solver == "tarvesk" else _scipy_least_squares
        name, solves, jacobians, iterations, x, success, message, trace, seconds, warnings = solve(model, problem)
        return PeerRun(
            name=name, gradient="exact", flow_solves=solves, adjoint_sweeps=0, iterations=iterations,
            error_norm=float(model.error_norm(x)), functional=float(model.functional(x)), success=success,
            message=message, seconds=seconds, trace_evaluations=np.array([e for e, _ in trace]),
            trace_error_norm=np.array([n for _, n in trace]), ending=_ending(success, False), problem=problem,
            exact_gradients=jacobians, warnings=tuple(warnings))


def compare(curve="varied", budget=DEFAULT_BUDGET, methods=range(len(METHODS)), scipy_methods=SCIPY_METHODS,
            kinds=GRADIENT_KINDS, least_squares=(), least_squares_problems=LEAST_SQUARES_PROBLEMS) -> List[PeerRun]:
    """The runs of a table: the library's methods, each scipy method with each gradient kind (all on the tied
    problem), then the least-squares solvers named (LEAST_SQUARES_SOLVERS for all) on each problem named."""
    runs = [run_library(m, curve, budget) for m in methods]
    runs += [run_scipy(m, k, curve, budget) for m in scipy_methods for k in kinds]
    runs += [run_least_squares(solver, curve, p) for p in least_squares_problems for solver in least_squares]
    return runs


COLUMNS = ("run", "problem", "gradient", "cost", "solves", "sweeps", "exact", "iters", "error norm", "functional",
           "success", "wall s", "to 0.1", "message")


def _equivalents(value):
    return f"{value:.1f}"


def table_rows(runs):
    for r in runs:
        to = r.evaluations_to_threshold
        yield (r.name, r.problem, r.gradient, _equivalents(r.evaluations), r.flow_solves, r.adjoint_sweeps,
               r.exact_gradients, r.iterations, f"{r.error_norm:.6e}", f"{r.functional:.6e}",
               "yes" if r.success else "no", f"{r.seconds:.3f}", "-" if to is None else _equivalents(to), r.message)


COST_NOTE = (f"cost in {costs.UNIT} (a solve 1, a sweep {costs.ADJOINT_SWEEP:g}, an exact gradient "
             f"{costs.EXACT_GRADIENT:g}, a Jacobian {costs.JACOBIAN:g}); solves, sweeps and exact (gradients or "
             "Jacobians) are the raw counts")


def format_table(runs):
    rows = [tuple(str(c) for c in row) for row in table_rows(runs)]
    widths = [max(len(COLUMNS[i]), *(len(row[i]) for row in rows)) for i in range(len(COLUMNS) - 1)]
    def line(cells):
        head = "  ".join(c.ljust(w) if i < 3 else c.rjust(w) for i, (c, w) in enumerate(zip(cells, widths)))
        return f"{head}  {cells[-1]}"
    return "\n".join([line(COLUMNS), *(line(row) for row in rows)])


def write_csv(runs, path):
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(COLUMNS)
        writer.writerows(table_rows(runs))


# Warm colours for the library's seven methods, cool ones for scipy's, and
# black and magenta, in neither family, for least squares: the families
# apart at a glance, each run apart within its family.
LIBRARY_COLOURS = ("#d62728", "#ff7f0e", "#8c564b", "#c71585", "#b8860b", "#800000", "#f4a582")
SCIPY_COLOURS = ("#1f77b4", "#2ca02c", "#9467bd", "#17becf", "#000080", "#006400")
LEAST_SQUARES_COLOURS = ("#000000", "#ff00ff", "#7f7f7f", "#bcbd22")
COLOURS = {"library": LIBRARY_COLOURS, "scipy": SCIPY_COLOURS, "least-squares": LEAST_SQUARES_COLOURS}
LINE_STYLES = {("library", "adjoint"): "-", ("scipy", "adjoint"): "--", ("scipy", "central"): ":",
               ("scipy", "exact"): "-.", ("least-squares", "exact"): (0, (6, 2, 1, 2, 1, 2))}
ENDING_MARKERS = {outcome.CONVERGED: "o", outcome.STOPPED: "X", outcome.FAILED_TO_START: "P",
                  outcome.CALL_LIMIT: "D", BUDGET_SPENT: "s"}


def run_style(run, runs):
    """(colour, line style) of a run: colour by method within its family, style by family and gradient."""
    family = [(r.name, r.problem) for r in runs if r.family == run.family]
    names = list(dict.fromkeys(family))
    colours = COLOURS[run.family]
    return colours[names.index((run.name, run.problem)) % len(colours)], LINE_STYLES[(run.family, run.gradient)]


def plot(runs, path, curve="varied"):
    """Error norm against evaluations, every run, into path (PNG, SVG or PDF by its suffix)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure = error_norm_figure(runs, curve)
    figure.savefig(path, dpi=110)
    plt.close(figure)


def error_norm_figure(runs, curve="varied"):
    """The matplotlib figure of plot: a line per run, a marker where it ended, the target line."""
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.ticker import FuncFormatter, LogFormatterSciNotation, LogLocator, NullFormatter

    # Two panels over the same evaluations: above, the band in which the
    # first-order runs move (they end 0.03 to 0.2 from the reference); below,
    # the whole range, down to where least squares reaches the reference.
    figure, (axes, whole) = plt.subplots(2, 1, figsize=(13, 10.5), sharex=True,
                                         gridspec_kw={"height_ratios": [3, 1.3]})
    for panel in (axes, whole):
        _draw_runs(panel, runs)
    first_order = [r for r in runs if r.family != "least-squares"] or runs
    lowest = min(float(np.min(r.trace_error_norm)) for r in first_order)
    highest = max(float(np.max(r.trace_error_norm)) for r in runs)
    axes.set_ylim(min(lowest, THRESHOLD) / 1.4, highest * 1.3)
    target = axes.axhline(THRESHOLD, color="dimgrey", linewidth=1.2, linestyle="-.",
                          label=f"target: error norm {THRESHOLD:g}")
    whole.axhline(THRESHOLD, color="dimgrey", linewidth=1.2, linestyle="-.")
    axes.annotate(f"target {THRESHOLD:g}", xy=(1.0, THRESHOLD), xycoords=("axes fraction", "data"),
                  xytext=(-4, 4), textcoords="offset points", ha="right", va="bottom", color="dimgrey")
    for panel in (axes, whole):
        panel.set_xscale("log")
        panel.set_yscale("log")
        panel.grid(True, which="major", linewidth=0.5)
        panel.grid(True, which="minor", linewidth=0.2)
    # A label at every decade, unlabelled minor ticks between; the upper
    # panel, less than two decades high, labels its minor ticks too.
    for axis in (whole.xaxis, whole.yaxis):
        axis.set_major_locator(LogLocator(base=10, numticks=30))
        axis.set_major_formatter(LogFormatterSciNotation(base=10))
        axis.set_minor_locator(LogLocator(base=10, subs=np.arange(2, 10), numticks=30))
        axis.set_minor_formatter(NullFormatter())
    plain = FuncFormatter(lambda value, _: f"{value:g}")
    axes.yaxis.set_major_locator(LogLocator(base=10, numticks=30))
    axes.yaxis.set_major_formatter(plain)
    axes.yaxis.set_minor_locator(LogLocator(base=10, subs=(2, 3, 5), numticks=30))
    axes.yaxis.set_minor_formatter(plain)
    whole.set_xlabel(f"cost in {costs.UNIT} when the caller holds the iterate (a solve 1, a sweep "
                     f"{costs.ADJOINT_SWEEP:g}, an exact gradient {costs.EXACT_GRADIENT:g}, a Jacobian "
                     f"{costs.JACOBIAN:g})")
    axes.set_ylabel("error norm (distance to the reference roughness)")
    whole.set_ylabel("error norm, whole range")
    title = (f"Reference curve {curve}, the task's tied problem: the seven methods (solid) and scipy.optimize "
             "(dashed: adjoint gradient, dash-dot: exact gradient)")
    if any(r.family == "least-squares" for r in runs):
        title += ("\nand least squares on the residuals with the exact Jacobian (dash-dot-dot), on the tied "
                  "and the free problem (legend)")
    axes.set_title(title)
    endings = [Line2D([], [], linestyle="none", marker=m, markersize=9, color="white", markeredgecolor="black",
                      label=f"run ended: {e}") for e, m in ENDING_MARKERS.items()]
    handles, _ = axes.get_legend_handles_labels()
    handles = [h for h in handles if h is not target] + [target, *endings]
    axes.legend(handles=handles, fontsize=7.5, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    figure.tight_layout()
    return figure


def _draw_runs(axes, runs):
    """A line per run and a marker where it ended."""
    for r in runs:
        colour, style = run_style(r, runs)
        axes.plot(r.trace_evaluations, r.trace_error_norm, linestyle=style, linewidth=1.5, color=colour,
                  label=f"{r.name} ({r.gradient}, {r.problem})")
        axes.plot(r.trace_evaluations[-1:], r.trace_error_norm[-1:], linestyle="none",
                  marker=ENDING_MARKERS[r.ending], markersize=9, color=colour, markeredgecolor="black",
                  markeredgewidth=0.8)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tarvesk.peers",
                                     description="The seven methods of the task library beside scipy.optimize.")
    parser.add_argument("--curve", default="varied", help="reference curve: a name or seven comma-separated values")
    parser.add_argument("--budget", type=int, default=DEFAULT_BUDGET,
                        help=f"{costs.UNIT} after which a run is stopped")
    parser.add_argument("--no-least-squares", action="store_true",
                        help="leave out the least-squares solves of the residuals")
    parser.add_argument("--out", default="tarvesk-peers", help="directory for peers.csv and peers-error-norm.png")
    args = parser.parse_args(argv)
    if args.budget < 1:
        parser.error("--budget must be at least 1")
    curve = args.curve
    if "," in curve:
        try:
            curve = [float(v) for v in curve.split(",")]
        except ValueError:
            parser.error(f"--curve: '{args.curve}' is not seven numbers")
    try:
        runs = compare(curve, args.budget, least_squares=() if args.no_least_squares else LEAST_SQUARES_SOLVERS)
    except (ValueError, OSError) as error:
        print(f"tarvesk.peers: {error}", file=sys.stderr)
        return 2
    print(format_table(runs))
    print(f"\n{COST_NOTE}.")
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    write_csv(runs, out / "peers.csv")
    plot(runs, out / "peers-error-norm.png", args.curve)
    print(f"\nWrote {out / 'peers.csv'} and {out / 'peers-error-norm.png'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
