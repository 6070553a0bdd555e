"""The model's misfit functional as an objective for scipy.optimize.

``Model.objective()`` gives an ``Objective``: ``fun``, ``jac``, ``x0`` and
``bounds`` in float64, ready for

    obj = model.objective()
    scipy.optimize.minimize(obj.fun, obj.x0, jac=obj.jac, bounds=obj.bounds, method="L-BFGS-B",
                            callback=obj.callback)

The unknowns (``nodes``):

- ``"interior"`` (the default): the roughness at nodes 1..11, 11 values.
  Nodes 0 and 12 copy nodes 1 and 11, as the task library's projection
  ties them after every step; ``jac`` is the library's gradient, dJ/dn_j
  at nodes 1..11 with the end nodes held, the gradient its methods use.
- ``"all"``: the 13 node values, each free. ``jac`` at nodes 1..11 is as
  above; at nodes 0 and 12, where the library's gradient is 0 by its
  convention, it is a central difference of J (relative step
  ``CENTRAL_STEP``): 4 more flow solves per gradient.

Every point is first projected onto the bounds [0, 0.1] (``roughness``),
as the library's line searches project their trial points, so methods
without bounds (BFGS, CG, Newton-CG) may step outside them: J there is J
of the projected point. ``x0`` is the library's initial guess 0.035
rounded to float64.

The gradient (``kind``): ``"adjoint"`` takes the adjoint sweep together
with the flow solve of ``fun``, as the library evaluates every point (one
solve and one sweep a point, ``jac`` at the same point costs nothing
more); ``"central"`` makes ``fun`` one solve and ``jac`` 22 more.

A flow failure (a depth not above zero on the way) has no J. With
``failure="inf"`` ``fun`` returns inf and ``jac`` zeros there, which sends
scipy's line searches back to shorter steps; each such point is counted in
``failures``, its message kept in ``last_failure``, and a
``FlowFailureWarning`` says so (once per place, by Python's default
filter). With
``failure="raise"`` the ``FlowFailure`` reaches the caller.

Afterwards ``counts`` holds the flow solves and adjoint sweeps made through
the objective (``nfev`` and ``njev``), and ``trace`` one ``Iterate`` for
the start and for every iterate that ``callback`` saw, with the
evaluations spent when the caller held it.
"""

import collections
import math
import warnings
from typing import NamedTuple, Optional

import numpy as np

from .model import CENTRAL_STEP, LOWER_BOUND, NODES, UPPER_BOUND, FlowFailure, SolveCounts

NODE_SETS = ("interior", "all")
FAILURE_RULES = ("inf", "raise")
GRADIENT_KINDS = ("adjoint", "central")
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
    evaluations: int  # flow solves + adjoint sweeps spent when the iterate was held
    fun: float        # J (nan when the iterate's J was not kept)
    error_norm: float  # the library's distance to the reference roughness


def _choice(name, value, choices):
    if value not in choices:
        raise ValueError(f"{name}: '{value}' is not one of {', '.join(choices)}")
    return value


class Objective:
    """J of a Model over the interior nodes or all nodes, for scipy.optimize."""

    def __init__(self, model, nodes="interior", failure="inf", kind="adjoint", budget=None):
        self.model = model
        self.nodes = _choice("nodes", nodes, NODE_SETS)
        self.failure = _choice("failure", failure, FAILURE_RULES)
        self.kind = _choice("kind", kind, GRADIENT_KINDS)
        if budget is not None and (isinstance(budget, bool) or not isinstance(budget, int) or budget < 1):
            raise ValueError(f"budget: '{budget}' is not a whole number of evaluations of at least 1")
        self.budget = budget
        self.size = NODES - 2 if self.nodes == "interior" else NODES
        guess = np.asarray(model.initial_guess, dtype=np.float64)
        self.x0 = guess[INTERIOR].copy() if self.nodes == "interior" else guess.copy()
        self.bounds = [(float(LOWER_BOUND), float(UPPER_BOUND))] * self.size
        self.failures = 0
        self.last_failure: Optional[str] = None
        self.trace = []
        self._solves = 0
        self._sweeps = 0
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
            raise ValueError(f"x: {self.size} values are needed ({self.nodes} nodes), got shape {x.shape}")
        if not np.all(np.isfinite(x)):
            raise ValueError(f"x: value {int(np.flatnonzero(~np.isfinite(x))[0])} is not a finite number")
        n = np.empty(NODES, dtype=np.longdouble)
        if self.nodes == "interior":
            n[INTERIOR] = x
            n[0], n[-1] = x[0], x[-1]
        else:
            n[:] = x
        return np.clip(n, LOWER_BOUND, UPPER_BOUND)

    # What scipy calls ------------------------------------------------------

    def fun(self, x):
        """J at x (float): one flow solve, with its adjoint sweep for kind="adjoint"."""
        self._evaluate(x)
        return self._value

    def jac(self, x):
        """dJ/dx (float64): nothing more at an evaluated point for the adjoint, 22 solves for central."""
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
        text = (f"Objective(nodes={self.nodes!r}, kind={self.kind!r}, failure={self.failure!r}): "
                f"{self._solves} flow solves, {self._sweeps} adjoint sweeps")
        if self.failures:
            text += f", {_points(self.failures)} where the flow fails, taken as J = inf"
        return text

    # Inside ----------------------------------------------------------------

    def _counted(self, call, *args):
        if self.budget is not None and self._solves + self._sweeps >= self.budget:
            raise BudgetReached(f"evaluation budget {self.budget} reached")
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
        gradient = self._node_gradient
        if gradient is None:
            gradient = self._counted(self.model.gradient, n, "central")
        gradient = np.array(gradient, dtype=np.longdouble)
        if self.nodes == "interior":
            return gradient[INTERIOR].astype(np.float64)
        gradient[0] = self._end_difference(n, 0)
        gradient[-1] = self._end_difference(n, NODES - 1)
        return gradient.astype(np.float64)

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
        self.trace.append(Iterate(self._solves + self._sweeps, value, float(self.model.error_norm(n))))


def _key(n):
    """A projected point as a key (float64: longdouble's padding bytes are not part of the value)."""
    return n.astype(np.float64).tobytes()


def _points(count):
    return "1 point" if count == 1 else f"{count} points"
