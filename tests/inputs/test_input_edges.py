"""Every task input's edge values, inside, on and outside its range, put
through every surface that takes it: the command line (tarvesk run), the
JSON body of tarvesk serve's API, sweep plans (tarvesk sweep plan's options
and the lines its plan reader reads) and the Python package. Each surface
must accept what the table of inputs accepts and refuse the rest with the
table's message."""

import json
import os
import subprocess
import sys

import pytest

TARVESK = os.environ["TARVESK_PROGRAM"]
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "serve"))
from serve_fixture import Server  # noqa: E402

from tarvesk.inputs import TaskInputs  # noqa: E402

TABLE = json.loads(subprocess.run([TARVESK, "inputs", "--json"], check=True, capture_output=True, text=True).stdout)
# The point of a curve that the edge values of the curve take; the others stay at 100.
CURVE_POINT = 4


def edge_cases(entry):
    """(value text, accepted) pairs at the edges of the input's range."""
    if entry["kind"] == "whole":
        lo, hi = entry["lowest"], entry["highest"]
        return [(str(lo - 1), False), (str(lo), True), (str(lo + 1), True), (str(hi), True), (str(hi + 1), False)]
    if entry["kind"] == "open_unit":
        return [("0", False), ("1e-30", True), ("0.5", True), ("0.999999", True), ("1", False), ("-0.25", False)]
    lo, hi = float(entry["lowest"]), float(entry["highest"])
    # The stated ends are accepted; a thousandth beyond the true bound of the
    # roughness range is refused.
    return [(entry["lowest"], True), (entry["highest"], True), (repr(round(lo - 0.001, 3)), False),
            (repr(round(hi + 0.005, 3)), False), ("100", True)]


CASES = [(entry["key"], text, accepted) for entry in TABLE["inputs"] for text, accepted in edge_cases(entry)]
ENTRIES = {entry["key"]: entry for entry in TABLE["inputs"]}


def curve_with(text):
    values = ["100"] * 7
    values[CURVE_POINT - 1] = text
    return values


def expected_refusal(key, name, text):
    return ENTRIES[key]["outside"].format(name=name, value=text)


def run_tarvesk(*arguments):
    return subprocess.run([TARVESK, *arguments], capture_output=True, text=True, timeout=120)


def command_line_arguments(key, text):
    entry = ENTRIES[key]
    if key == "curve":
        return [entry["option"], ",".join(curve_with(text))], f"{entry['option']} (value {CURVE_POINT})"
    return [entry["option"], text], entry["option"]


@pytest.mark.parametrize("key, text, accepted", CASES)
def test_command_line(key, text, accepted):
    arguments, name = command_line_arguments(key, text)
    calls = [] if key == "max_calls" else ["--max-calls", "1"]
    done = run_tarvesk("run", "--json", *calls, *arguments)
    if accepted:
        assert done.returncode != 2, done.stderr
    else:
        assert done.returncode == 2 and expected_refusal(key, name, text) in done.stderr, done.stderr


@pytest.mark.parametrize("key, text, accepted", [c for c in CASES if c[0] != "method"])
def test_sweep_plan_options(key, text, accepted):
    arguments, name = command_line_arguments(key, text)
    done = run_tarvesk("sweep", "plan", "--methods", "0-6", *arguments)
    if accepted:
        assert done.returncode == 0 and done.stdout, done.stderr
    else:
        assert done.returncode == 2 and expected_refusal(key, name, text) in done.stderr, done.stderr


def plan_line(key, text):
    fields = {"id": '"edge"', "method": "1", "curve": '"varied"', "max_calls": "1"}
    fields[key] = "[" + ", ".join(curve_with(text)) + "]" if key == "curve" else text
    return "{" + ", ".join(f'"{k}": {v}' for k, v in fields.items()) + "}"


@pytest.mark.parametrize("key, text, accepted", CASES)
def test_plan_lines(key, text, accepted, tmp_path):
    # A second line that is always bad: with --on-bad-line stop nothing runs,
    # and each bad line is named with its reason.
    plan = tmp_path / "plan.jsonl"
    plan.write_text(plan_line(key, text) + "\n{}\n")
    done = run_tarvesk("sweep", "run", str(plan), "--out", str(tmp_path / "results.jsonl"), "--on-bad-line", "stop")
    assert done.returncode == 2 and "line 2:" in done.stderr, done.stderr
    name = f"field '{key}' (value {CURVE_POINT})" if key == "curve" else f"field '{key}'"
    if accepted:
        assert "line 1:" not in done.stderr, done.stderr
    else:
        assert f"line 1: {expected_refusal(key, name, text)}" in done.stderr, done.stderr


@pytest.fixture(scope="module")
def server():
    with Server(TARVESK, "--max-runs", "2") as s:
        yield s


def body_with(key, text):
    # Every input of the table at its default (the API takes no defaults of its own), the call limit at 1.
    fields = {entry["key"]: entry["default"] if entry["kind"] == "open_unit" else json.dumps(entry["default"])
              for entry in TABLE["inputs"]}
    fields.update({"curve": "[100, 150, 170, 120, 60, 90, 140]", "max_calls": "1", "delay_ms": "0"})
    fields[key] = "[" + ", ".join(curve_with(text)) + "]" if key == "curve" else text
    return "{" + ", ".join(f'"{k}": {v}' for k, v in fields.items()) + "}"


@pytest.mark.parametrize("key, text, accepted", CASES)
def test_serve_api_body(key, text, accepted, server):
    code, data, _ = server.request("POST", "/api/runs", body_with(key, text), {"Content-Type": "application/json"})
    name = f"{key}[{CURVE_POINT - 1}]" if key == "curve" else key
    _, config, _ = server.request("GET", "/api/config")
    served = next(entry for entry in config["inputs"] if entry["key"] == key)
    if key == "max_calls" and accepted and int(text) > served["highest"]:
        # The server bounds the calls of a run below the table's range, and its configuration says so.
        assert code == 400 and data["error"] == served["outside"].format(name=name, value=text), data
    elif accepted:
        assert code == 201, data
        server.wait_finished(data["id"])
    else:
        assert code == 400 and data["error"] == served["outside"].format(name=name, value=text), data


def python_argument(key, text):
    entry = ENTRIES[key]
    if key == "curve":
        return entry["python"], [float(v) for v in curve_with(text)]
    return entry["python"], int(text) if entry["kind"] == "whole" else text


@pytest.mark.parametrize("key, text, accepted", [c for c in CASES if c[0] != "max_calls"])
def test_python_package(key, text, accepted):
    name, value = python_argument(key, text)
    if accepted:
        TaskInputs(**{name: value})
    else:
        with pytest.raises(ValueError) as raised:
            TaskInputs(**{name: value})
        shown = f"curve (value {CURVE_POINT})" if key == "curve" else name
        assert str(raised.value) == expected_refusal(key, shown, repr(value[CURVE_POINT - 1]) if key == "curve" else text)


@pytest.mark.parametrize("text", ["1e1", "10.0"])
def test_whole_numbers_in_json_are_decimal_digits_only(text, server, tmp_path):
    entry = ENTRIES["history"]
    code, data, _ = server.request("POST", "/api/runs", body_with("history", text), {"Content-Type": "application/json"})
    assert code == 400 and data["error"] == entry["not_a_number"].format(name="history", value=text), data
    plan = tmp_path / "plan.jsonl"
    plan.write_text(plan_line("history", text) + "\n")
    done = run_tarvesk("sweep", "run", str(plan), "--out", str(tmp_path / "results.jsonl"), "--on-bad-line", "stop")
    assert done.returncode == 2 and "line 1: field 'history': '" in done.stderr and "is not a whole number" in done.stderr


@pytest.mark.parametrize("text", ["0x20", "1e1", "10.0", "ten", ""])
def test_whole_numbers_are_decimal_digits_only(text):
    entry = ENTRIES["history"]
    done = run_tarvesk("run", entry["option"], text, "--max-calls", "1")
    assert done.returncode == 2, done.stderr
    assert entry["not_a_number"].format(name=entry["option"], value=text) in done.stderr, done.stderr
    done = run_tarvesk("sweep", "plan", entry["option"], text)
    assert done.returncode == 2 and entry["not_a_number"].format(name=entry["option"], value=text) in done.stderr
