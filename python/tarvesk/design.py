"""Observation design and exact sensitivities on the channel model.

The model library differentiates the flow solver itself in dual numbers
(13 tangents, one per node roughness), so every derivative below is the
exact derivative of the discrete model, to rounding:

- ``Design``: gauges at any set of nodes (default the two ends, as the
  system has them), the observed time levels, Gaussian depth noise of a
  standard deviation from a seed, weights, and Tikhonov regularisation
  towards a prior roughness and of the first differences along the reach.
- ``residuals(model, n)``: sqrt(w) (computed - observed depth) in m, gauges
  in ascending node order and levels within each, then the regularisation
  rows; ``jacobian(model, n)`` their exact Jacobian (rows x 13).
- ``design_functional(model, n)``: the time integral of the weighted
  squared misfit (trapezoidal rule, the system's functional for the
  default design) plus dt times the regularisation, with its exact
  gradient at all 13 nodes.
- ``exact_gradient(model, n)``: the task's functional and its exact
  gradient in the convention of the adjoint and central gradients
  (nodes 1..11, ends 0).
- ``identifiability(model, n, noise)``: the singular values and vectors of
  the Jacobian and the linearised posterior standard deviation per node.
- ``least_squares(model, start)``: the model library's Levenberg-Marquardt
  solve in 80-bit reals; ``scipy_least_squares(model, start)``: scipy's
  ``least_squares`` on the same residuals with the exact Jacobian.
"""

import ctypes
import math
import sys
from dataclasses import dataclass
from typing import NamedTuple, Optional, Sequence

import numpy as np

from . import modellib

NODES = modellib.NODES
LEVELS = modellib.LEVELS
DEFAULT_GAUGES = (0, NODES - 1)
ALL_NODES = tuple(range(NODES))


class _CDesign(ctypes.Structure):
    _fields_ = [
        ("gauges", ctypes.c_uint8 * NODES),
        ("levels", ctypes.c_uint8 * LEVELS),
        ("weights", ctypes.c_longdouble * (NODES * LEVELS)),
        ("noise", ctypes.c_longdouble),
        ("seed", ctypes.c_uint64),
        ("priorWeight", ctypes.c_longdouble),
        ("prior", ctypes.c_longdouble * NODES),
        ("smoothingWeight", ctypes.c_longdouble),
    ]


class _CLeastSquares(ctypes.Structure):
    _fields_ = [
        ("roughness", ctypes.c_longdouble * NODES),
        ("cost", ctypes.c_longdouble),
        ("iterations", ctypes.c_int32),
        ("converged", ctypes.c_int32),
        ("jacobians", ctypes.c_uint64),
        ("solves", ctypes.c_uint64),
        ("message", ctypes.c_char * 96),
    ]


_LD = ctypes.POINTER(ctypes.c_longdouble)
_SIZE = ctypes.c_size_t
_HANDLE = ctypes.c_void_p
_PROTOTYPES = {
    "TarveskDesignDefault": [ctypes.POINTER(_CDesign), _SIZE],
    "TarveskModelSetDesign": [_HANDLE, ctypes.POINTER(_CDesign), _SIZE],
    "TarveskModelDesignObservations": [_HANDLE, _LD, _SIZE],
    "TarveskModelResidualCount": [_HANDLE, ctypes.POINTER(_SIZE)],
    "TarveskModelResiduals": [_HANDLE, _LD, _SIZE, _LD, _SIZE, _LD, _SIZE],
    "TarveskModelDesignFunctional": [_HANDLE, _LD, _SIZE, _LD, _LD, _SIZE],
    "TarveskModelExactGradient": [_HANDLE, _LD, _SIZE, _LD, _LD, _SIZE],
    "TarveskModelIdentifiability": [_HANDLE, _LD, _SIZE, ctypes.c_longdouble, _LD, _LD, _LD, _SIZE, _LD, _SIZE,
                                    _LD, _SIZE],
    "TarveskModelLeastSquares": [_HANDLE, _LD, _SIZE, ctypes.c_int32, ctypes.POINTER(_CLeastSquares), _SIZE],
}


def _functions(model):
    library = model._library
    if not getattr(library, "_design_prototypes", False):
        for name, argtypes in _PROTOTYPES.items():
            function = getattr(library, name)
            function.argtypes = argtypes
            function.restype = ctypes.c_int
        library._design_prototypes = True
    return library


@dataclass
class Design:
    """An observation design; every field has the system's value by default."""

    gauges: Sequence[int] = DEFAULT_GAUGES
    levels: Optional[Sequence[int]] = None  # None: all 22
    weights: object = 1.0                    # a number, or (13, 22) per node and level
    noise: float = 0.0                       # standard deviation of the depth noise (m)
    seed: int = 1
    prior_weight: float = 0.0
    prior: Optional[Sequence[float]] = None  # None: the initial guess 0.035 everywhere
    smoothing_weight: float = 0.0

    def _c(self, model):
        c = _CDesign()
        library = _functions(model)
        modellib.check(library.TarveskDesignDefault(ctypes.byref(c), ctypes.sizeof(c)), "design")
        for j in range(NODES):
            c.gauges[j] = 0
        for j in self.gauges:
            c.gauges[_index(j, NODES, "gauges")] = 1
        if self.levels is not None:
            for k in range(LEVELS):
                c.levels[k] = 0
            for k in self.levels:
                c.levels[_index(k, LEVELS, "levels")] = 1
        # Extended reals go in through numpy views: a ctypes assignment
        # would round them to float64 first.
        _field(c, "weights")[:] = np.broadcast_to(np.asarray(self.weights, dtype=np.longdouble),
                                                  (NODES, LEVELS)).ravel()
        _field(c, "prior")[:] = np.asarray(model.initial_guess if self.prior is None else self.prior,
                                           dtype=np.longdouble)
        _field(c, "noise")[0] = self.noise
        _field(c, "priorWeight")[0] = self.prior_weight
        _field(c, "smoothingWeight")[0] = self.smoothing_weight
        c.seed = int(self.seed)
        return c


def _field(structure, name):
    """A writable longdouble view of a c_longdouble field (or array field) of a ctypes structure."""
    size = getattr(type(structure), name).size
    itemsize = np.dtype(np.longdouble).itemsize
    return np.frombuffer(structure, dtype=np.longdouble, count=size // itemsize,
                         offset=getattr(type(structure), name).offset)


def _index(value, count, name):
    value = int(value)
    if not 0 <= value < count:
        raise ValueError(f"{name}: {value} is outside 0..{count - 1}")
    return value


def set_design(model, design):
    """Makes the design's observations; the model evaluates residuals on it from then on."""
    c = design._c(model)
    model._call("design", _functions(model).TarveskModelSetDesign, ctypes.byref(c), ctypes.sizeof(c),
                named_refusal=True)


def observed_depths(model):
    """The design's observed depths, (13, 22): reference depths plus the design's noise."""
    out = np.zeros((NODES, LEVELS), dtype=np.longdouble)
    model._call("design observations", _functions(model).TarveskModelDesignObservations, modellib.pointer(out),
                out.size)
    return out


def residual_count(model):
    count = _SIZE()
    model._call("residual count", _functions(model).TarveskModelResidualCount, ctypes.byref(count))
    return count.value


def _residuals(model, n, with_jacobian):
    from .model import roughness_vector

    x = roughness_vector(n)
    rows = residual_count(model)
    values = np.zeros(rows, dtype=np.longdouble)
    jac = np.zeros((rows, NODES), dtype=np.longdouble) if with_jacobian else None
    model._call("residuals", _functions(model).TarveskModelResiduals, modellib.pointer(x), NODES,
                modellib.pointer(values), rows, modellib.pointer(jac) if with_jacobian else None,
                jac.size if with_jacobian else 0)
    return values, jac


def residuals(model, n):
    """The design's weighted residuals at n (m): one flow solve in dual numbers."""
    return _residuals(model, n, False)[0]


def jacobian(model, n):
    """The exact Jacobian of the residuals at n, (rows, 13)."""
    return _residuals(model, n, True)[1]


def _functional(model, n, what, function):
    from .model import roughness_vector

    x = roughness_vector(n)
    value = np.zeros(1, dtype=np.longdouble)
    gradient = np.zeros(NODES, dtype=np.longdouble)
    model._call(what, function, modellib.pointer(x), NODES, modellib.pointer(value), modellib.pointer(gradient), NODES)
    return value[0], gradient


def design_functional(model, n):
    """(J of the design, its exact gradient at all 13 nodes)."""
    return _functional(model, n, "design functional", _functions(model).TarveskModelDesignFunctional)


def exact_gradient(model, n):
    """(J, dJ/dn) of the task's functional, exact: nodes 1..11, 0 at nodes 0 and 12."""
    return _functional(model, n, "exact gradient", _functions(model).TarveskModelExactGradient)


class Identifiability(NamedTuple):
    singular_values: np.ndarray  # (13,), descending
    vectors: np.ndarray          # (13, 13): column c is the singular vector of singular value c
    condition: float
    posterior_std: np.ndarray    # (13,): per node, for the noise given
    noise: float


def identifiability(model, n=None, noise=None):
    """What the design's observations tell at n (default: the reference).

    noise: the standard deviation of the depth noise (m); default the
    design's, or the model library's default (1 cm) when it has none.
    """
    from .model import roughness_vector

    x = roughness_vector(model.reference if n is None else n)
    if noise is not None and not noise >= 0:
        raise ValueError(f"noise: {noise} is outside 0 <= noise <= {sys.float_info.max:g}")
    used = np.zeros(1, dtype=np.longdouble)
    condition = np.zeros(1, dtype=np.longdouble)
    s = np.zeros(NODES, dtype=np.longdouble)
    v = np.zeros((NODES, NODES), dtype=np.longdouble)
    std = np.zeros(NODES, dtype=np.longdouble)
    model._call("identifiability", _functions(model).TarveskModelIdentifiability, modellib.pointer(x), NODES,
                ctypes.c_longdouble(-1 if noise is None else noise), modellib.pointer(used),
                modellib.pointer(condition), modellib.pointer(s), NODES, modellib.pointer(v), v.size,
                modellib.pointer(std), NODES, named_refusal=True)
    return Identifiability(s, v, float(condition[0]), std, float(used[0]))


class LeastSquaresResult(NamedTuple):
    x: np.ndarray
    cost: float          # sum of squared residuals
    nit: int
    njev: int            # solves in dual numbers (residuals with their Jacobian)
    nfev: int            # solves in extended reals
    success: bool
    message: str
    error_norm: float


_MAX_ITERATIONS = 2**31 - 1  # the library's int32 iteration count


def least_squares(model, start=None, max_iterations=100):
    """The model library's Levenberg-Marquardt solve in 80-bit reals from start (default the initial guess)."""
    from .model import roughness_vector

    x = roughness_vector(model.initial_guess if start is None else start)
    # A whole number that the library's 32-bit count holds: ctypes would
    # wrap 2**32 + 3 to 3, and int() would make 1.5 a 1.
    if (isinstance(max_iterations, (bool, np.bool_)) or not isinstance(max_iterations, (int, np.integer))
            or not 1 <= max_iterations <= _MAX_ITERATIONS):
        raise ValueError(f"max_iterations: {max_iterations!r} is not a whole number from 1 to {_MAX_ITERATIONS}")
    out = _CLeastSquares()
    model._call("least squares", _functions(model).TarveskModelLeastSquares, modellib.pointer(x), NODES,
                int(max_iterations), ctypes.byref(out), ctypes.sizeof(out), named_refusal=True)
    n = np.array(_field(out, "roughness"), dtype=np.longdouble)
    cost = _field(out, "cost")[0]
    if not math.isfinite(float(cost)):
        from .model import FlowFailure

        raise FlowFailure(f"least squares: the cost {cost} is not a finite number as a 64-bit real (the noise "
                          "or the weights are too large)")
    return LeastSquaresResult(n, float(cost), out.iterations, out.jacobians, out.solves, bool(out.converged),
                              out.message.decode("latin-1"), float(model.error_norm(n)))


def scipy_least_squares(model, start=None, **options):
    """scipy.optimize.least_squares on the design's residuals with the exact Jacobian, within [0, 0.1]."""
    from scipy.optimize import least_squares as scipy_solve

    from .model import LOWER_BOUND, UPPER_BOUND

    x0 = np.asarray(model.initial_guess if start is None else start, dtype=float)
    settings = dict(xtol=1e-15, ftol=1e-15, gtol=1e-15, method="trf")
    settings.update(options)
    result = scipy_solve(lambda n: np.asarray(residuals(model, n), dtype=float), x0,
                         jac=lambda n: np.asarray(jacobian(model, n), dtype=float),
                         bounds=(float(LOWER_BOUND), float(UPPER_BOUND)), **settings)
    result.error_norm = float(model.error_norm(result.x))
    return result
