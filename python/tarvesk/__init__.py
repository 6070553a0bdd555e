"""Tarvesk from Python: the roughness-identification task library record by
record (Task), its channel model at any roughness (Model), the model as an
objective for scipy.optimize (Model.objective), the exact conversions
between host units, control points and nodes (tarvesk.conversions), and
the seven methods beside scipy.optimize (tarvesk.peers); sweep runs a plan
of many tasks in local processes or on a Dask cluster. Reach, Observations
and calibrate open the model to a reach and gauge records of your own."""

from . import conversions, outcome
from .field import Observations, Reach, ReachError, calibrate
from .inputs import METHODS, NAMED_CURVES
from .model import FlowFailure, Model, SolveCounts
from .objective import FlowFailureWarning, Objective
from .record import Record
from .sweep import sweep
from .task import Task, TaskResult
from .version import project_version

__version__ = project_version()

__all__ = ["__version__", "Task", "TaskResult", "Record", "Model", "Objective", "FlowFailure", "FlowFailureWarning",
           "SolveCounts", "METHODS", "NAMED_CURVES", "conversions", "outcome", "sweep", "Reach", "Observations",
           "ReachError", "calibrate"]
