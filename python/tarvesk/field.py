"""A reach of your own: its file (TOML) or keywords (Reach), observed depths
from a CSV file or arrays (Observations), the residuals and their exact
Jacobian at any roughness parameters for a solver of your own, and
calibrate(), whose result has scipy.optimize.least_squares' meanings
(x, cost = 1/2 sum r^2, fun, jac, status, message, success) with the
posterior beside them (sd, covariance, correlation, singular values and
vectors of what the gauges see, and their numerical rank)."""

import ctypes
import pathlib
import tempfile
import tomllib

import numpy as np
from scipy.optimize import OptimizeResult

from . import libraries, modellib

_LD = ctypes.POINTER(ctypes.c_longdouble)
_SIZE = ctypes.c_size_t
_SIZEP = ctypes.POINTER(ctypes.c_size_t)
_HANDLE = ctypes.c_void_p
_INT = ctypes.POINTER(ctypes.c_int)

_PROTOTYPES = {
    "TarveskReachOpen": ([ctypes.c_char_p, ctypes.POINTER(_HANDLE), ctypes.c_char_p, _SIZE], ctypes.c_int),
    "TarveskReachDestroy": ([_HANDLE], None),
    "TarveskReachSizes": ([_HANDLE, _SIZEP, _SIZEP, _SIZEP], ctypes.c_int),
    "TarveskReachParameterNames": ([_HANDLE, ctypes.c_char_p, _SIZE], ctypes.c_size_t),
    "TarveskReachBounds": ([_HANDLE, _LD, _LD, _LD, _SIZE], ctypes.c_int),
    "TarveskReachReadObservations": ([_HANDLE, ctypes.c_char_p], ctypes.c_int),
    "TarveskReachSetObservations": ([_HANDLE, _LD, _LD, _LD, _LD, _SIZE], ctypes.c_int),
    "TarveskReachResidualCount": ([_HANDLE], ctypes.c_size_t),
    "TarveskReachResiduals": ([_HANDLE, _LD, _SIZE, _LD, _SIZE, _LD, _SIZE, _LD, _SIZE], ctypes.c_int),
    "TarveskReachSolve": ([_HANDLE, _LD, _SIZE, _LD, _LD, _SIZE, _LD, _SIZE, _LD, _SIZE], ctypes.c_int),
    "TarveskReachCalibrate": ([_HANDLE, _LD, _SIZE, _LD, _INT, _INT, ctypes.POINTER(ctypes.c_uint8), _LD, _LD, _LD,
                               _LD, _INT, _LD, _SIZE, _LD, _SIZE], ctypes.c_int),
    "TarveskReachMessage": ([_HANDLE, ctypes.c_char_p, _SIZE], ctypes.c_size_t),
}


class ReachError(ValueError):
    """A bad reach file, observations file or argument: the message names the file, line and field."""


def _library(path=None):
    found = libraries.find_library(libraries.MODEL_LIBRARY, path)
    library = libraries.shared_library(found, "the model library", list(_PROTOTYPES))
    for name, (argtypes, restype) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = restype
    return library


def _toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        text = repr(float(value))
        return text if ("." in text or "e" in text or "inf" in text or "nan" in text) else text + ".0"
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, dict):
        return "{ " + ", ".join(f"{k} = {_toml_value(v)}" for k, v in value.items()) + " }"
    if isinstance(value, (list, tuple, np.ndarray)):
        return "[" + ", ".join(_toml_value(v) for v in value) + "]"
    raise TypeError(f"no TOML form for {value!r}")


def reach_toml(**tables):
    """The text of a reach file from its tables as keywords: reach=dict(length=..., ...), time=..., ..."""
    lines = []
    for table, keys in tables.items():
        lines.append(f"[{table}]")
        lines.extend(f"{key} = {_toml_value(value)}" for key, value in keys.items())
    return "\n".join(lines) + "\n"


def system_reach(curve="varied", initial="twin", inflow=None, levels=None, library=None, parameters="nodes"):
    """The system's channel as a Reach, one parameter per node, starting at the reference roughness of the
    curve: the observation design with its set-up of level 0 and its inflow.

    parameters: "nodes" (the default), or "control_points": the system's seven control points at
    km 0, L/6, ..., L joined by its control curve, starting at the file's default 0.035.

    initial: "twin" (the reference's own Runge-Kutta profile from 4.5 m, 107 m3/s at both ends, the
    system's set-up) or "equilibrium" (the scheme's own steady state of the roughness solved for, with
    uniform flow at the downstream end: with the discharge at both ends the scheme holds none).
    inflow: None (107 m3/s), ("flood", peak, duration_levels): 107 + (peak - 107) sin^2 over that many
    levels, or ("series", path): a CSV file time_s,discharge_m3s. levels: of the solve (default 22)."""
    from .model import Model

    model = Model(curve, library=library)
    reference = model.reference
    step = float(model.flow(reference).time[1])
    roughness = [float(np.format_float_scientific(v, precision=20, unique=False)) for v in reference]
    tables = dict(reach=dict(length=20000.00004, width=30.0, bed_slope=0.00015, nodes=13, gravity=9.8156),
                  roughness=dict(parameters="nodes", start=roughness) if parameters == "nodes"
                  else dict(parameters=parameters))
    count = 22 if levels is None else int(levels)
    if initial == "twin":
        tables["time"] = dict(levels=count, courant=0.9)
        tables["downstream"] = dict(condition="discharge", discharge=107.0)
        tables["initial"] = dict(state="twin", upstream_depth=4.5, roughness=roughness)
    elif initial == "equilibrium":
        tables["time"] = dict(levels=count, step=step)
        tables["downstream"] = dict(condition="normal_depth")
        tables["initial"] = dict(state="equilibrium")
    else:
        raise ReachError(f"initial: {initial!r} is not one of twin, equilibrium")
    if inflow is None:
        tables["upstream"] = dict(discharge=107.0)
    elif inflow[0] == "flood":
        tables["upstream"] = dict(flood=dict(base=107.0, peak=float(inflow[1]), start=0.0,
                                             duration=float(inflow[2]) * step))
    elif inflow[0] == "series":
        tables["upstream"] = dict(series=str(pathlib.Path(inflow[1]).resolve()))
    else:
        raise ReachError(f"inflow: {inflow!r} is not None, ('flood', peak, levels) or ('series', path)")
    reach = Reach(library=library, **tables)
    reach.reference = reference
    return reach


def observe_ends(reach, p):
    """Noise-free observations of the solve at p at the two ends of the reach, every level."""
    solve = reach.solve(p)
    return Observations(km=np.repeat([0.0, reach.length_km], reach.levels), time=np.tile(solve.time, 2),
                        depth=np.concatenate([solve.depth[0], solve.depth[-1]]))


class Observations:
    """Observed depths: Observations("obs.csv"), or Observations(km=..., time=..., depth=..., sd=None)
    with times in seconds from the start of the solve."""

    def __init__(self, path=None, *, km=None, time=None, depth=None, sd=None):
        if (path is None) == (depth is None):
            raise ReachError("give a CSV file or the arrays km, time, depth")
        self.path = None if path is None else str(path)
        if path is None:
            self.km = np.ascontiguousarray(km, dtype=np.longdouble)
            self.time = np.ascontiguousarray(time, dtype=np.longdouble)
            self.depth = np.ascontiguousarray(depth, dtype=np.longdouble)
            if not (self.km.shape == self.time.shape == self.depth.shape) or self.km.ndim != 1:
                raise ReachError("km, time and depth must be arrays of one length")
            self.sd = None if sd is None else np.ascontiguousarray(np.broadcast_to(sd, self.km.shape),
                                                                   dtype=np.longdouble)


class Reach:
    """A reach of your own: Reach("reach.toml"), or Reach(reach=dict(length=30000.0, width=45.0, ...),
    time=dict(...), upstream=dict(...), downstream=dict(...), initial=dict(...), roughness=dict(...))
    with the tables of the reach file as keywords."""

    def __init__(self, path=None, *, library=None, **tables):
        if (path is None) == (not tables):
            raise ReachError("give a reach file or its tables as keywords")
        self._library = _library(library)
        self._directory = None
        if path is None:
            self._directory = tempfile.TemporaryDirectory(prefix="tarvesk-reach-")
            path = pathlib.Path(self._directory.name) / "reach.toml"
            path.write_text(reach_toml(**tables))
        self.path = str(path)
        handle = _HANDLE()
        message = ctypes.create_string_buffer(1024)
        status = self._library.TarveskReachOpen(self.path.encode(), ctypes.byref(handle), message, len(message))
        if status in (modellib.NO_MEMORY, modellib.INTERNAL_ERROR):
            modellib.check(status, f"reach {self.path}", message.value.decode(errors="replace"))
        if status != modellib.OK:
            raise ReachError(message.value.decode(errors="replace") or f"the reach cannot be opened ({status})")
        self._handle = handle
        nodes, levels, parameters = _SIZE(), _SIZE(), _SIZE()
        self._library.TarveskReachSizes(handle, ctypes.byref(nodes), ctypes.byref(levels), ctypes.byref(parameters))
        self.nodes, self.levels, self.parameters = nodes.value, levels.value, parameters.value
        names = ctypes.create_string_buffer(64 * (self.parameters + 1) + 64)
        self._library.TarveskReachParameterNames(handle, names, len(names))
        self.names = names.value.decode().splitlines()
        self.start, self.lower, self.upper = (np.zeros(self.parameters, dtype=np.longdouble) for _ in range(3))
        self._library.TarveskReachBounds(handle, modellib.pointer(self.start), modellib.pointer(self.lower),
                                         modellib.pointer(self.upper), self.parameters)
        with open(self.path, "rb") as f:
            self.length_km = float(tomllib.load(f)["reach"]["length"]) / 1000
        self._observations = None

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle:
            self._library.TarveskReachDestroy(handle)
            self._handle = None

    def _message(self):
        text = ctypes.create_string_buffer(4096)
        self._library.TarveskReachMessage(self._handle, text, len(text))
        return text.value.decode(errors="replace")

    def _check(self, status, what):
        if status == modellib.BAD_ARGUMENT:
            raise ReachError(self._message() or f"{what}: the arguments were refused")
        if status == modellib.FLOW_FAILED:
            raise RuntimeError(f"{what}: {self._message()}")
        modellib.check(status, what, self._message())

    def _p(self, p):
        x = np.asarray(p, dtype=np.longdouble)
        if x.shape == ():
            x = np.full(self.parameters, x, dtype=np.longdouble)
        x = np.ascontiguousarray(x)
        if x.shape != (self.parameters,):
            raise ReachError(f"{self.parameters} roughness parameters are needed, not {x.size}")
        return x

    def observe(self, observations):
        """Sets the observations that residuals, jacobian and calibrate read."""
        if observations is self._observations:
            return
        if observations.path is not None:
            status = self._library.TarveskReachReadObservations(self._handle, observations.path.encode())
        else:
            sd = None if observations.sd is None else modellib.pointer(observations.sd)
            status = self._library.TarveskReachSetObservations(
                self._handle, modellib.pointer(observations.km), modellib.pointer(observations.time),
                modellib.pointer(observations.depth), sd, observations.km.size)
        self._check(status, "observations")
        self._observations = observations

    def _evaluate(self, p, observations, with_jacobian):
        self.observe(observations)
        x = self._p(p)
        rows = self._library.TarveskReachResidualCount(self._handle)
        r = np.zeros(rows, dtype=np.longdouble)
        jac = np.zeros((rows, self.parameters), dtype=np.longdouble) if with_jacobian else None
        self._check(self._library.TarveskReachResiduals(
            self._handle, modellib.pointer(x), x.size, modellib.pointer(r), rows,
            None if jac is None else modellib.pointer(jac), 0 if jac is None else jac.size, None, 0), "residuals")
        return r, jac

    def residuals(self, p, observations):
        """The residuals at p: (noise / sd) (computed - observed depth) per observation, then the prior's rows."""
        return self._evaluate(p, observations, False)[0]

    def jacobian(self, p, observations):
        """The exact Jacobian of the residuals at p, rows x parameters, from one solve in dual numbers."""
        return self._evaluate(p, observations, True)[1]

    def solve(self, p):
        """One solve at p: depth and discharge [node, level], the level times, and the volume balance."""
        x = self._p(p)
        depth = np.zeros((self.nodes, self.levels), dtype=np.longdouble)
        discharge = np.zeros_like(depth)
        times = np.zeros(self.levels, dtype=np.longdouble)
        volume = np.zeros(4, dtype=np.longdouble)
        self._check(self._library.TarveskReachSolve(self._handle, modellib.pointer(x), x.size,
                                                    modellib.pointer(depth), modellib.pointer(discharge), depth.size,
                                                    modellib.pointer(times), times.size, modellib.pointer(volume),
                                                    4), "solve")
        balance = dict(zip(("stored_m3", "carried_m3", "error_m3", "relative_to_inflow"), volume))
        return OptimizeResult(depth=depth, discharge=discharge, time=times, volume_balance=balance)


def calibrate(reach, observations):
    """Calibrates the reach's roughness parameters to the observations from the reach's start. determined
    (per parameter) and success follow the model library's rule (tarvesk.design.determination_rule) over each
    parameter's own bounds: its band of BAND_SDS posterior sds either side within [lower, upper], off a bound."""
    reach.observe(observations)
    P = reach.parameters
    rows = reach._library.TarveskReachResidualCount(reach._handle)
    x = np.zeros(P, dtype=np.longdouble)
    cost = ctypes.c_longdouble()
    status, success, rank = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    sd = np.zeros(P, dtype=np.longdouble)
    covariance = np.zeros((P, P), dtype=np.longdouble)
    singular = np.zeros(P, dtype=np.longdouble)
    vectors = np.zeros((P, P), dtype=np.longdouble)
    fun = np.zeros(rows, dtype=np.longdouble)
    jac = np.zeros((rows, P), dtype=np.longdouble)
    determined = (ctypes.c_uint8 * P)()
    reach._check(reach._library.TarveskReachCalibrate(
        reach._handle, modellib.pointer(x), P, ctypes.byref(cost), ctypes.byref(status), ctypes.byref(success),
        determined, modellib.pointer(sd), modellib.pointer(covariance), modellib.pointer(singular), modellib.pointer(vectors),
        ctypes.byref(rank), modellib.pointer(fun), rows, modellib.pointer(jac), jac.size), "calibrate")
    lines = reach._message().splitlines()
    with np.errstate(invalid="ignore", divide="ignore"):
        correlation = covariance / np.outer(sd, sd)
    return OptimizeResult(x=x, cost=cost.value, fun=fun, jac=jac, status=status.value, success=bool(success.value),
                          message=lines[0] if lines else "", warnings=lines[1:], names=reach.names, sd=sd,
                          covariance=covariance, correlation=correlation, singular_values=singular,
                          singular_vectors=vectors, rank=rank.value, determined=np.array(determined, dtype=bool))
