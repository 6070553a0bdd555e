"""The inputs of a task: names, defaults, ranges, messages and the rule for
the value the unit uses, from the host's table of task inputs
(``task_inputs.json``), the same table that ``tarvesk run``, the browser
host and the sweeps check against.

The table is a build output, written by ``tarvesk inputs --json`` when the
project builds (<build>/python/tarvesk/task_inputs.json) and copied into an
installed package. It is looked for in this order: the file that
TARVESK_INPUTS_TABLE names; beside the package (an installed package); in
the build tree of the task library that TARVESK_LIBRARY names; in the
build tree of the source checkout (<checkout>/build).
"""

import json
import math
import numbers
import os
import pathlib

import numpy as np

from . import extended

TABLE_FILE = "task_inputs.json"
_PACKAGE_DIR = pathlib.Path(__file__).resolve().parent


def table_path():
    """Where the table of task inputs is read from; OSError naming the places looked at when it is missing."""
    named = os.environ.get("TARVESK_INPUTS_TABLE")
    if named:
        if not pathlib.Path(named).is_file():
            raise OSError(f"cannot read the table of task inputs: TARVESK_INPUTS_TABLE={named} is not a file")
        return pathlib.Path(named)
    candidates = [_PACKAGE_DIR / TABLE_FILE]
    library = os.environ.get("TARVESK_LIBRARY")
    if library:
        candidates.append(pathlib.Path(library).resolve().parent / "python" / "tarvesk" / TABLE_FILE)
    candidates.append(_PACKAGE_DIR.parent.parent / "build" / "python" / "tarvesk" / TABLE_FILE)
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    looked = ", ".join(str(c) for c in candidates)
    raise OSError(f"cannot find the table of task inputs ({TABLE_FILE}): looked at {looked}; build the project "
                  "(cmake -S . -B build && cmake --build build), which writes it, or set TARVESK_INPUTS_TABLE")


_TABLE = json.loads(table_path().read_text(encoding="utf-8"))

# Each input by its one name, the keyword argument in Python; ALIASES maps
# an older name still accepted to it.
INPUTS = {entry["key"]: entry for entry in _TABLE["inputs"]}
ALIASES = {entry["alias"]: entry["key"] for entry in _TABLE["inputs"] if entry["alias"]}
DEFAULTS = {name: entry["default"] for name, entry in INPUTS.items()}
# Inside a result's settings: the host's values where the unit used others.
REQUESTED_KEY = _TABLE["requested_key"]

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


def _edits(a, b):
    """Edits between two names: insertions, deletions, substitutions and swaps of neighbouring letters."""
    d = [[i + j if i == 0 or j == 0 else 0 for j in range(len(b) + 1)] for i in range(len(a) + 1)]
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[len(a)][len(b)]


def nearest_choice(given, choices):
    """The choice nearest to given (case aside) when it is near enough to be a slip of the keyboard, as the
    command line judges it: at most three edits and at most a third of the longer name; None otherwise."""
    best, distance = None, 0
    for choice in choices:
        d = _edits(given.lower(), choice.lower())
        if best is None or d < distance:
            best, distance = choice, d
    if best is None or best == given or distance > 3 or distance * 3 > max(len(given), len(best)):
        return None
    return best


def did_you_mean(given, choices):
    """"; did you mean X?" or ""."""
    nearest = nearest_choice(given, choices)
    return f"; did you mean {nearest}?" if nearest else ""


def curve_values(curve):
    """Seven host values (float64) of a curve name or a sequence of seven reals."""
    if isinstance(curve, str):
        if curve.strip(" \t") in NAMED_CURVES:
            return np.array(NAMED_CURVES[curve.strip(" \t")], dtype=np.float64)
        names = ", ".join(NAMED_CURVES)
        nearest = did_you_mean(curve.strip(" \t"), NAMED_CURVES)
        raise ValueError(f"curve: '{curve}' is neither a curve name ({names}) nor seven values{nearest}")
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


# The inputs a task's record carries, in the table's order (the positional
# order of TaskInputs), and those a result lists among its settings.
RECORD_INPUTS = tuple(name for name, entry in INPUTS.items() if entry["record_field"] != "host")
SETTINGS = tuple(name for name, entry in INPUTS.items() if entry["setting"])


def canonical_names(values):
    """Keyword arguments by each input's one name: an older name (ALIASES) stands for it, and both at once are
    refused."""
    named = {}
    for name, value in values.items():
        key = ALIASES.get(name, name)
        if key in named:
            raise TypeError(INPUTS[key]["both_names"])
        named[key] = value
    return named


def checked(name, value):
    """A value of an input as the table checks it: a whole number, a real in (0, 1) or a curve."""
    kind = INPUTS[name]["kind"]
    if kind == "whole":
        return whole(name, value)
    if kind == "open_unit":
        return open_unit(name, value)
    if kind == "curve":
        return reference_curve(value)
    raise ValueError(f"{name}: the table of inputs has a kind this package does not know ({kind}); "
                     "the package is older than the table")


def _rule_value(entry):
    value = entry["used"]["value"]
    return extended.parse(value) if entry["kind"] == "open_unit" else int(value)


def used_value(name, method, value):
    """The value the unit computes with for the value given, by the table's rule for the input ("used"): the
    same rule the unit applies and ``tarvesk run`` reports."""
    entry = INPUTS[name]
    rule = entry["used"]
    if rule["rule"] == "as_given":
        return value
    if rule["rule"] == "set_by_method":
        return _rule_value(entry) if method in rule["methods"] else value
    if rule["rule"] == "outside_uses":
        return value if rule["lowest"] <= value <= rule["highest"] else _rule_value(entry)
    raise ValueError(f"{name}: the table of inputs has a rule this package does not know ({rule['rule']}); "
                     "the package is older than the table")


# The inputs the host keeps outside the record (the call limit): given to
# Task or to Task.run, not to TaskInputs.
HOST_INPUTS = tuple(name for name, entry in INPUTS.items() if entry["record_field"] == "host")


def unknown_input_text(name):
    """The refusal of a keyword that is no task input, or one given where it does not go."""
    if name in HOST_INPUTS:
        return f"{name}: given to Task(...) or Task.run(...), not with the record's inputs"
    inputs = ", ".join(RECORD_INPUTS)
    hosts = ", ".join(HOST_INPUTS)
    return (f"{name}: unknown task input (the inputs are {inputs}; {hosts} goes to Task or Task.run)"
            f"{did_you_mean(name, (*INPUTS, *ALIASES))}")


class TaskInputs:
    """Checked inputs of one task, each an attribute under its one name.

    Positional arguments follow RECORD_INPUTS (method, curve, curvature, forcing, history, inner_steps); a keyword
    may be an input's name or its older alias (inner for inner_steps). Inputs left out take the table's default.
    """

    def __init__(self, *args, **values):
        if len(args) > len(RECORD_INPUTS):
            raise TypeError(f"TaskInputs takes at most {len(RECORD_INPUTS)} values by position, got {len(args)}")
        given = canonical_names(values)
        for name, value in zip(RECORD_INPUTS, args):
            if name in given:
                raise TypeError(f"TaskInputs got two values for {name}")
            given[name] = value
        unknown = sorted(set(given) - set(RECORD_INPUTS))
        if unknown:
            raise TypeError(unknown_input_text(unknown[0]))
        for name in RECORD_INPUTS:
            setattr(self, name, checked(name, given.get(name, DEFAULTS[name])))
        curve = given.get("curve", DEFAULT_CURVE)
        self.curve_name = curve.strip(" \t") if isinstance(curve, str) else None

    def describe(self):
        curve = self.curve_name or ",".join(f"{v:g}" for v in self.curve)
        return f"method {self.method} ({METHODS[self.method]}), curve {curve}"
