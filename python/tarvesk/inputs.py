"""The inputs of a task: names, defaults, ranges and messages from the host's
table of task inputs (``task_inputs.json``, written by ``tarvesk inputs
--json``), the same table that ``tarvesk run``, the browser host and the
sweeps check against."""

import json
import math
import numbers
import pathlib

import numpy as np

from . import extended

_TABLE = json.loads(pathlib.Path(__file__).with_name("task_inputs.json").read_text(encoding="utf-8"))

# Each input by its keyword argument in Python.
INPUTS = {entry["python"]: entry for entry in _TABLE["inputs"]}
DEFAULTS = {name: entry["default"] for name, entry in INPUTS.items()}

CONTROL_POINTS = 7
METHODS = tuple(_TABLE["methods"])
NAMED_CURVES = {name: tuple(float(v) for v in curve["values"]) for name, curve in _TABLE["curves"].items()}
DEFAULT_CURVE = DEFAULTS["curve"]

# Host scale: a host value y stands for the roughness scale * y + offset.
ROUGHNESS_SCALE = extended.parse(_TABLE["roughness"]["scale"])
ROUGHNESS_OFFSET = extended.parse(_TABLE["roughness"]["offset"])
ROUGHNESS_LOWEST = extended.parse(_TABLE["roughness"]["lowest"])
ROUGHNESS_HIGHEST = extended.parse(_TABLE["roughness"]["highest"])


def host_to_roughness(y):
    """Roughness of host values, in extended arithmetic as the library converts them."""
    return ROUGHNESS_SCALE * np.asarray(y, dtype=np.longdouble) + ROUGHNESS_OFFSET


def curve_values(curve):
    """Seven host values (float64) of a curve name or a sequence of seven reals."""
    if isinstance(curve, str):
        if curve.strip(" \t") in NAMED_CURVES:
            return np.array(NAMED_CURVES[curve.strip(" \t")], dtype=np.float64)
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


def reference_curve(curve):
    """A curve's host values, each within the roughness range the methods keep to."""
    values = curve_values(curve)
    for i, (y, n) in enumerate(zip(values, host_to_roughness(values)), start=1):
        if not ROUGHNESS_LOWEST <= n <= ROUGHNESS_HIGHEST:
            raise ValueError(INPUTS["curve"]["outside"].format(name=f"curve (value {i})", value=f"{y!r}"))
    return values


def _outside(entry, name, value):
    return ValueError(entry["outside"].format(name=name, value=value))


def _not_a_number(entry, name, value):
    return ValueError(entry["not_a_number"].format(name=name, value=value))


def whole(name, value):
    """A whole number within the range the table gives the input."""
    entry = INPUTS[name]
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise _not_a_number(entry, name, value)
    value = int(value)
    if not entry["lowest"] <= value <= entry["highest"]:
        raise _outside(entry, name, value)
    return value


def open_unit(name, value):
    """A real strictly between 0 and 1, as an extended real."""
    entry = INPUTS[name]
    try:
        x = extended.decimal_of(value)
    except (TypeError, ValueError):
        raise _not_a_number(entry, name, value) from None
    if not np.isfinite(x):
        raise ValueError(f"{name}: '{value}' is not a finite number")
    if not 0 < x < 1:
        raise _outside(entry, name, value)
    return x


class TaskInputs:
    """Checked inputs of one task."""

    def __init__(self, method=DEFAULTS["method"], curve=DEFAULT_CURVE, curvature=DEFAULTS["curvature"],
                 forcing=DEFAULTS["forcing"], history=DEFAULTS["history"], inner_steps=DEFAULTS["inner_steps"]):
        self.method = whole("method", method)
        self.curve = reference_curve(curve)
        self.curve_name = curve.strip(" \t") if isinstance(curve, str) else None
        self.curvature = open_unit("curvature", curvature)
        self.forcing = open_unit("forcing", forcing)
        self.history = whole("history", history)
        self.inner_steps = whole("inner_steps", inner_steps)

    def describe(self):
        curve = self.curve_name or ",".join(f"{v:g}" for v in self.curve)
        return f"method {self.method} ({METHODS[self.method]}), curve {curve}"
