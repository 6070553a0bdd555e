"""Running a task of the task library, one host call per record."""

import ctypes
import time
import weakref

import numpy as np
from scipy.optimize import OptimizeResult

from . import libraries, modellib
from .inputs import DEFAULTS, INPUTS, TaskInputs, whole
from .model import SolveCounts
from .record import RECORD_BYTES, TaskRecord, read_record, start_record

STATUS_CONVERGED = 0
STATUS_FAILED = 1
STATUS_CALL_LIMIT = 2
MAX_CALLS = INPUTS["max_calls"]["highest"]

_ENTRY_POINTS = ("StartFirst", "StartNext", "ExitTask")


class TaskResult(OptimizeResult):
    """The outcome of Task.run, in the style of scipy's OptimizeResult.

    x: roughness at the seven control points of the last record (float64;
    ``x_longdouble`` as the record converts); fun: its functional; nit:
    iterations behind it; nfev, njev: flow solves and adjoint sweeps the
    task made (None when not counted); success, status (0 converged, 1
    stopped with a message, 2 call limit), message; history: one entry per
    call as numpy arrays; records: the Records themselves; seconds: time
    spent inside the task library's calls.
    """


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


class Task:
    """One task of the task library, on an instance of the library of its own.

    Inputs, names and checks are those of ``tarvesk run``: method 0..6,
    curve a name ("varied", "uniform", "rising", "too-rough") or seven host
    values, 0 < curvature < 1, 0 < forcing < 1, history 1..65536, inner_steps
    2..1001 (the host's table of inputs, ``inputs.INPUTS``, says so). A float
    such as 0.9 stands for its decimal. Iterating yields
    one Record per host call until the record with the stop flag; ``run``
    calls to the stop or to a call limit.

    With ``count_solves`` (the default) each record carries the flow solves
    and adjoint sweeps spent on it, read from the task library's TaskCounts
    export. A library without that export is counted by running the same
    task on the model library's counted copy of the driver, its records
    checked to be equal to the library's at every call.
    """

    def __init__(self, method=DEFAULTS["method"], curve=DEFAULTS["curve"], curvature=DEFAULTS["curvature"],
                 forcing=DEFAULTS["forcing"], history=DEFAULTS["history"], inner_steps=DEFAULTS["inner_steps"], *,
                 count_solves=True, library=None, model_library=None):
        self.inputs = TaskInputs(method, curve, curvature, forcing, history, inner_steps)
        path = libraries.find_library(libraries.TASK_LIBRARY, library)
        self._instance = libraries.PrivateInstance(path, "the task library", _ENTRY_POINTS)
        self.library_path = path
        lib = self._instance.library
        self._twin = None
        if count_solves and _TaskCountsExport.available(lib):
            self._twin = _TaskCountsExport(lib)
        elif count_solves:
            self._twin = _CountedTwin(modellib.load(model_library), self.inputs)
        self._start_first, self._start_next = lib.StartFirst, lib.StartNext
        for function in (self._start_first, self._start_next):
            function.argtypes = [ctypes.POINTER(TaskRecord)]
            function.restype = None
        self._record = start_record(self.inputs)
        self._finalizer = weakref.finalize(self, self._instance.close)
        self.records = []
        self.seconds = 0.0
        self._total = (0, 0)

    @property
    def counts(self):
        """Flow solves and adjoint sweeps the task has made so far (None when not counted)."""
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
            self._total, counts = self._twin.counts_at_write()
        record = read_record(self._record, call, counts)
        if isinstance(self._twin, _CountedTwin) and not record.same_as(read_record(self._twin.record, call)):
            raise RuntimeError(f"call {call}: the counted driver and the task library wrote different records")
        self.records.append(record)
        return record

    def run(self, max_calls=DEFAULTS["max_calls"]):
        """Calls until the stop flag is set or max_calls calls were made in all; a TaskResult."""
        max_calls = whole("max_calls", max_calls)
        while not self.stopped and len(self.records) < max_calls:
            self.step()
        return self.result()

    def result(self):
        """The TaskResult of the calls made so far."""
        if not self.records:
            raise ValueError("no call has been made yet")
        last = self.records[-1]
        if last.stop:
            status = STATUS_FAILED if last.message is not None else STATUS_CONVERGED
        else:
            status = STATUS_CALL_LIMIT
        if status == STATUS_CONVERGED:
            message = "the stop flag is set: neither the error norm nor the functional changes any more"
        elif status == STATUS_FAILED:
            message = last.message
        else:
            message = f"no stop flag after {len(self.records)} calls"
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
        return TaskResult(
            x=last.roughness64, x_longdouble=last.roughness, x_km=last.x_km,
            fun=last.functional64, fun_longdouble=last.functional,
            error_norm=last.error_norm64, error_norm_longdouble=last.error_norm,
            nit=last.iteration, ncalls=len(records),
            nfev=self._total[0] if counted else None, njev=self._total[1] if counted else None,
            success=status == STATUS_CONVERGED, status=status, message=message,
            history=history, records=records, seconds=self.seconds,
        )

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
