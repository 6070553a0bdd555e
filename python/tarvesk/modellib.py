"""ctypes prototypes of the model library's C API (tarvesk/Model.h)."""

import ctypes

import numpy as np

from . import libraries
from .record import TaskRecord

NODES = 13
LEVELS = 22
CONSTANTS = 4

OK = 0
BAD_ARGUMENT = 1
FLOW_FAILED = 2
NO_MEMORY = 3
INTERNAL_ERROR = 4


class ModelLibraryError(RuntimeError):
    """A fault inside the model library itself (TARVESK_MODEL_INTERNAL_ERROR), with the library's text."""

_LD = ctypes.POINTER(ctypes.c_longdouble)
_U64 = ctypes.POINTER(ctypes.c_uint64)
_DOUBLES = ctypes.POINTER(ctypes.c_double)
_SIZE = ctypes.c_size_t
_HANDLE = ctypes.c_void_p

_PROTOTYPES = {
    "TarveskModelConstants": [_LD, _SIZE],
    "TarveskModelCreate": [ctypes.POINTER(ctypes.c_double), _SIZE, ctypes.POINTER(_HANDLE), ctypes.c_char_p, _SIZE],
    "TarveskModelDestroy": [_HANDLE],
    "TarveskModelReference": [_HANDLE, _LD, _SIZE],
    "TarveskModelObservations": [_HANDLE, _LD, _SIZE, _LD, _SIZE],
    "TarveskModelFunctional": [_HANDLE, _LD, _SIZE, _LD],
    "TarveskModelGradient": [_HANDLE, _LD, _SIZE, _LD, _LD, _SIZE, _LD],
    "TarveskModelCentralGradient": [_HANDLE, _LD, _SIZE, ctypes.c_longdouble, _LD, _SIZE],
    "TarveskModelFlow": [_HANDLE, _LD, _SIZE, _LD, _SIZE, _LD, _SIZE, _LD, _SIZE],
    "TarveskModelErrorNorm": [_HANDLE, _LD, _SIZE, _LD],
    "TarveskModelCounts": [_HANDLE, _U64, _U64],
    "TarveskModelResetCounts": [_HANDLE],
    "TarveskModelMessage": [_HANDLE, ctypes.c_char_p, _SIZE],
    "TarveskModelCurveToNodes": [_DOUBLES, _SIZE, _LD, _SIZE],
    "TarveskModelNodesToCurve": [_LD, _SIZE, _DOUBLES, _DOUBLES, _SIZE],
    "TarveskCountedTaskCreate": [ctypes.POINTER(_HANDLE)],
    "TarveskCountedTaskDestroy": [_HANDLE],
    "TarveskCountedTaskCall": [_HANDLE, ctypes.POINTER(TaskRecord), _SIZE],
    "TarveskCountedTaskCounts": [_HANDLE, _U64, _U64, _U64, _U64],
}
_VOID = {"TarveskModelDestroy", "TarveskCountedTaskDestroy"}
_SIZE_RESULT = {"TarveskModelMessage"}


def load(path=None):
    """The model library, loaded once per path, with its prototypes set."""
    found = libraries.find_library(libraries.MODEL_LIBRARY, path)
    library = libraries.shared_library(found, "the model library", list(_PROTOTYPES))
    for name, argtypes in _PROTOTYPES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = None if name in _VOID else (ctypes.c_size_t if name in _SIZE_RESULT else ctypes.c_int)
    return library


def pointer(array):
    """A long double pointer to a contiguous longdouble array."""
    assert array.dtype == np.longdouble and array.flags.c_contiguous
    return array.ctypes.data_as(_LD)


def check(status, what, message=""):
    """Raise the exception of a failed status, with the library's message: ValueError for a refused argument,
    MemoryError, ModelLibraryError for a fault inside the library. OK and FLOW_FAILED return (callers raise
    their own failure of the flow)."""
    if status == BAD_ARGUMENT:
        raise ValueError(f"{what}: {message or 'the model library refused the arguments'}")
    if status == NO_MEMORY:
        raise MemoryError(f"{what}: {message or 'memory ran out inside the model'}")
    if status == INTERNAL_ERROR:
        raise ModelLibraryError(f"{what}: {message or 'internal error of the model'}")
    if status not in (OK, FLOW_FAILED):
        raise ModelLibraryError(f"{what}: unknown status {status} from the model library")
