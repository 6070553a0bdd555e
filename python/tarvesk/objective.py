"""The model's misfit functional as an objective for scipy.optimize.

``Model.objective()`` gives an ``Objective``: ``fun``, ``jac``, ``x0`` and
``bounds`` in float64, ready for

    obj = model.objective()
    scipy.optimize.minimize(obj.fun, obj.x0, jac=obj.jac, bounds=obj.bounds, method="L-BFGS-B",
                            callback=obj.callback)

The problem (``problem``, ``tarvesk.problems``):

- ``"tied"`` (the default): the task's problem. The unknowns are the
  roughness at nodes 1..11, 11 values; nodes 0 and 12 follow nodes 1 and
  11, as the task library's projection ties them after every step. Its
  minimiser is not the reference (whose end nodes differ from their
  neighbours), so E does not go to 0 on it.
- ``"free"``: the 13 node values, each free; the reference is its
  minimiser.

``nodes="interior"`` and ``nodes="all"`` are the older names of the two.

The gradient (``kind``):

- ``"exact"`` (the default): ``jac`` is the gradient of ``fun`` on the
  problem, exact to rounding: J's derivative at all 13 nodes from one flow
  solve in dual numbers, tied through the chain rule (dJ/dx_1 = dJ/dn_0 +
  dJ/dn_1, dJ/dx_11 = dJ/dn_11 + dJ/dn_12). ``fun`` is one flow solve.
- ``"central"``: central differences of J, the same gradient to about
  1e-10 relative: 22 solves at nodes 1..11 and 4 at the two ends.
- ``"adjoint"``: the task library's adjoint sweep, taken with the solve of
  ``fun``, as the library's methods use it: it approximates dJ/dn at nodes
  1..11 with the ends held (within 5 to 14 degrees of the exact gradient,
  ``tarvesk.accuracy``) and so is not the gradient of ``fun``: on the tied
  problem it leaves out the ends' share, on the free one the ends are
  central differences (4 more solves).

Every point is first projected onto the bounds [0, 0.1] (``roughness``),
as the library's line searches project their trial points, so methods
without bounds (BFGS, CG, Newton-CG) may step outside them: J there is J
of the projected point. ``x0`` is the library's initial guess 0.035
rounded to float64.

A flow failure (a depth not above zero on the way) has no J. With
``failure="inf"`` ``fun`` returns inf and ``jac`` zeros there, which sends
scipy's line searches back to shorter steps; each such point is counted in
``failures``, its message kept in ``last_failure``, and a
``FlowFailureWarning`` says so (once per place, by Python's default
filter). With ``failure="raise"`` the ``FlowFailure`` reaches the caller.

Afterwards ``cost`` holds what was spent through the objective, raw
(flow solves, adjoint sweeps, exact gradients) and in flow-solve
equivalents (``tarvesk.costs``); ``counts`` the flow solves and adjoint
sweeps (``nfev`` and ``njev``); and ``trace`` one ``Iterate`` for the start
and for every iterate that ``callback`` saw, with the solve equivalents
spent when the caller held it. A ``budget`` is in solve equivalents.
"""

import collections
import math
import warnings
from typing import NamedTuple, Optional

import numpy as np

from . import costs, problems
from .model import CENTRAL_STEP, LOWER_BOUND, NODES, UPPER_BOUND, FlowFailure, SolveCounts

# The older names of the two problems.
NODE_SETS = {"interior": problems.TIED, "all": problems.FREE}
FAILURE_RULES = ("inf", "raise")
GRADIENT_KINDS = ("exact", "central", "adjoint")
INTERIOR = slice(1, NODES - 1)
# One text for every failure, so that Python's default filter shows it once.
FAILURE_WARNING = ("the flow fails at a point: J is taken as inf there and its gradient as 0 "
                   "(Objective.failures counts such points, Objective.last_failure says where)")
# Points whose J is kept for the callback, which names an evaluated point.
_REMEMBERED = 64


class FlowFailureWarning(RuntimeWarning):
    """The objective met a flow failure and took J = inf there."""


class BudgetReached(RuntimeError):
    """The objective has spent its budget of evaluations."""


class Iterate(NamedTuple):
    evaluations: float  # flow-solve equivalents spent when the iterate was held
    fun: float        # J (nan when the iterate's J was not kept)
    error_norm: float  # the library's distance to the reference roughness


def _choice(name, value, choices):
    if value not in choices:
        raise ValueError(f"{name}: '{value}' is not one of {', '.join(choices)}")
    return value


class Objective:
    """J of a Model on the tied or the free problem, for scipy.optimize."""

    def __init__(self, model, problem="tied", failure="inf", kind="exact", budget=None, nodes=None):
        self.model = model
        if nodes is not None:
            problem = NODE_SETS[_choice("nodes", nodes, tuple(NODE_SETS))]
        self.problem = problems.check(problem)
        self.nodes = {v: k for k, v in NODE_SETS.items()}[self.problem]
        self.failure = _choice("failure", failure, FAILURE_RULES)
        self.kind = _choice("kind", kind, GRADIENT_KINDS)
        if budget is not None and (isinstance(budget, bool) or not isinstance(budget, (int, float)) or
                                   not budget >= 1):
            raise ValueError(f"budget: '{budget}' is not a number of solve equivalents of at least 1")
        self.budget = budget
        self.size = problems.unknowns(self.problem)
        guess = np.asarray(model.initial_guess, dtype=np.float64)
        self.x0 = problems.unknowns_of(guess, self.problem)
        self.bounds = [(float(LOWER_BOUND), float(UPPER_BOUND))] * self.size
        self.failures = 0
        self.last_failure: Optional[str] = None
        self.trace = []
        self._solves = 0
        self._sweeps = 0
        self._exact = 0
        self._point = None          # bytes of the last evaluated x
        self._n = None              # its projected node roughness
        self._value = None          # its J (inf at a failure)
        self._node_gradient = None  # the adjoint dJ/dn at its 13 nodes, taken with the solve
        self._gradient = None       # dJ/dx, once asked for
        self._values = collections.OrderedDict()

    # The point -------------------------------------------------------------

    def roughness(self, x):
        """The 13 node roughnesses (longdouble) of x, projected onto [0, 0.1]."""
        x = np.asarray(x, dtype=np.float64)
        if x.shape != (self.size,):
            raise ValueError(f"x: {self.size} values are needed (the {self.problem} problem), got shape {x.shape}")
        if not np.all(np.isfinite(x)):
            raise ValueError(f"x: value {int(np.flatnonzero(~np.isfinite(x))[0])} is not a finite number")
        return np.clip(problems.nodes_of(x, self.problem), LOWER_BOUND, UPPER_BOUND)

    # What scipy calls ------------------------------------------------------

    def fun(self, x):
        """J at x (float): one flow solve, with its adjoint sweep for kind="adjoint"."""
        self._evaluate(x)
        return self._value

    def jac(self, x):
        """dJ/dx (float64): an exact gradient, 26 solves for central, nothing more for the adjoint."""
        self._evaluate(x)
        if self._gradient is None:
            try:
                self._gradient = self._gradient_at(self._n)
            except FlowFailure as failure:
                self._fail(failure)
        return self._gradient.copy()

    def fun_and_jac(self, x):
        """(J, dJ/dx), for minimize(..., jac=True)."""
        return self.fun(x), self.jac(x)

    def callback(self, xk, *_):
        """Records the iterate scipy reports; returns False (go on)."""
        self._note_iterate(xk)
        return False

    # Counts ----------------------------------------------------------------

    @property
    def cost(self):
        """What the objective has spent: raw counts and flow-solve equivalents (tarvesk.costs)."""
        return costs.Cost(self._solves, self._sweeps, self._exact)

    @property
    def counts(self):
        """Flow solves and adjoint sweeps made through this objective."""
        return SolveCounts(self._solves, self._sweeps)

    @property
    def nfev(self):
        return self._solves

    @property
    def njev(self):
        return self._sweeps

    def __repr__(self):
        text = (f"Objective(problem={self.problem!r}, kind={self.kind!r}, failure={self.failure!r}): "
                f"{self.cost.raw()}, {self.cost.solve_equivalents:.6g} {costs.UNIT}")
        if self.failures:
            text += f", {_points(self.failures)} where the flow fails, taken as J = inf"
        return text

    # Inside ----------------------------------------------------------------

    def _counted(self, call, *args):
        if self.budget is not None and self.cost.solve_equivalents >= self.budget:
            raise BudgetReached(f"budget of {self.budget} {costs.UNIT} reached")
        before = self.model.counts
        try:
            return call(*args)
        finally:
            after = self.model.counts
            self._solves += after.flow_solves - before.flow_solves
            self._sweeps += after.adjoint_sweeps - before.adjoint_sweeps

    def _evaluate(self, x):
        key = np.asarray(x, dtype=np.float64).tobytes()
        if key == self._point:
            return
        n = self.roughness(x)
        self._point, self._n, self._node_gradient, self._gradient = None, n, None, None
        try:
            if self.kind == "adjoint":
                value, self._node_gradient = self._counted(self.model.value_and_gradient, n, "adjoint")
            else:
                value = self._counted(self.model.functional, n)
            self._value = float(value)
        except FlowFailure as failure:
            self._value = math.inf
            self._fail(failure)
        self._point = key
        self._remember(n, self._value)
        if not self.trace:
            self._note_iterate(x)

    def _fail(self, failure):
        """A point without J: raised, or taken as J = inf (gradient 0) and said so."""
        self.failures += 1
        self.last_failure = str(failure)
        if self.failure == "raise":
            raise failure
        warnings.warn(FAILURE_WARNING, FlowFailureWarning, stacklevel=4)
        self._gradient = np.zeros(self.size)

    def _gradient_at(self, n):
        if self.kind == "exact":
            if self.budget is not None and self.cost.solve_equivalents >= self.budget:
                raise BudgetReached(f"budget of {self.budget} {costs.UNIT} reached")
            _, gradient = self.model.task_gradient(n)
            self._exact += 1
            return problems.gradient_on(gradient, self.problem).astype(np.float64)
        gradient = self._node_gradient
        if gradient is None:
            gradient = self._counted(self.model.gradient, n, "central")
        gradient = np.array(gradient, dtype=np.longdouble)
        if self.kind == "adjoint" and self.problem == problems.TIED:
            # The library's gradient as its methods use it: the ends held.
            return gradient[INTERIOR].astype(np.float64)
        gradient[0] = self._end_difference(n, 0)
        gradient[-1] = self._end_difference(n, NODES - 1)
        return problems.gradient_on(gradient, self.problem).astype(np.float64)

    def _end_difference(self, n, j):
        """dJ/dn_j by a central difference, the stencil kept within the bounds."""
        h = CENTRAL_STEP * abs(n[j]) if n[j] != 0 else np.longdouble(CENTRAL_STEP)
        up, down = n.copy(), n.copy()
        up[j] = min(n[j] + h, UPPER_BOUND)
        down[j] = max(n[j] - h, LOWER_BOUND)
        above = self._counted(self.model.functional, up)
        below = self._counted(self.model.functional, down)
        return (above - below) / (up[j] - down[j])

    def _remember(self, n, value):
        # By the projected point: scipy may hand the callback an iterate a
        # little outside the bounds and evaluate it clipped into them.
        self._values[_key(n)] = value
        if len(self._values) > _REMEMBERED:
            self._values.popitem(last=False)

    def _note_iterate(self, x):
        n = self.roughness(x)
        key = _key(n)
        value = self._values.get(key, math.nan)
        if key in self._values:
            self._values.move_to_end(key)  # an iterate that stays is not forgotten
        self.trace.append(Iterate(self.cost.solve_equivalents, value, float(self.model.error_norm(n))))


def _key(n):
    """A projected point as a key (float64: longdouble's padding bytes are not part of the value)."""
    return n.astype(np.float64).tobytes()


def _points(count):
    return "1 point" if count == 1 else f"{count} points"
