"""The seven methods of the task library with the exact gradient in place
of the adjoint sweep.

A task runs in-process on the model library's counted driver (the unit's
own driver and methods, record by record, as the task library runs them);
with ``exact=True`` every evaluation takes the exact gradient of the
functional, from one flow solve with 13 tangents packed in double, where the
library sweeps the adjoint. The switch lies outside the record: the task
library itself always sweeps the adjoint. ``methods_table`` runs every
method on every curve both ways, so that what is due to the approximate
gradient and what to the method shows side by side.

Every run solves the task's own problem, the tied one (nodes 0 and 12
follow nodes 1 and 11, ``tarvesk.problems``), whose minimiser is not the
reference: the error norm a run ends at is bounded below by that
minimiser's (``docs/science.md``), not by the gradient. Costs are in
flow-solve equivalents (``tarvesk.costs``), an exact gradient counted as
the benchmark measured it beside a solve, with the raw counts beside.
"""

import argparse
import ctypes
import sys
import weakref
from typing import NamedTuple

from . import costs, modellib, problems
from .inputs import DEFAULTS, TaskInputs
from .record import RECORD_BYTES, read_record, start_record

METHODS = tuple(range(7))
CURVES = ("varied", "uniform", "rising")


class MethodRun(NamedTuple):
    method: int
    curve: str
    gradient: str      # "adjoint" or "exact"
    success: bool      # the stopping rule ended the task
    message: str       # the library's message at the stop, "" for none
    nit: int
    nfev: int          # flow solves, the one of the observations not counted
    njev: int          # gradient evaluations: adjoint sweeps or exact gradients
    error_norm: float  # final
    functional: float  # final
    problem: str = problems.TIED

    @property
    def cost(self):
        """The raw counts and their flow-solve equivalents."""
        if self.gradient == "exact":
            return costs.Cost(self.nfev, 0, self.njev)
        return costs.Cost(self.nfev, self.njev)


def _library(path=None):
    library = modellib.load(path)
    function = library.TarveskCountedTaskUseExactGradient
    function.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    function.restype = ctypes.c_int
    return library


def run_method(method, curve="varied", exact=False, max_calls=DEFAULTS["max_calls"], library=None, **inputs):
    """One task to its stop or to max_calls host calls, in-process."""
    lib = _library(library)
    handle = ctypes.c_void_p()
    modellib.check(lib.TarveskCountedTaskCreate(ctypes.byref(handle)), "counted task")
    finalizer = weakref.finalize(handle, lib.TarveskCountedTaskDestroy, handle)
    try:
        modellib.check(lib.TarveskCountedTaskUseExactGradient(handle, 1 if exact else 0), "gradient source")
        record = start_record(TaskInputs(method=method, curve=curve, **inputs))
        last = None
        for call in range(max_calls):
            modellib.check(lib.TarveskCountedTaskCall(handle, ctypes.byref(record), RECORD_BYTES), "counted task")
            last = read_record(record, call)
            if last.stop:
                break
        counts = [ctypes.c_uint64() for _ in range(4)]
        modellib.check(lib.TarveskCountedTaskCounts(handle, *map(ctypes.byref, counts)), "counted task")
        return MethodRun(method, curve if isinstance(curve, str) else "custom", "exact" if exact else "adjoint",
                         last.stop and not last.message, last.message or "", last.iteration,
                         counts[0].value - 1, counts[1].value, float(last.error_norm), float(last.functional))
    finally:
        finalizer()


def methods_table(curves=CURVES, methods=METHODS, max_calls=DEFAULTS["max_calls"], library=None):
    """Every method on every curve with the adjoint and with the exact gradient."""
    return [run_method(m, c, exact, max_calls, library) for c in curves for m in methods for exact in (False, True)]


def format_table(runs):
    """The table as text: per method and curve, evaluations and final error norm both ways."""
    rows = {}
    for r in runs:
        rows.setdefault((r.curve, r.method), {})[r.gradient] = r
    lines = [f"The task's tied problem; cost in {costs.UNIT} (a solve 1, an adjoint sweep {costs.ADJOINT_SWEEP:g}, "
             f"an exact gradient {costs.EXACT_GRADIENT:g}), nfev solves and njev gradients raw.",
             f"{'curve':8} {'method':>6}  {'adjoint: cost':>13} {'nfev':>6} {'njev':>6} {'error norm':>11} {'end':>9}  "
             f"{'exact: cost':>11} {'nfev':>6} {'njev':>6} {'error norm':>11} {'end':>9}"]
    for (curve, method), pair in rows.items():
        cells = []
        for kind in ("adjoint", "exact"):
            r = pair[kind]
            end = "converged" if r.success else ("stopped" if r.message else "limit")
            cells.append(f"{r.cost.solve_equivalents:>{13 if kind == 'adjoint' else 11}.1f} {r.nfev:>6} {r.njev:>6} "
                         f"{r.error_norm:>11.3e} {end:>9}")
        lines.append(f"{curve:8} {method:>6}  " + "  ".join(cells))
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tarvesk.exactmethods",
                                     description="The seven methods on the adjoint and on the exact gradient, in-process "
                                                 "(all of them on the three named curves: about a minute and a half).")
    parser.add_argument("--curve", action="append", choices=CURVES,
                        help="reference curve (repeatable; default: all of " + ", ".join(CURVES) + ")")
    parser.add_argument("--method", action="append", type=int, choices=METHODS,
                        help="method code (repeatable; default: 0 to 6)")
    parser.add_argument("--max-calls", type=int, default=DEFAULTS["max_calls"],
                        help="host calls after which a task is given up (default: %(default)s)")
    args = parser.parse_args(argv)
    if args.max_calls < 1:
        parser.error("--max-calls must be at least 1")
    print(format_table(methods_table(tuple(args.curve or CURVES), tuple(args.method or METHODS), args.max_calls)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
