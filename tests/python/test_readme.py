"""The manual's table of a task result's keys (docs/results.md) says what a
result holds: each key is there with the type the table gives, and every key
of the hosts' vocabulary is in the table."""

import re

import numpy as np
import pytest

from conftest import CHECKOUT
from tarvesk import Task, outcome

ARRAY = re.compile(r"^(float64|longdouble) array \((\d+),\)$")


def result_table():
    """(keys, type text) of each row of the table of result keys in docs/results.md."""
    text = (CHECKOUT / "docs" / "results.md").read_text()
    section = text[text.index("## The keys of a result\n"):]
    end = section.find("\n## ", 1)
    section = section if end < 0 else section[:end]
    rows = re.findall(r"^\| (`[^|]+`) \| ([^|]+?) \| [^|]+ \|$", section, flags=re.M)
    assert rows, "docs/results.md has no table of result keys"
    return [(re.findall(r"`([^`]+)`", keys), kind) for keys, kind in rows]


def holds(value, kind):
    if kind == "str":
        return isinstance(value, str)
    if kind == "bool":
        return type(value) is bool
    if kind == "int":
        return type(value) is int
    if kind == "float":
        return type(value) is float
    if kind == "list of str":
        return isinstance(value, list) and all(isinstance(v, str) for v in value)
    if kind in ("dict", "tuple"):
        return type(value).__name__ == kind
    match = ARRAY.match(kind)
    if match:
        dtype = np.float64 if match.group(1) == "float64" else np.longdouble
        return isinstance(value, np.ndarray) and value.dtype == dtype and value.shape == (int(match.group(2)),)
    pytest.fail(f"docs/results.md gives a type this test cannot read: {kind!r}")


@pytest.fixture(scope="module")
def result():
    # Converges with both warnings, so the list of warnings is not empty.
    with Task(method=0, curve="rising") as task:
        return task.run()


def test_every_key_of_the_manual_has_the_type_it_says(result):
    for keys, kind in result_table():
        for key in keys:
            assert key in result, key
            assert holds(result[key], kind), f"{key}: {type(result[key]).__name__}, docs/results.md says {kind}"
    assert result.warnings


def test_the_manual_lists_every_result_key():
    listed = {key for keys, _ in result_table() for key in keys}
    assert set(outcome.RESULT_KEYS) <= listed
