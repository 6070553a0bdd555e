"""The task record: its binary layout, how a host fills it, and the
immutable record of one host call read back from it."""

import ctypes
import dataclasses
from typing import Optional

import numpy as np

from . import extended
from .inputs import CONTROL_POINTS, INPUTS, host_to_roughness

RECORD_BYTES = 1748
MESSAGE_OFFSET = 1744
_Extended = ctypes.c_uint8 * extended.EXTENDED_BYTES


class ControlPoint(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("X", ctypes.c_double), ("Y", ctypes.c_double)]


class TaskRecord(ctypes.Structure):
    """The record a host passes; every offset is fixed (little-endian)."""

    _pack_ = 1
    _fields_ = [
        ("Reserved0", ctypes.c_uint8 * 4),
        ("MethodCode", ctypes.c_int32),
        ("Reserved8", ctypes.c_uint8 * 4),
        ("HostInput", ctypes.c_uint8),
        ("IterateComplete", ctypes.c_uint8),
        ("Reserved14", ctypes.c_uint8 * 2),
        ("IterationCount", ctypes.c_int32),
        ("StopFlag", ctypes.c_uint8),
        ("Reserved21", ctypes.c_uint8 * 3),
        ("InnerStepLimit", ctypes.c_int32),
        ("Reserved28", ctypes.c_uint8 * 4),
        ("CurvatureConstant", _Extended),
        ("Reserved42", ctypes.c_uint8 * 6),
        ("ForcingLimit", _Extended),
        ("Reserved58", ctypes.c_uint8 * 2),
        ("HistoryDepth", ctypes.c_int32),
        ("Functional", _Extended),
        ("Reserved74", ctypes.c_uint8 * 6),
        ("ErrorNorm", _Extended),
        ("Reserved90", ctypes.c_uint8 * 18),
        ("PointCount", ctypes.c_int32),
        ("Reserved112", ctypes.c_uint8 * 16),
        ("Points", ControlPoint * 101),
        ("Message", ctypes.c_uint32),
    ]


assert ctypes.sizeof(TaskRecord) == RECORD_BYTES
assert TaskRecord.Message.offset == MESSAGE_OFFSET

# Longest message text accepted from the field; a longer length word is
# taken for a damaged one.
_MAX_MESSAGE = 1 << 16


# The X values the library writes back (it never reads them); the start
# record holds them too, as the header's TarveskFillStartRecord writes them.
POINT_X = tuple(17.0 * i for i in range(CONTROL_POINTS - 1)) + (100.92,)


def start_record(inputs):
    """A zeroed record holding the inputs and IterationCount 0, byte for byte
    the record that TarveskFillStartRecord and tarvesk run fill."""
    record = TaskRecord()
    # Each input into the record field the table names; the curve below.
    for name, entry in INPUTS.items():
        if entry["record_field"] == "host" or entry["kind"] == "curve":
            continue
        value = getattr(inputs, name)
        if entry["kind"] == "open_unit":
            ctypes.memmove(getattr(record, entry["record_field"]), extended.to_bytes(value), extended.EXTENDED_BYTES)
        else:
            setattr(record, entry["record_field"], value)
    record.IterationCount = 0
    for i in range(1, CONTROL_POINTS + 1):
        record.Points[i].X = POINT_X[i - 1]
        record.Points[i].Y = float(inputs.curve[i - 1])
    return record


def read_message(record):
    """The text the message field refers to, or None for 0; read while the library is loaded."""
    address = record.Message
    if address == 0:
        return None
    length = int.from_bytes(ctypes.string_at(address - 4, 4), "little", signed=True)
    if not 0 <= length <= _MAX_MESSAGE:
        return "(unreadable message)"
    return ctypes.string_at(address, length).decode("latin-1")


def _frozen(array):
    array.setflags(write=False)
    return array


@dataclasses.dataclass(frozen=True)
class Record:
    """What one host call left in the record.

    The record reports the iterate before the call's own iteration:
    ``iteration_count`` k holds the result of k - 1 iterations.
    ``functional`` and ``error_norm`` are the record's extended reals read
    exactly as numpy longdouble; the ``*64`` properties round them to
    float64. The control points are in host units (``points_x``,
    ``points_y``) and as roughness n at their position along the reach
    (``roughness``, ``x_km``). ``flow_solves`` and ``adjoint_sweeps`` are
    what the task had spent by the end of the call that returned this
    record, the moment its caller holds it (the call goes on to the next
    iteration after writing the record), counted as a result's ``nfev``
    and ``njev`` (without the solve that makes the observations); None
    when the task is not counted.
    """

    call: int
    iteration_count: int
    functional: np.longdouble
    error_norm: np.longdouble
    stop: bool
    iterate_complete: bool
    point_count: int
    points_x: np.ndarray
    points_y: np.ndarray
    roughness: np.ndarray
    x_km: np.ndarray
    message: Optional[str]
    flow_solves: Optional[int] = None
    adjoint_sweeps: Optional[int] = None
    raw: bytes = dataclasses.field(default=b"", repr=False)

    @property
    def iteration(self):
        """Iterations behind the reported iterate."""
        return self.iteration_count - 1

    @property
    def functional64(self):
        return float(self.functional)

    @property
    def error_norm64(self):
        return float(self.error_norm)

    @property
    def roughness64(self):
        return self.roughness.astype(np.float64)

    def same_as(self, other):
        """Equal in every field the library writes (the message by its text)."""
        return self.raw == other.raw and self.message == other.message


# Control point i lies at node 2(i - 1); nodes are 1666.66667 m apart.
CONTROL_POINT_KM = _frozen(np.array([2 * i * 1.66666667 for i in range(CONTROL_POINTS)]))


def read_record(record, call, counts=None):
    """The Record of one call; counts are (flow solves, adjoint sweeps) by the end of the call."""
    raw = ctypes.string_at(ctypes.addressof(record), MESSAGE_OFFSET)
    xs = np.array([record.Points[i].X for i in range(1, CONTROL_POINTS + 1)], dtype=np.float64)
    ys = np.array([record.Points[i].Y for i in range(1, CONTROL_POINTS + 1)], dtype=np.float64)
    flow, sweeps = counts if counts is not None else (None, None)
    return Record(
        call=call,
        iteration_count=record.IterationCount,
        functional=extended.from_bytes(bytes(record.Functional)),
        error_norm=extended.from_bytes(bytes(record.ErrorNorm)),
        stop=record.StopFlag != 0,
        iterate_complete=record.IterateComplete != 0,
        point_count=record.PointCount,
        points_x=_frozen(xs),
        points_y=_frozen(ys),
        roughness=_frozen(host_to_roughness(ys)),
        x_km=CONTROL_POINT_KM,
        message=read_message(record),
        flow_solves=flow,
        adjoint_sweeps=sweeps,
        raw=raw,
    )
