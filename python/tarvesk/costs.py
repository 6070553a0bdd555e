"""The one unit in which every table and plot counts what a run cost: flow
solve equivalents.

A flow solve (the functional at one roughness) counts 1; an adjoint sweep,
an exact gradient (one flow solve in dual numbers carrying 13 tangents) and
a Jacobian of the residuals count what they take beside a flow solve, as
``bench/solve_costs.py`` measured them side by side on one machine. The
measured figures live in ``solve_costs.json`` beside this module, the one
place they are kept; the benchmark rewrites it (``--write``) when a
derivative gets faster. Raw counts stay beside every cost.
"""

import json
import pathlib
from typing import NamedTuple

_FILE = pathlib.Path(__file__).with_name("solve_costs.json")
KINDS = ("flow_solve", "adjoint_sweep", "exact_gradient", "jacobian")
UNIT = "flow-solve equivalents"


def measured():
    """The whole record of the measurement: costs, seconds per evaluation, the machine and its load."""
    with open(_FILE) as f:
        return json.load(f)


_COSTS = measured()["costs"]
FLOW_SOLVE = float(_COSTS["flow_solve"])
ADJOINT_SWEEP = float(_COSTS["adjoint_sweep"])
EXACT_GRADIENT = float(_COSTS["exact_gradient"])
JACOBIAN = float(_COSTS["jacobian"])


class Cost(NamedTuple):
    """Raw counts of one run and their total in flow-solve equivalents."""

    flow_solves: int = 0
    adjoint_sweeps: int = 0
    exact_gradients: int = 0
    jacobians: int = 0

    @property
    def solve_equivalents(self):
        return (self.flow_solves * FLOW_SOLVE + self.adjoint_sweeps * ADJOINT_SWEEP
                + self.exact_gradients * EXACT_GRADIENT + self.jacobians * JACOBIAN)

    def raw(self):
        """The raw counts as text: '12 solves + 3 sweeps'."""
        parts = [(self.flow_solves, "solve"), (self.adjoint_sweeps, "sweep"), (self.exact_gradients, "exact gradient"),
                 (self.jacobians, "Jacobian")]
        text = [f"{n} {name}{'s' if n != 1 else ''}" for n, name in parts if n]
        return " + ".join(text) or "0 solves"


def solve_equivalents(flow_solves=0, adjoint_sweeps=0, exact_gradients=0, jacobians=0):
    return Cost(flow_solves, adjoint_sweeps, exact_gradients, jacobians).solve_equivalents
