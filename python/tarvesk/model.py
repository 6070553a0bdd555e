"""The channel model of the task library, evaluated at any roughness.

``Model(curve)`` sets up the task exactly as the task library's first call
does (reference roughness from the curve, steady flow, observations from
the flow of the reference, evaluation of the initial guess 0.035) and then
evaluates the misfit functional J (m2 s), its gradient and the flow at any
roughness of the 13 nodes (numpy array, float64 or longdouble, every value
within the library's bounds [0, 0.1]). Results are numpy longdouble: the
library's 80-bit extended reals, exactly. Inputs are taken exactly as
their binary values: float64 0.035 is not the library's initial guess,
which is the extended real nearest to 0.035 (``Model.initial_guess``).

Two problems are solved on the model (``tarvesk.problems``): the task's
own, "tied" (nodes 0 and 12 follow nodes 1 and 11, as the library's
projection ties them), and the "free" one (13 nodes). ``objective``,
``least_squares`` and ``identifiability`` each take ``problem``; the
objective's default is the task's, the least squares' and the
identifiability's the free one, on which the reference is the minimiser.
``task_gradient`` is J's exact gradient at all 13 nodes, from which either
problem's gradient follows.

``gradient`` and ``value_and_gradient`` give dJ/dn at nodes 1..11 with
nodes 0 and 12 held (reported as 0), the convention of the library, whose
methods use it: it is the gradient of neither problem (the tied one adds
dJ/dn_0 to node 1 and dJ/dn_12 to node 11):

- ``kind="adjoint"``: the library's adjoint sweep (one flow solve and one
  sweep). The sweep yields a density along the reach, per metre of
  channel; dJ/dn_j = ADJOINT_FACTOR * density_j with ADJOINT_FACTOR = dx =
  1666.66667 m, the trapezoid weight of an interior node. The adjoint
  discretises the continuous adjoint equations, so it is not the exact
  derivative of the discrete J: at the initial guess of the named curves
  it lies within ADJOINT_ANGLE_DEGREES of the central differences in
  direction and node by node within ADJOINT_RATIO of them; elsewhere it
  strays further. ``python -m tarvesk.accuracy`` gives the distribution
  over a stated sample of points, ``docs/science.md`` quotes it.
- ``kind="central"``: central differences of J, node j moved alone by
  +-step * n_j: 22 flow solves, no sweep. In 80-bit arithmetic the
  relative step 1e-6 gives dJ/dn to about 1e-10 relative.
- ``kind="exact"``: the exact derivative of the discrete J (one flow solve
  in dual numbers), in the library's convention (ends held).

What each costs, in flow-solve equivalents, is in ``tarvesk.costs``.
"""

import ctypes
import math
import weakref
from typing import NamedTuple

import numpy as np

from . import design, libraries, modellib
from .inputs import reference_curve

NODES = modellib.NODES
LEVELS = modellib.LEVELS
CENTRAL_STEP = 1e-6
GRADIENT_KINDS = ("adjoint", "central", "exact")

# Accuracy of the adjoint gradient against central differences (python -m
# tarvesk.accuracy), measured at the initial guess and half-way from it to
# the reference for the curves "varied", "uniform" and "rising": the angle
# between the two over nodes 1..11 is 3.3 to 3.9 degrees; node by node the
# adjoint is 0.83 to 0.85 of the central value at node 1, 0.93 to 0.97 at
# nodes 2..10 and 0.97 to 1.006 at node 11; the norm ratio is 0.91 to 0.93.
# The adjoint thus runs about 5 % short, most at the upstream end. Close to
# the reference, where J is small, single nodes scatter further (0.6 seen).
ADJOINT_ANGLE_DEGREES = 4.0
ADJOINT_RATIO = (0.8, 1.05)
# Central differences with relative steps 1e-5, 1e-6 and 1e-7 agree to
# about 2e-11 relative at those points.
CENTRAL_RELATIVE_ACCURACY = 1e-10


class FlowFailure(RuntimeError):
    """The flow solve met a depth not above zero at this roughness."""


class SolveCounts(NamedTuple):
    flow_solves: int
    adjoint_sweeps: int

    @property
    def evaluations(self):
        """Flow solves and adjoint sweeps, counted alike."""
        return self.flow_solves + self.adjoint_sweeps


class Flow(NamedTuple):
    depth: np.ndarray      # (13, 22): metres, [node, level]
    discharge: np.ndarray  # (13, 22): m3/s, [node, level]
    time: np.ndarray       # (22,): seconds of each level


def _constants(library):
    values = np.zeros(modellib.CONSTANTS, dtype=np.longdouble)
    modellib.check(library.TarveskModelConstants(modellib.pointer(values), values.size), "constants")
    return values


def roughness_vector(n, name="n"):
    """n as 13 longdouble node values, checked: real, finite and within [0, 0.1]."""
    if isinstance(n, (str, bytes)):
        raise TypeError(f"{name}: an array of 13 roughness values is needed, not {type(n).__name__}")
    try:
        values = np.asarray(n)
    except Exception as error:
        raise ValueError(f"{name}: not an array of 13 numbers ({error})") from None
    if values.dtype.kind not in "iuf":
        raise TypeError(f"{name}: real roughness values are needed, got dtype {values.dtype}")
    if values.shape != (NODES,):
        raise ValueError(f"{name}: 13 node values are needed, got shape {values.shape}")
    values = np.ascontiguousarray(values, dtype=np.longdouble)
    bad = np.flatnonzero(~np.isfinite(values))
    if bad.size:
        raise ValueError(f"{name}: node {bad[0]} is not a finite number ({values[bad[0]]})")
    outside = np.flatnonzero((values < LOWER_BOUND) | (values > _UPPER_ACCEPTED))
    if outside.size:
        j = outside[0]
        raise ValueError(f"{name}: node {j} is {float(values[j])}, outside the bounds 0 <= n <= 0.1")
    return values


class Model:
    """The model of one reference curve (a name or seven host values)."""

    def __init__(self, curve="varied", *, library=None):
        self._library = modellib.load(library)
        # Each value within the roughness range, as a task and the command line take it.
        self.curve = reference_curve(curve)
        handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(256)
        values = (ctypes.c_double * 7)(*self.curve)
        status = self._library.TarveskModelCreate(values, 7, ctypes.byref(handle), message, len(message))
        modellib.check(status, "model set-up", message.value.decode("latin-1"))
        if status == modellib.FLOW_FAILED:
            raise ValueError(f"curve: the flow of this reference fails: {message.value.decode('latin-1')}")
        self._handle = handle
        self._finalizer = weakref.finalize(self, self._library.TarveskModelDestroy, handle)
        self.reference = self._frozen(self._nodes(self._library.TarveskModelReference))
        up = np.zeros(LEVELS, dtype=np.longdouble)
        down = np.zeros(LEVELS, dtype=np.longdouble)
        self._call("observations", self._library.TarveskModelObservations, modellib.pointer(up), LEVELS,
                   modellib.pointer(down), LEVELS)
        self.observed_upstream = self._frozen(up)
        self.observed_downstream = self._frozen(down)
        self.initial_guess = self._frozen(np.full(NODES, INITIAL_ROUGHNESS, dtype=np.longdouble))

    @staticmethod
    def _frozen(array):
        array.setflags(write=False)
        return array

    def _call(self, what, function, *args, named_refusal=False):
        """Calls the library; named_refusal: the call names a refused
        argument and its range in the model's message, which the
        ValueError then shows."""
        if self._handle is None:
            raise ValueError("the model is closed")
        status = function(self._handle, *args)
        if status == modellib.OK:
            return
        if status == modellib.BAD_ARGUMENT and not named_refusal:
            modellib.check(status, what)
        modellib.check(status, what, self._message())
        if status == modellib.FLOW_FAILED:
            raise FlowFailure(self._message())

    def _message(self):
        text = ctypes.create_string_buffer(256)
        self._library.TarveskModelMessage(self._handle, text, len(text))
        return text.value.decode("latin-1")

    def _nodes(self, function):
        out = np.zeros(NODES, dtype=np.longdouble)
        self._call("nodes", function, modellib.pointer(out), NODES)
        return out

    def _scalar_at(self, what, function, n):
        """One extended real that the library computes from a roughness vector."""
        x = roughness_vector(n)
        value = np.zeros(1, dtype=np.longdouble)
        self._call(what, function, modellib.pointer(x), NODES, modellib.pointer(value))
        return value[0]

    def functional(self, n):
        """J at the roughness n: one flow solve."""
        return self._scalar_at("functional", self._library.TarveskModelFunctional, n)

    def adjoint_density(self, n):
        """(J, the adjoint gradient density per metre, its trapezoid norm): one solve and one sweep."""
        x = roughness_vector(n)
        value = np.zeros(1, dtype=np.longdouble)
        density = np.zeros(NODES, dtype=np.longdouble)
        norm = np.zeros(1, dtype=np.longdouble)
        self._call("gradient", self._library.TarveskModelGradient, modellib.pointer(x), NODES,
                   modellib.pointer(value), modellib.pointer(density), NODES, modellib.pointer(norm))
        return value[0], density, norm[0]

    def value_and_gradient(self, n, kind="adjoint", step=CENTRAL_STEP):
        """(J, dJ/dn): a solve and a sweep for the adjoint, 23 solves for central differences."""
        kind = _gradient_kind(kind)
        if kind == "adjoint":
            value, density, _ = self.adjoint_density(n)
            return value, ADJOINT_FACTOR * density
        if kind == "exact":
            return design.exact_gradient(self, n)
        return self.functional(n), self.gradient(n, "central", step)

    def gradient(self, n, kind="adjoint", step=CENTRAL_STEP):
        """dJ/dn at the 13 nodes (0 at nodes 0 and 12)."""
        kind = _gradient_kind(kind)
        if kind in ("adjoint", "exact"):
            return self.value_and_gradient(n, kind)[1]
        x = roughness_vector(n)
        step = _relative_step(step)
        out = np.zeros(NODES, dtype=np.longdouble)
        self._call("central gradient", self._library.TarveskModelCentralGradient, modellib.pointer(x), NODES,
                   ctypes.c_longdouble(step), modellib.pointer(out), NODES)
        return out

    def flow(self, n):
        """Depth and discharge at every node and level, and the times of the levels: one solve."""
        x = roughness_vector(n)
        depth = np.zeros((NODES, LEVELS), dtype=np.longdouble)
        discharge = np.zeros((NODES, LEVELS), dtype=np.longdouble)
        times = np.zeros(LEVELS, dtype=np.longdouble)
        self._call("flow", self._library.TarveskModelFlow, modellib.pointer(x), NODES, modellib.pointer(depth),
                   depth.size, modellib.pointer(discharge), discharge.size, modellib.pointer(times), LEVELS)
        return Flow(depth, discharge, times)

    def depths(self, n):
        """Depth (m) at every node and level, shape (13, 22): one solve."""
        return self.flow(n).depth

    def error_norm(self, n):
        """The task library's distance of n from the reference roughness (no solve)."""
        return self._scalar_at("error norm", self._library.TarveskModelErrorNorm, n)

    @property
    def counts(self):
        """Flow solves and adjoint sweeps since the set-up or the last reset_counts."""
        flow, sweeps = ctypes.c_uint64(), ctypes.c_uint64()
        self._call("counts", self._library.TarveskModelCounts, ctypes.byref(flow), ctypes.byref(sweeps))
        return SolveCounts(flow.value, sweeps.value)

    def reset_counts(self):
        self._call("counts", self._library.TarveskModelResetCounts)

    def objective(self, problem="tied", failure="inf", kind="exact", budget=None, nodes=None):
        """J of this model for scipy.optimize on the problem named: fun, jac, x0 and bounds in float64
        (tarvesk.objective)."""
        from .objective import Objective
        return Objective(self, problem=problem, failure=failure, kind=kind, budget=budget, nodes=nodes)

    def task_gradient(self, n):
        """(J, dJ/dn) exact at all 13 nodes, each free: one flow solve in dual numbers."""
        return design.task_gradient(self, n)

    @staticmethod
    def project(n):
        """The library's projection: clamped into [0, 0.1], nodes 0 and 12 copies of 1 and 11."""
        x = np.clip(np.asarray(n, dtype=np.longdouble), LOWER_BOUND, UPPER_BOUND)
        x[0], x[-1] = x[1], x[-2]
        return x

    # Observation design and exact sensitivities: thin methods over
    # tarvesk.design, which documents them.
    def set_design(self, observation_design=None, **fields):
        """Observe by a design (tarvesk.design.Design, or its fields as keywords)."""
        design.set_design(self, observation_design or design.Design(**fields))

    def residuals(self, n):
        return design.residuals(self, n)

    def jacobian(self, n):
        return design.jacobian(self, n)

    def design_functional(self, n):
        return design.design_functional(self, n)

    def identifiability(self, n=None, noise=None, problem="free"):
        return design.identifiability(self, n, noise, problem)

    def least_squares(self, start=None, solver="tarvesk", problem="free", **options):
        """Least squares on the design's residuals, on the problem named ("free": 13 nodes; "tied": the
        task's, nodes 0 and 12 following 1 and 11): the model library's own solve, or solver="scipy"."""
        if solver == "scipy":
            return design.scipy_least_squares(self, start, problem=problem, **options)
        if solver != "tarvesk":
            raise ValueError(f"solver: '{solver}' is not a least-squares solver (tarvesk, scipy)")
        return design.least_squares(self, start, problem=problem, **options)

    def close(self):
        self._finalizer()
        self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _gradient_kind(kind):
    if kind not in GRADIENT_KINDS:
        raise ValueError(f"kind: '{kind}' is not a gradient kind ({', '.join(GRADIENT_KINDS)})")
    return kind


# The smallest relative step of the central differences: above the
# extended real's precision (2^-63, about 1.1e-19) so that every node
# moves; a smaller step is lost when the node and the step are added, and
# the difference quotient would be 0 / 0.
SMALLEST_CENTRAL_STEP = 1e-18


def _relative_step(step):
    if isinstance(step, (bool, np.bool_)) or not isinstance(step, (int, float, np.integer, np.floating)):
        raise ValueError(f"step: '{step}' is not a number")
    step = float(step)
    if not (math.isfinite(step) and SMALLEST_CENTRAL_STEP <= step < 0.1):
        raise ValueError(f"step: {step} is outside {SMALLEST_CENTRAL_STEP:g} <= step < 0.1 (a smaller step "
                         "is lost in the rounding of the roughness)")
    return step


# The library's own constants (TarveskModelConstants returns the same
# extended reals): node spacing, initial guess, bounds.
ADJOINT_FACTOR = np.longdouble("1666.66667")
INITIAL_ROUGHNESS = np.longdouble("0.035")
LOWER_BOUND = np.longdouble(0)
UPPER_BOUND = np.longdouble("0.1")
NODE_KM = np.array([j * 1.66666667 for j in range(NODES)])
# The float64 0.1 lies a little above the extended 0.1; it is accepted.
_UPPER_ACCEPTED = max(UPPER_BOUND, np.longdouble(0.1))


def library_constants(library=None):
    """(dx, initial guess, lower bound, upper bound) as the model library holds them."""
    return tuple(_constants(modellib.load(library)))
