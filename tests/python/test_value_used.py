"""The value the unit computes with, as the package applies the table's
rule for each input (tarvesk.inputs.used_value): the cases of the unit's
own test of its rule (tests/inputs/TaskParametersTest.cpp), here from the
exported table, and an unknown rule refused rather than read as "as
given"."""

import copy

import pytest

from tarvesk import extended, inputs

CASES = [
    ("curvature", 6, extended.parse("0.5"), extended.parse("0.1")),
    ("curvature", 2, extended.parse("0.5"), extended.parse("0.5")),
    ("inner_steps", 6, 0, 41),
    ("inner_steps", 6, 1, 41),
    ("inner_steps", 6, 2, 2),
    ("inner_steps", 6, 1001, 1001),
    ("inner_steps", 6, 1002, 41),
    ("history", 2, -4, 1),
    ("history", 2, 1, 1),
    ("history", 2, 65537, 65537),
    ("forcing", 3, extended.parse("0.25"), extended.parse("0.25")),
    ("max_calls", 1, 7, 7),
]


@pytest.mark.parametrize("name, method, given, used", CASES)
def test_the_value_used_follows_the_tables_rule(name, method, given, used):
    assert inputs.used_value(name, method, given) == used


def test_a_rule_the_package_does_not_know_is_refused(monkeypatch):
    entry = copy.deepcopy(inputs.INPUTS["history"])
    entry["used"] = {"rule": "rounded_up"}
    monkeypatch.setitem(inputs.INPUTS, "history", entry)
    with pytest.raises(ValueError, match="rule this package does not know"):
        inputs.used_value("history", 2, 5)
