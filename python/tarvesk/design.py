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
import time
from dataclasses import dataclass
from typing import NamedTuple, Optional, Sequence

import numpy as np
from scipy.optimize import OptimizeResult

from . import modellib, outcome, problems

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
    "TarveskModelIdentifiabilityOn": [_HANDLE, ctypes.c_int32, _LD, _SIZE, ctypes.c_longdouble, _LD, _LD, _LD, _SIZE,
                                      _LD, _SIZE, _LD, _SIZE],
    "TarveskModelLeastSquares": [_HANDLE, _LD, _SIZE, ctypes.c_int32, ctypes.POINTER(_CLeastSquares), _SIZE],
    "TarveskModelLeastSquaresOn": [_HANDLE, ctypes.c_int32, _LD, _SIZE, ctypes.c_int32, ctypes.POINTER(_CLeastSquares),
                                   _SIZE],
    "TarveskModelTaskGradient": [_HANDLE, _LD, _SIZE, _LD, _LD, _SIZE],
    "TarveskModelDetermination": [_LD, _SIZE, _LD, _SIZE, ctypes.c_longdouble, ctypes.c_int32,
                                  ctypes.POINTER(ctypes.c_uint8), _SIZE, ctypes.c_char_p, _SIZE, ctypes.POINTER(_SIZE)],
    "TarveskModelDeterminationRule": [_LD, _SIZE, ctypes.c_char_p, _SIZE, ctypes.POINTER(_SIZE)],
}


def _functions(model):
    return _prototyped(model._library)


def _prototyped(library):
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

    gauges: Sequence[int] = DEFAULT_GAUGES   # node indices, or a boolean mask of all 13 nodes
    levels: Optional[Sequence[int]] = None  # level indices, or a boolean mask of all 22; None: all 22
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
        for j in _chosen(self.gauges, NODES, "gauges"):
            c.gauges[j] = 1
        if self.levels is not None:
            for k in range(LEVELS):
                c.levels[k] = 0
            for k in _chosen(self.levels, LEVELS, "levels"):
                c.levels[k] = 1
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
    if isinstance(value, (bool, np.bool_)):
        raise ValueError(f"{name}: {value} is a truth value, not an index 0..{count - 1} (give a mask of all {count} "
                         "entries, or the indices)")
    value = int(value)
    if not 0 <= value < count:
        raise ValueError(f"{name}: {value} is outside 0..{count - 1}")
    return value


def _chosen(values, count, name):
    """The indices that values name, ascending, each once: a boolean mask of all count entries, or indices."""
    array = np.asarray(values)
    if array.dtype == np.bool_:
        if array.shape != (count,):
            raise ValueError(f"{name}: a mask needs {count} entries, got shape {array.shape}")
        return [int(k) for k in np.flatnonzero(array)]
    return sorted({_index(k, count, name) for k in values})


def set_design(model, design):
    """Makes the design's observations; the model evaluates residuals on it from then on."""
    c = design._c(model)
    model._call("design", _functions(model).TarveskModelSetDesign, ctypes.byref(c), ctypes.sizeof(c),
                named_refusal=True)
    model._design = design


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


def task_gradient(model, n):
    """(J, dJ/dn) of the task's functional, exact, at all 13 nodes each free (problems.gradient_on ties it)."""
    return _functional(model, n, "task gradient", _functions(model).TarveskModelTaskGradient)


class Identifiability(NamedTuple):
    singular_values: np.ndarray  # descending: 13 on the free problem, 11 on the tied one
    vectors: np.ndarray          # column c is the singular vector of singular value c, over the problem's unknowns
    condition: float
    posterior_std: np.ndarray    # (13,): per node, for the noise given
    noise: float
    problem: str = problems.FREE
    rank: int = NODES            # singular values above RANK_THRESHOLD times the largest


# A singular value below this fraction of the largest counts as a
# combination of roughness that the observations do not see.
RANK_THRESHOLD = 1e-6


def _rank(singular_values):
    s = np.asarray(singular_values, dtype=float)
    return int(np.count_nonzero(s > RANK_THRESHOLD * s[0])) if s.size and s[0] > 0 else 0


def current_design(model):
    """The design the model observes by (the system's when none was set)."""
    return getattr(model, "_design", None) or Design()


def identifiability(model, n=None, noise=None, problem=problems.FREE):
    """What the design's observations tell at n (default: the reference), on the problem named.

    noise: the standard deviation of the depth noise (m); default the
    design's, or the model library's default (1 cm) when it has none. On
    the tied problem the singular values and vectors are those of the
    Jacobian on nodes 1..11 with the ends following (J T), and the
    posterior of nodes 0 and 12 is that of nodes 1 and 11.
    """
    from .model import roughness_vector

    problems.check(problem)
    x = roughness_vector(model.reference if n is None else n)
    if noise is not None and not 0 <= noise <= sys.float_info.max:
        raise ValueError(f"noise: {noise} is outside 0 <= noise <= {sys.float_info.max:g}")
    used = np.zeros(1, dtype=np.longdouble)
    condition = np.zeros(1, dtype=np.longdouble)
    s = np.zeros(NODES, dtype=np.longdouble)
    v = np.zeros((NODES, NODES), dtype=np.longdouble)
    std = np.zeros(NODES, dtype=np.longdouble)
    model._call("identifiability", _functions(model).TarveskModelIdentifiabilityOn, problems.C_CODES[problem],
                modellib.pointer(x), NODES, ctypes.c_longdouble(-1 if noise is None else noise),
                modellib.pointer(used), modellib.pointer(condition), modellib.pointer(s), NODES, modellib.pointer(v),
                v.size, modellib.pointer(std), NODES, named_refusal=True)
    if problem == problems.TIED:
        # The 11 unknowns: nodes 1..11.
        s, v = s[:NODES - 2].copy(), v[1:NODES - 1, :NODES - 2].copy()
    return Identifiability(s, v, float(condition[0]), std, float(used[0]), problem, _rank(s))


class LeastSquaresResult(OptimizeResult):
    """The model library's least-squares solve, a scipy ``OptimizeResult`` as scipy's own solver returns:

    x (the 13 node roughnesses, longdouble), cost (half the sum of squared residuals, as
    scipy.optimize.least_squares reports it), nit, njev (solves in dual numbers: residuals with their
    Jacobian), nfev (solves in extended reals), success (converged, and the estimate determined by the data:
    no warning), message, error_norm, problem, warnings (what the data leave undetermined at x:
    determination), posterior_std ((13,) at x, for the design's noise, or None), converged (the solver's own
    stopping rule ended it), wall_time (seconds of the solve alone). Under the keys a task's result has too (outcome.RESULT_KEYS): status
    (outcome.CONVERGED exactly when success, else outcome.STOPPED; the message says why), x_parameterisation
    (outcome.NODE_ROUGHNESS) and final_roughness (x)."""

    def __init__(self, x, cost, nit, njev, nfev, success, message, error_norm, problem=problems.FREE, warnings=(),
                 posterior_std=None, converged=False, wall_time=None):
        super().__init__(x=x, cost=cost, nit=nit, njev=njev, nfev=nfev, success=success, message=message,
                         error_norm=error_norm, problem=problem, warnings=warnings, posterior_std=posterior_std,
                         converged=converged, wall_time=wall_time, status=_status_word(success),
                         x_parameterisation=outcome.NODE_ROUGHNESS, final_roughness=x)


def _status_word(success):
    return outcome.CONVERGED if success else outcome.STOPPED


def _text(function, *args):
    """A text the model library writes with its length, whatever its length."""
    length = _SIZE()
    buffer = ctypes.create_string_buffer(256)
    modellib.check(function(*args, buffer, len(buffer), ctypes.byref(length)), function.__name__)
    if length.value >= len(buffer):
        buffer = ctypes.create_string_buffer(length.value + 1)
        modellib.check(function(*args, buffer, len(buffer), ctypes.byref(length)), function.__name__)
    return buffer.value.decode("latin-1")


def determination_rule(library=None):
    """The model library's rule of what the data determine: {"undetermined_std": the largest posterior sd of a
    determined node, "band_sds": the standard deviations either side of the band (the band must lie within the
    roughness range), "bound_tolerance": how near a bound an estimate sits on it, "undetermined_warning" and
    "bound_warning": how the two warnings begin}."""
    lib = _prototyped(modellib.load(library))
    values = np.zeros(3, dtype=np.longdouble)
    texts = _text(lib.TarveskModelDeterminationRule, modellib.pointer(values), values.size).split("\n")
    return {"undetermined_std": float(values[0]), "band_sds": int(values[1]), "bound_tolerance": float(values[2]),
            "undetermined_warning": texts[0], "bound_warning": texts[1]}


_RULE_NAMES = {"UNDETERMINED_STD": "undetermined_std", "BAND_SDS": "band_sds", "BOUND_TOLERANCE": "bound_tolerance",
               "UNDETERMINED_WARNING": "undetermined_warning", "BOUND_WARNING": "bound_warning"}


def __getattr__(name):
    """The rule's figures and warnings as module constants, read from the model library when first asked for."""
    if name in _RULE_NAMES:
        value = determination_rule()[_RULE_NAMES[name]]
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def determination(model, n, problem, noise=None):
    """(warnings, posterior sd) of an estimate n at the design's noise (or the noise given), by the model
    library's rule: a node whose band of BAND_SDS posterior sds either side is wider than the roughness range
    (unbounded where the data see a combination not at all), or that sits on a bound, is not determined by the
    observations."""
    n = np.ascontiguousarray(n, dtype=np.longdouble)
    noise = current_design(model).noise if noise is None else noise
    std = identifiability(model, n, noise, problem).posterior_std
    sd = np.ascontiguousarray(std, dtype=np.longdouble)
    determined = (ctypes.c_uint8 * NODES)()
    text = _text(_functions(model).TarveskModelDetermination, modellib.pointer(n), NODES, modellib.pointer(sd), NODES,
                 ctypes.c_longdouble(noise), problems.C_CODES[problem], determined, NODES)
    return tuple(text.splitlines()), std.astype(float)


_MAX_ITERATIONS = 2**31 - 1  # the library's int32 iteration count


def least_squares(model, start=None, max_iterations=100, problem=problems.FREE):
    """The model library's Levenberg-Marquardt solve in 80-bit reals from start (default the initial guess),
    on the problem named; success only when it converged and the data determine the estimate."""
    from .model import roughness_vector

    problems.check(problem)
    x = roughness_vector(model.initial_guess if start is None else start)
    # A whole number that the library's 32-bit count holds: ctypes would
    # wrap 2**32 + 3 to 3, and int() would make 1.5 a 1.
    if (isinstance(max_iterations, (bool, np.bool_)) or not isinstance(max_iterations, (int, np.integer))
            or not 1 <= max_iterations <= _MAX_ITERATIONS):
        raise ValueError(f"max_iterations: {max_iterations!r} is not a whole number from 1 to {_MAX_ITERATIONS}")
    out = _CLeastSquares()
    started = time.perf_counter()
    model._call("least squares", _functions(model).TarveskModelLeastSquaresOn, problems.C_CODES[problem],
                modellib.pointer(x), NODES, int(max_iterations), ctypes.byref(out), ctypes.sizeof(out),
                named_refusal=True)
    wall_time = time.perf_counter() - started
    n = np.array(_field(out, "roughness"), dtype=np.longdouble)
    cost = _field(out, "cost")[0]
    if not math.isfinite(float(cost)):
        from .model import FlowFailure

        raise FlowFailure(f"least squares: the cost {cost} is not a finite number as a 64-bit real (the noise "
                          "or the weights are too large)")
    warnings, std = determination(model, n, problem)
    message = out.message.decode("latin-1")
    if warnings:
        message += "; " + "; ".join(warnings)
    # The model library reports the sum of squares; cost is scipy's, half of it.
    return LeastSquaresResult(n, float(cost / 2), out.iterations, out.jacobians, out.solves,
                              bool(out.converged) and not warnings, message, float(model.error_norm(n)), problem,
                              warnings, std, bool(out.converged), wall_time)


def scipy_least_squares(model, start=None, problem=problems.FREE, **options):
    """scipy.optimize.least_squares on the design's residuals with the exact Jacobian, within [0, 0.1], on the
    problem named. ``success`` is scipy's and the data's: False with ``warnings`` where the estimate is not
    determined (``scipy_success`` keeps scipy's own)."""
    from scipy.optimize import least_squares as scipy_solve

    from .model import LOWER_BOUND, UPPER_BOUND

    problems.check(problem)
    n0 = np.asarray(model.initial_guess if start is None else start, dtype=float)
    x0 = problems.unknowns_of(n0, problem)
    settings = dict(xtol=1e-15, ftol=1e-15, gtol=1e-15, method="trf")
    settings.update(options)
    started = time.perf_counter()
    result = scipy_solve(
        lambda x: np.asarray(residuals(model, problems.nodes_of(x, problem, float)), dtype=float), x0,
        jac=lambda x: problems.jacobian_on(np.asarray(jacobian(model, problems.nodes_of(x, problem, float)),
                                                      dtype=float), problem),
        bounds=(float(LOWER_BOUND), float(UPPER_BOUND)), **settings)
    result.wall_time = time.perf_counter() - started
    result.x = problems.nodes_of(result.x, problem, float)
    result.problem = problem
    result.error_norm = float(model.error_norm(result.x))
    result.warnings, result.posterior_std = determination(model, result.x, problem)
    result.scipy_success = bool(result.success)
    result.success = result.scipy_success and not result.warnings
    # The status word of every result (outcome.STATUS_WORDS); scipy's own
    # code stays under scipy_status.
    result.scipy_status = result.status
    result.status = _status_word(result.success)
    result.x_parameterisation = outcome.NODE_ROUGHNESS
    result.final_roughness = result.x
    result.message = str(result.message)
    if result.warnings:
        result.message = f"{result.message}; " + "; ".join(result.warnings)
    return result


REGULARISATION_RULES = ("discrepancy", "gcv")
REGULARISATION_WEIGHTS = tuple(10.0 ** k for k in range(-2, 7))  # the grid the rules search first


class Regularised(NamedTuple):
    rule: str                  # "discrepancy" or "gcv"
    weight: float              # the prior weight chosen (alpha of alpha |n - prior|^2)
    problem: str
    estimate: np.ndarray       # (13,) the regularised least-squares solution
    error_norm: float          # its distance to the reference
    misfit: float              # |r_data|^2 at the estimate (m^2)
    target: float              # the discrepancy principle's misfit: observations * noise^2
    posterior_std: np.ndarray  # (13,) linearised, of the regularised estimate at the design's noise
    bias: np.ndarray           # (13,) linearised bias of the estimate that the weight brings (estimate - reference)
    rms_error: np.ndarray      # (13,) sqrt(bias^2 + sd^2): the error to expect, not the sd alone
    tried: tuple               # (weight, misfit, gcv, error norm) of every solve made


def _data_rows(model, d):
    levels = LEVELS if d.levels is None else len(set(d.levels))
    return len(set(d.gauges)) * levels


def _regularised_solve(model, base, weight, problem):
    from dataclasses import replace

    set_design(model, replace(base, prior_weight=float(weight)))
    r = least_squares(model, problem=problem)
    rows = _data_rows(model, base)
    values = np.asarray(residuals(model, r.x), dtype=float)
    j = problems.jacobian_on(np.asarray(jacobian(model, r.x), dtype=float), problem)[:rows]
    misfit = float(np.sum(values[:rows] ** 2))
    # Generalised cross-validation on the linearised problem at the estimate:
    # V = m |r|^2 / (m - trace H)^2, H = J (J^T J + alpha I)^-1 J^T.
    a = j.T @ j + weight * np.eye(j.shape[1])
    influence = float(np.trace(j @ np.linalg.solve(a, j.T)))
    gcv = rows * misfit / (rows - influence) ** 2
    return r, misfit, gcv


def regularisation_weight(model, rule="discrepancy", problem=problems.FREE, weights=REGULARISATION_WEIGHTS):
    """The Tikhonov weight towards the prior by a stated rule, on the design set (which must have noise), with
    the bias it brings.

    - "discrepancy" (Morozov's discrepancy principle): the weight at which the data misfit |r_data|^2 of the
      regularised solution equals the number of observations times the noise variance, found on the grid of
      weights and then by bisection in log weight;
    - "gcv" (generalised cross-validation): the weight of the grid that minimises
      m |r_data|^2 / (m - trace H)^2, H the linearised influence matrix.

    The bias is the linearised one at the reference, -(J^T J + alpha I)^-1 alpha (reference - prior); the
    posterior sd leaves it out, so ``rms_error`` adds both.
    """
    from dataclasses import replace

    if rule not in REGULARISATION_RULES:
        raise ValueError(f"rule: '{rule}' is not one of {', '.join(REGULARISATION_RULES)}")
    problems.check(problem)
    base = current_design(model)
    if not base.noise > 0:
        raise ValueError("the design has no noise: there is no noise level to choose a weight by")
    rows = _data_rows(model, base)
    target = rows * base.noise ** 2
    tried = []

    def solve(weight):
        r, misfit, gcv = _regularised_solve(model, base, weight, problem)
        tried.append((float(weight), misfit, gcv, r.error_norm))
        return r, misfit, gcv

    try:
        results = [(w, *solve(w)) for w in weights]
        if rule == "gcv":
            weight, best, misfit, _ = min(results, key=lambda t: t[3])
        else:
            above = [k for k, t in enumerate(results) if t[2] >= target]
            if not above:
                weight, best, misfit = results[-1][:3]
            elif above[0] == 0:
                weight, best, misfit = results[0][:3]
            else:
                low, high = np.log10(results[above[0] - 1][0]), np.log10(results[above[0]][0])
                for _ in range(8):
                    middle = (low + high) / 2
                    r, m, _ = solve(10.0 ** middle)
                    low, high = (middle, high) if m < target else (low, middle)
                weight = 10.0 ** ((low + high) / 2)
                best, misfit, _ = solve(weight)
        set_design(model, replace(base, prior_weight=float(weight)))
        std = identifiability(model, best.x, base.noise, problem).posterior_std.astype(float)
        bias = _bias(model, base, weight, problem)
    finally:
        set_design(model, base)
    return Regularised(rule, float(weight), problem, best.x, best.error_norm, misfit, target, std, bias,
                       np.sqrt(bias ** 2 + std ** 2), tuple(tried))


def _bias(model, base, weight, problem):
    from dataclasses import replace

    set_design(model, replace(base, prior_weight=0.0, noise=0.0))
    try:
        j = problems.jacobian_on(np.asarray(jacobian(model, model.reference), dtype=float), problem)
    finally:
        set_design(model, replace(base, prior_weight=float(weight)))
    prior = np.asarray(model.initial_guess if base.prior is None else base.prior, dtype=float)
    gap = problems.unknowns_of(np.asarray(model.reference, dtype=float) - prior, problem)
    a = j.T @ j + weight * np.eye(j.shape[1])
    return problems.nodes_of(-np.linalg.solve(a, weight * gap), problem, float)
