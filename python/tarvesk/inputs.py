"""The inputs of a task, with the named curves, defaults and range checks of
``tarvesk run``."""

import math
import numbers

import numpy as np

from . import extended
from .conversions import CONTROL_POINTS

METHODS = (
    "steepest descent",
    "conjugate gradients",
    "limited-memory quasi-Newton",
    "truncated Newton",
    "scaled steepest descent",
    "scaled conjugate gradients",
    "parallel-gradient search",
)

# Host values 45..187 keep the roughness within 0.02..0.036, where the flow
# stays subcritical; "too-rough" leaves that range on purpose.
NAMED_CURVES = {
    "varied": (100.0, 150.0, 170.0, 120.0, 60.0, 90.0, 140.0),
    "uniform": (100.0, 100.0, 100.0, 100.0, 100.0, 100.0, 100.0),
    "rising": (50.0, 70.0, 90.0, 110.0, 130.0, 150.0, 170.0),
    "too-rough": (600.0, 600.0, 600.0, 600.0, 600.0, 600.0, 600.0),
}
DEFAULT_CURVE = "varied"

def curve_values(curve):
    """Seven host values (float64) of a curve name or a sequence of seven reals."""
    if isinstance(curve, str):
        if curve in NAMED_CURVES:
            return np.array(NAMED_CURVES[curve], dtype=np.float64)
        names = ", ".join(NAMED_CURVES)
        raise ValueError(f"curve: '{curve}' is neither a curve name ({names}) nor seven values")
    try:
        values = np.asarray(curve)
    except Exception as error:  # ragged sequences and the like
        raise ValueError(f"curve: not a sequence of seven numbers ({error})") from None
    if values.dtype.kind not in "iuf":
        raise ValueError(f"curve: seven real numbers are needed, got values of type {values.dtype}")
    if values.shape != (CONTROL_POINTS,):
        raise ValueError(f"curve: a curve needs seven values, got shape {values.shape}")
    values = values.astype(np.float64)
    for i, v in enumerate(values, start=1):
        if not math.isfinite(v):
            raise ValueError(f"curve: value {i} is not a finite number ({v})")
    return values


def integer(name, value, low, high):
    """A whole number within [low, high]."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name}: '{value}' is not an integer")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name}: {value} is outside {low}..{high}")
    return value


def open_unit_interval(name, symbol, value):
    """A real strictly between 0 and 1, as an extended real."""
    try:
        x = extended.decimal_of(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: '{value}' is not a number") from None
    if not np.isfinite(x):
        raise ValueError(f"{name}: '{value}' is not a finite number")
    if not 0 < x < 1:
        raise ValueError(f"{name}: {value} is outside 0 < {symbol} < 1")
    return x


class TaskInputs:
    """Checked inputs of one task."""

    def __init__(self, method=1, curve=DEFAULT_CURVE, curvature=0.9, forcing=0.5, history=5, inner_steps=10):
        self.method = integer("method", method, 0, len(METHODS) - 1)
        self.curve = curve_values(curve)
        self.curve_name = curve if isinstance(curve, str) else None
        self.curvature = open_unit_interval("curvature", "c", curvature)
        self.forcing = open_unit_interval("forcing", "f", forcing)
        self.history = integer("history", history, 1, 65536)
        self.inner_steps = integer("inner_steps", inner_steps, 2, 1000)

    def describe(self):
        curve = self.curve_name or ",".join(f"{v:g}" for v in self.curve)
        return f"method {self.method} ({METHODS[self.method]}), curve {curve}"
