"""Tarvesk from Python: the roughness-identification task library record by
record (Task), its channel model at any roughness (Model), and the seven
methods beside scipy.optimize (tarvesk.peers); sweep runs a plan of many
tasks in local processes or on a Dask cluster."""

from .inputs import METHODS, NAMED_CURVES
from .model import FlowFailure, Model, SolveCounts
from .record import Record
from .sweep import sweep
from .task import Task, TaskResult

__all__ = ["Task", "TaskResult", "Record", "Model", "FlowFailure", "SolveCounts", "METHODS", "NAMED_CURVES", "sweep"]
