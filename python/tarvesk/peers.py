"""The seven methods of the task library beside scipy.optimize.

``python -m tarvesk.peers`` runs the seven methods through Task and
scipy.optimize's L-BFGS-B, TNC, CG, BFGS, Newton-CG and trust-constr on
the Model, each with the adjoint gradient and with central differences,
from the library's initial guess (0.035 at every node) on the same
reference curve, prints one table and draws the error norm of every run
against its evaluations.

The problem is the library's: the unknowns are the roughness at nodes
1..11, nodes 0 and 12 copy nodes 1 and 11, and every point is projected
onto the bounds [0, 0.1] before it is evaluated, as the library's line
searches project their trial points. L-BFGS-B, TNC and trust-constr are
also given the bounds; CG, BFGS and Newton-CG take none and see the
projection only. Where the flow fails (a depth not above zero) the
objective is infinite, which sends scipy's line searches back to shorter
steps; the library instead stops the task there. The gradient is dJ/dn at nodes 1..11 with the end nodes
held, as the library uses it.

Evaluations are counted alike on both sides: flow solves plus adjoint
sweeps, as the solvers themselves count them (an adjoint point costs 2, a
central-difference point 23; Newton-CG's Hessian products are gradients
and count as such). The task library's count leaves out the one solve
that makes the observations, which a Model has made before scipy starts.
Iterations are the library's reported iterations and scipy's ``nit``; the
error norm is the library's distance to the reference roughness; "to 0.1"
is the evaluations spent when an iterate first had an error norm below
0.1. A run is stopped once it has spent the evaluation budget: a scipy run at
its next point, a library run at the end of its call (a call is one
iteration of the method, and cannot be cut short). Wall time is the time inside the task library's calls for the seven
methods and the whole minimize call for scipy.
"""

import argparse
import csv
import dataclasses
import math
import pathlib
import sys
import time
import warnings
from typing import List, Optional

import numpy as np
import scipy.optimize

from .inputs import METHODS
from .model import FlowFailure, Model
from .task import Task

SCIPY_METHODS = ("L-BFGS-B", "TNC", "CG", "BFGS", "Newton-CG", "trust-constr")
BOUNDED_METHODS = ("L-BFGS-B", "TNC", "trust-constr")
GRADIENT_KINDS = ("adjoint", "central")
THRESHOLD = 0.1
DEFAULT_BUDGET = 5000
MAX_CALLS = 5000
INTERIOR = slice(1, 12)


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
    trace_evaluations: np.ndarray  # evaluations spent on each iterate
    trace_error_norm: np.ndarray   # its error norm

    @property
    def evaluations(self):
        return self.flow_solves + self.adjoint_sweeps

    @property
    def evaluations_to_threshold(self) -> Optional[int]:
        below = np.flatnonzero(self.trace_error_norm < THRESHOLD)
        return int(self.trace_evaluations[below[0]]) if below.size else None


class _BudgetReached(Exception):
    pass


def run_library(method, curve="varied", budget=DEFAULT_BUDGET):
    """One of the seven methods through Task, until its stop or the evaluation budget."""
    with Task(method=method, curve=curve) as task:
        message = None
        while not task.stopped:
            record = task.step()
            # The solve of the reference roughness makes the observations.
            spent = task.counts.evaluations - 1
            if spent >= budget and not record.stop:
                message = f"evaluation budget {budget} reached"
                break
            if len(task.records) >= MAX_CALLS:
                message = f"call limit {MAX_CALLS} reached"
                break
        result = task.result()
        records = result.records
        return PeerRun(
            name=f"library {method} {METHODS[method]}", gradient="adjoint",
            flow_solves=result.nfev - 1, adjoint_sweeps=result.njev, iterations=result.nit,
            error_norm=result.error_norm, functional=result.fun, success=result.success,
            message=message or result.message, seconds=result.seconds,
            trace_evaluations=np.array([r.flow_solves + r.adjoint_sweeps - 1 for r in records]),
            trace_error_norm=np.array([r.error_norm64 for r in records]))


class _Objective:
    """J and dJ/dn over nodes 1..11 of the projected roughness, with a budget and a trace."""

    def __init__(self, model, kind, budget):
        self.model, self.kind, self.budget = model, kind, budget
        self.values = {}
        self.trace = []
        self.iterations = 0
        self.failures = 0
        self.last = None  # the last iterate: (z, J)

    def roughness(self, z):
        n = np.empty(13, dtype=np.longdouble)
        n[INTERIOR] = np.asarray(z, dtype=np.float64)
        return self.model.project(n)

    def __call__(self, z):
        if self.model.counts.evaluations >= self.budget:
            raise _BudgetReached
        try:
            value, gradient = self.model.value_and_gradient(self.roughness(z), self.kind)
        except FlowFailure:
            # No functional where the flow fails: an infinite J sends the
            # line searches back to shorter steps.
            self.failures += 1
            return math.inf, np.zeros(11)
        self.values[np.asarray(z, dtype=np.float64).tobytes()] = float(value)
        if not self.trace:
            self.iterate(z)
        return float(value), gradient[INTERIOR].astype(np.float64)

    def iterate(self, z, *_):
        z = np.array(z, dtype=np.float64)
        value = self.values.get(z.tobytes(), math.nan)
        if self.trace:
            self.iterations += 1
        self.last = (z, value)
        error = float(self.model.error_norm(self.roughness(z)))
        self.trace.append((self.model.counts.evaluations, error))
        return False


def run_scipy(method, kind="adjoint", curve="varied", budget=DEFAULT_BUDGET):
    """One scipy.optimize method on the Model, until it ends or the evaluation budget."""
    model = Model(curve)
    model.reset_counts()
    objective = _Objective(model, kind, budget)
    z0 = np.full(11, float(model.initial_guess[1]))
    options = {"maxiter": 100000}
    if method in ("L-BFGS-B", "TNC"):
        options["maxfun"] = 10**9
    if method == "TNC":
        del options["maxiter"]
    bounds = [(0.0, 0.1)] * 11 if method in BOUNDED_METHODS else None
    start = time.perf_counter()
    result = None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            result = scipy.optimize.minimize(objective, z0, jac=True, method=method, bounds=bounds,
                                             callback=objective.iterate, options=options)
        message, success = str(result.message), bool(result.success)
    except _BudgetReached:
        message, success = f"evaluation budget {budget} reached", False
    seconds = time.perf_counter() - start
    if result is not None:
        z, value = np.asarray(result.x, dtype=np.float64), float(result.fun)
        iterations = int(result.get("nit", objective.iterations))
    else:
        z, value = objective.last if objective.last is not None else (z0, math.nan)
        iterations = objective.iterations
    if objective.failures:
        message += f" ({objective.failures} points where the flow fails, taken as J = inf)"
    counts = model.counts
    trace = np.array(objective.trace, dtype=np.float64).reshape(-1, 2)
    run = PeerRun(
        name=f"scipy {method}", gradient=kind, flow_solves=counts.flow_solves,
        adjoint_sweeps=counts.adjoint_sweeps, iterations=iterations,
        error_norm=float(model.error_norm(objective.roughness(z))), functional=value, success=success,
        message=message, seconds=seconds, trace_evaluations=trace[:, 0].astype(int), trace_error_norm=trace[:, 1])
    model.close()
    return run


def compare(curve="varied", budget=DEFAULT_BUDGET, methods=range(len(METHODS)), scipy_methods=SCIPY_METHODS,
            kinds=GRADIENT_KINDS) -> List[PeerRun]:
    """Every run of the table: the library's methods, then each scipy method with each gradient kind."""
    runs = [run_library(m, curve, budget) for m in methods]
    runs += [run_scipy(m, k, curve, budget) for m in scipy_methods for k in kinds]
    return runs


COLUMNS = ("run", "gradient", "evals", "solves", "sweeps", "iters", "error norm", "functional", "success",
           "wall s", "to 0.1", "message")


def table_rows(runs):
    for r in runs:
        to = r.evaluations_to_threshold
        yield (r.name, r.gradient, r.evaluations, r.flow_solves, r.adjoint_sweeps, r.iterations,
               f"{r.error_norm:.6e}", f"{r.functional:.6e}", "yes" if r.success else "no", f"{r.seconds:.3f}",
               "-" if to is None else to, r.message)


def format_table(runs):
    rows = [tuple(str(c) for c in row) for row in table_rows(runs)]
    widths = [max(len(COLUMNS[i]), *(len(row[i]) for row in rows)) for i in range(len(COLUMNS) - 1)]
    def line(cells):
        head = "  ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(cells, widths)))
        return f"{head}  {cells[-1]}"
    return "\n".join([line(COLUMNS), *(line(row) for row in rows)])


def write_csv(runs, path):
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(COLUMNS)
        writer.writerows(table_rows(runs))


def plot(runs, path, curve="varied"):
    """Error norm against evaluations, every run, into path (PNG, SVG or PDF by its suffix)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(13, 7))
    styles = {("library", "adjoint"): "-", ("scipy", "adjoint"): "--", ("scipy", "central"): ":"}
    colours = plt.get_cmap("tab20")
    for i, r in enumerate(runs):
        side = r.name.split()[0]
        axes.plot(r.trace_evaluations, r.trace_error_norm, styles[(side, r.gradient)], marker=".", markersize=3,
                  linewidth=1.2, color=colours(i % 20), label=f"{r.name} ({r.gradient})")
    axes.axhline(THRESHOLD, color="grey", linewidth=0.8)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("evaluations (flow solves + adjoint sweeps)")
    axes.set_ylabel("error norm (distance to the reference roughness)")
    axes.set_title(f"Reference curve {curve}: the seven methods and scipy.optimize")
    axes.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    axes.grid(True, which="both", linewidth=0.3)
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m tarvesk.peers",
                                     description="The seven methods of the task library beside scipy.optimize.")
    parser.add_argument("--curve", default="varied", help="reference curve: a name or seven comma-separated values")
    parser.add_argument("--budget", type=int, default=DEFAULT_BUDGET,
                        help="evaluations (flow solves + adjoint sweeps) after which a run is stopped")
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
        runs = compare(curve, args.budget)
    except (ValueError, OSError) as error:
        print(f"tarvesk.peers: {error}", file=sys.stderr)
        return 2
    print(format_table(runs))
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    write_csv(runs, out / "peers.csv")
    plot(runs, out / "peers-error-norm.png", args.curve)
    print(f"\nWrote {out / 'peers.csv'} and {out / 'peers-error-norm.png'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
