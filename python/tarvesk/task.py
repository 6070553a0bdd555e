"""Running a task of the task library, one host call per record."""

import ctypes
import time
import weakref

import numpy as np
from scipy.optimize import OptimizeResult

from . import conversions, costs, libraries, modellib, outcome, problems
from .inputs import DEFAULTS, INPUTS, METHODS, REQUESTED_KEY, SETTINGS, TaskInputs, used_value, whole
from .model import SolveCounts
from .record import RECORD_BYTES, TaskRecord, read_record, start_record
from .run_warnings import run_warnings

MAX_CALLS = INPUTS["max_calls"]["highest"]
# The first call's solve of the reference roughness makes the observations;
# nfev counts the solves of the minimisation only, as scipy counts them.
OBSERVATION_SOLVES = 1

_ENTRY_POINTS = ("StartFirst", "StartNext", "ExitTask")


class TaskResult(OptimizeResult):
    """The outcome of Task.run, in the style of scipy's OptimizeResult.

    Under the keys every host reports (``tarvesk.outcome.RESULT_KEYS``):
    status (a word: converged, stopped, call_limit, failed_to_start),
    success (True exactly when converged), message (the library's, "" when
    it gave none), problem (the problem solved: ``problems.TIED``, the
    task's own), nit (iterations), calls (host calls), nfev (flow solves
    of the minimisation, not the one that makes the observations; None when
    not counted), njev (adjoint sweeps), solve_equivalents (their work in
    flow-solve equivalents, ``costs``; None when not counted), fun (final functional, float; None when the
    task failed to start, which computed none),
    error_norm and initial_error_norm (float), warnings (list of texts),
    wall_time (seconds inside the library's calls, nothing else), x and
    x_parameterisation (below), final_roughness (the
    13 node roughnesses behind the last record, float64, ``Model`` takes
    them) and final_roughness_source: ``outcome.ROUGHNESS_FROM_TASK`` when
    they are the task's own nodes, read from the library's TaskEndPoint
    export (J there is the record's J; ``final_roughness_longdouble``
    holds them unrounded), ``outcome.ROUGHNESS_INTERPOLATED`` for a library
    without it, whose nodes are rebuilt from the seven reported points and
    are not where the task ended.

    x is the roughness at the seven control points of the last record
    (float64), as x_parameterisation says (``outcome.CONTROL_POINT_ROUGHNESS``;
    the 13 nodes are final_roughness, and a least-squares solve's x).

    Beside them: ``x_longdouble`` (x as the record converts), ``x_km`` (where
    the points lie), ``final_curve`` (their seven host values), ``fun_longdouble``
    and ``error_norm_longdouble`` (the record's extended reals), method,
    settings (as the unit used them, the host's values under "requested"
    where they differ: method 6 searches with curvature 0.1), history (one
    entry per call as numpy arrays) and records
    (the Records themselves). ``repr`` shows a summary of a few lines.
    """

    def __repr__(self):
        return summary(self)

    __str__ = __repr__


def summary(result):
    """A few lines on a TaskResult: status, message, counts, fun, error norm, warnings."""
    counted = "not counted" if result.nfev is None else f"nfev {result.nfev}, njev {result.njev}"
    lines = [
        f"TaskResult: {result.status} (success {result.success}); method {result.method['code']} "
        f"({result.method['name']})",
        f"  message: {result.message or '(none)'}",
        f"  nit {result.nit}, calls {result.calls}, {counted}",
        f"  fun {'none' if result.fun is None else f'{result.fun:.6e} m2 s'}; error_norm {result.error_norm:.6e} (initial {result.initial_error_norm:.6e})",
        f"  warnings: {'; '.join(result.warnings) if result.warnings else 'none'}",
        f"  wall_time {result.wall_time:.3f} s; x, final_roughness, history and the records of "
        f"{len(result.records)} {'call' if len(result.records) == 1 else 'calls'} are attributes",
    ]
    return "\n".join(lines)


def settings_as_used(inputs, max_calls):
    """The task's settings as the unit used them, by the table's rule for each (``inputs.used_value``), with the
    host's values under "requested" where they differ: the settings ``tarvesk run --json`` reports."""
    host_values = {"max_calls": max_calls}
    settings, requested = {}, {}
    for name in SETTINGS:
        if INPUTS[name]["record_field"] == "host":
            settings[name] = host_values[name]
            continue
        given = getattr(inputs, name)
        used = used_value(name, inputs.method, given)
        settings[name] = _setting(name, used)
        if used != given:
            requested[name] = _setting(name, given)
    if requested:
        settings[REQUESTED_KEY] = requested
    return settings


def _setting(name, value):
    return int(value) if INPUTS[name]["kind"] == "whole" else float(value)


class _CountedTwin:
    """The same task on the model library's counted driver, record for record."""

    def __init__(self, library, inputs):
        self._library = library
        handle = ctypes.c_void_p()
        modellib.check(library.TarveskCountedTaskCreate(ctypes.byref(handle)), "counted task")
        self._handle = handle
        self._finalizer = weakref.finalize(self, library.TarveskCountedTaskDestroy, handle)
        self.record = start_record(inputs)

    def call(self):
        modellib.check(self._library.TarveskCountedTaskCall(self._handle, ctypes.byref(self.record), RECORD_BYTES),
                       "counted task")

    def counts_at_write(self):
        values = [ctypes.c_uint64() for _ in range(4)]
        modellib.check(self._library.TarveskCountedTaskCounts(self._handle, *map(ctypes.byref, values)),
                       "counted task")
        total = (values[0].value, values[1].value)
        return total, (values[2].value, values[3].value)

    def close(self):
        self._finalizer()


class _TaskCountsExport:
    """The task library's own counts, through its TaskCounts export (the
    Linux library has it): read after each call, at no cost to the task."""

    class Counts(ctypes.Structure):
        _fields_ = [("FlowSolves", ctypes.c_int64), ("AdjointSweeps", ctypes.c_int64),
                    ("FlowSolvesAtWrite", ctypes.c_int64), ("AdjointSweepsAtWrite", ctypes.c_int64)]

    def __init__(self, library):
        self._function = library.TaskCounts
        self._function.argtypes = [ctypes.POINTER(self.Counts), ctypes.c_size_t]
        self._function.restype = ctypes.c_int

    @staticmethod
    def available(library):
        return hasattr(library, "TaskCounts")

    def call(self):
        pass

    def counts_at_write(self):
        counts = self.Counts()
        if self._function(ctypes.byref(counts), ctypes.sizeof(counts)) != 0:
            raise RuntimeError("the task library refused to give its counts")
        return (counts.FlowSolves, counts.AdjointSweeps), (counts.FlowSolvesAtWrite, counts.AdjointSweepsAtWrite)

    def close(self):
        pass


class _TaskEndPointExport:
    """Where the task stands, through the task library's TaskEndPoint export
    (the Linux library has it): its 13 nodes, J and error norm as the last
    call wrote the record back."""

    class EndPoint(ctypes.Structure):
        _fields_ = [("Roughness", ctypes.c_longdouble * 13), ("Functional", ctypes.c_longdouble),
                    ("ErrorNorm", ctypes.c_longdouble)]

    def __init__(self, library):
        self._function = library.TaskEndPoint
        self._function.argtypes = [ctypes.POINTER(self.EndPoint), ctypes.c_size_t]
        self._function.restype = ctypes.c_int

    @staticmethod
    def available(library):
        return hasattr(library, "TaskEndPoint")

    def read(self):
        """The 13 nodes (longdouble, read without rounding), or None before any record was written."""
        point = self.EndPoint()
        if self._function(ctypes.byref(point), ctypes.sizeof(point)) != 0:
            return None
        return np.frombuffer(point, dtype=np.longdouble, count=13, offset=self.EndPoint.Roughness.offset).copy()


class Task:
    """One task of the task library, on an instance of the library of its own.

    Inputs, names and checks are those of ``tarvesk run``, from the host's
    table of inputs (``inputs.INPUTS``: each input's name, older name,
    default and range): keyword arguments by name, or by position in the
    order of ``inputs.RECORD_INPUTS``; a curve is a name of
    ``inputs.NAMED_CURVES`` or seven host values. A float such as 0.9 stands
    for its decimal. Iterating yields
    one Record per host call until the record with the stop flag; ``run``
    calls to the stop or to a call limit.

    With ``count_solves`` (the default) each record carries the flow solves
    and adjoint sweeps spent by the end of its call, counted as ``nfev`` and
    ``njev`` are, read from the task library's TaskCounts export. A library without that export is counted by running the same
    task on the model library's counted copy of the driver, its records
    checked to be equal to the library's at every call.
    """

    def __init__(self, *args, count_solves=True, library=None, model_library=None, **inputs):
        self.inputs = TaskInputs(*args, **inputs)
        path = libraries.find_library(libraries.TASK_LIBRARY, library)
        self._instance = libraries.PrivateInstance(path, "the task library", _ENTRY_POINTS)
        self.library_path = path
        lib = self._instance.library
        self._twin = None
        if count_solves and _TaskCountsExport.available(lib):
            self._twin = _TaskCountsExport(lib)
        elif count_solves:
            self._twin = _CountedTwin(modellib.load(model_library), self.inputs)
        self._end_point = _TaskEndPointExport(lib) if _TaskEndPointExport.available(lib) else None
        self._start_first, self._start_next = lib.StartFirst, lib.StartNext
        for function in (self._start_first, self._start_next):
            function.argtypes = [ctypes.POINTER(TaskRecord)]
            function.restype = None
        self._record = start_record(self.inputs)
        self._finalizer = weakref.finalize(self, self._instance.close)
        self.records = []
        self.seconds = 0.0
        self.max_calls = None  # the call limit of run, once run
        self._total = (0, 0)
        self._final_nodes = None  # the task's nodes behind the last record, from TaskEndPoint

    @property
    def counts(self):
        """Flow solves (nfev's sense) and adjoint sweeps the task has made so far (None when not counted)."""
        return SolveCounts(*self._total) if self._twin is not None else None

    @property
    def stopped(self):
        return bool(self.records) and self.records[-1].stop

    def __iter__(self):
        return self

    def __next__(self):
        if self.stopped:
            raise StopIteration
        return self.step()

    def step(self):
        """One host call; returns its Record (after the stop, each call only writes back)."""
        if self._instance.library is None:
            raise ValueError("the task is closed")
        call = len(self.records) + 1
        entry = self._start_first if call == 1 else self._start_next
        start = time.perf_counter()
        entry(ctypes.byref(self._record))
        self.seconds += time.perf_counter() - start
        counts = None
        if self._twin is not None:
            self._twin.call()
            (solves, sweeps), _ = self._twin.counts_at_write()
            self._total = counts = (solves - OBSERVATION_SOLVES, sweeps)
        record = read_record(self._record, call, counts)
        if isinstance(self._twin, _CountedTwin) and not record.same_as(read_record(self._twin.record, call)):
            raise RuntimeError(f"call {call}: the counted driver and the task library wrote different records")
        self.records.append(record)
        self._final_nodes = self._end_point.read() if self._end_point is not None else None
        return record

    def run(self, max_calls=DEFAULTS["max_calls"]):
        """Calls until the stop flag is set or max_calls calls were made in all; a TaskResult."""
        max_calls = whole("max_calls", max_calls)
        self.max_calls = max_calls
        while not self.stopped and len(self.records) < max_calls:
            self.step()
        return self.result()

    def result(self):
        """The TaskResult of the calls made so far."""
        if not self.records:
            raise ValueError("no call has been made yet")
        first, last = self.records[0], self.records[-1]
        status = outcome.status_of(last.stop, last.message is not None, len(self.records))
        counted = self._twin is not None
        records = tuple(self.records)
        history = {
            "call": np.array([r.call for r in records]),
            "iteration": np.array([r.iteration for r in records]),
            "functional": np.array([r.functional for r in records], dtype=np.longdouble),
            "error_norm": np.array([r.error_norm for r in records], dtype=np.longdouble),
            "points_y": np.array([r.points_y for r in records]),
            "roughness": np.array([r.roughness for r in records], dtype=np.longdouble),
            "stop": np.array([r.stop for r in records]),
        }
        if counted:
            history["flow_solves"] = np.array([r.flow_solves for r in records])
            history["adjoint_sweeps"] = np.array([r.adjoint_sweeps for r in records])
        inputs = self.inputs
        if self._final_nodes is not None:
            final, source = self._final_nodes.astype(np.float64), outcome.ROUGHNESS_FROM_TASK
            final_longdouble = self._final_nodes.copy()
        else:
            final, source = conversions.reported_nodes(last.points_y), outcome.ROUGHNESS_INTERPOLATED
            final_longdouble = None
        result = dict(
            status=status, success=status == outcome.CONVERGED, message=last.message or "",
            problem=problems.TIED, nit=last.iteration, calls=len(records),
            nfev=last.flow_solves if counted else None, njev=last.adjoint_sweeps if counted else None,
            solve_equivalents=costs.solve_equivalents(last.flow_solves, last.adjoint_sweeps) if counted else None,
            # a task that failed to start computed no functional: its first call ended on a failed flow
            fun=None if status == outcome.FAILED_TO_START else last.functional64, error_norm=last.error_norm64, initial_error_norm=first.error_norm64,
            warnings=run_warnings(first, last), wall_time=self.seconds,
            x=last.roughness64, x_parameterisation=outcome.CONTROL_POINT_ROUGHNESS,
            final_roughness=final, final_roughness_source=source)
        return TaskResult(outcome.in_result_order(
            result, x_longdouble=last.roughness, x_km=last.x_km, final_curve=last.points_y,
            final_roughness_longdouble=final_longdouble, fun_longdouble=last.functional,
            error_norm_longdouble=last.error_norm,
            method={"code": inputs.method, "name": METHODS[inputs.method]},
            settings=settings_as_used(inputs, self.max_calls),
            history=history, records=records))

    def close(self):
        """Unloads the task's library instance (and its counted copy)."""
        self._finalizer()
        if self._twin is not None:
            self._twin.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"Task({self.inputs.describe()}, {len(self.records)} calls)"
