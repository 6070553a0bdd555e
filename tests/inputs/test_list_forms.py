"""The forms of a method list and of a curve, put through every surface
that takes them: each form is accepted by all of them or refused by all of
them with the same words (what was given, what is accepted and, for a name
that is a slip, the nearest valid one)."""

import json
import os
import re
import subprocess
import sys

import pytest

TARVESK = os.environ["TARVESK_PROGRAM"]
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "serve"))
from serve_fixture import Server  # noqa: E402

from tarvesk import Task  # noqa: E402
from tarvesk.inputs import TaskInputs  # noqa: E402

ALL = list(range(7))
# (text, the methods in order, or the words of the refusal)
METHOD_LISTS = [
    ("0-6", ALL),
    ("all", ALL),
    ("1,2,5", [1, 2, 5]),
    (" 1", [1]),
    ("5 , 2", [5, 2]),
    ("2-4,6", [2, 3, 4, 6]),
    ("0,0", "method 0 is given twice in '0,0'"),
    ("0-3,2", "method 2 is given twice in '0-3,2'"),
    ("7", "7 is outside 0..6"),
    ("0-7", "7 is outside 0..6 in '0-7'"),
    ("3-1", "the range '3-1' runs backwards"),
    ("1,,2", "an empty item in '1,,2'"),
    ("1.0", "'1.0' is not a method code"),
    ("", "no method is given"),
]


def tarvesk(*arguments):
    return subprocess.run([TARVESK, *map(str, arguments)], capture_output=True, text=True, timeout=120)


def compare_methods(text, tmp_path):
    done = tarvesk("compare", "--method", text, "--max-calls", "1", "--json", "--out", tmp_path)
    if done.returncode == 2:
        return done.stderr
    return [r["method"]["code"] for r in json.loads(done.stdout)["results"]]


def plan_methods(text, option):
    done = tarvesk("sweep", "plan", option, text)
    if done.returncode == 2:
        return done.stderr
    return [json.loads(line)["method"] for line in done.stdout.splitlines()]


@pytest.mark.parametrize("text, expected", METHOD_LISTS)
def test_method_lists_alike_in_compare_and_plans(text, expected, tmp_path):
    seen = {"compare": compare_methods(text, tmp_path), "sweep plan --method": plan_methods(text, "--method"),
            "sweep plan --methods": plan_methods(text, "--methods")}
    for surface, got in seen.items():
        if isinstance(expected, list):
            assert got == expected, surface
        else:
            assert isinstance(got, str) and f"--method: {expected}" in got, (surface, got)
            assert "a method list takes method codes 0..6" in got, (surface, got)


# (text, accepted, words of the refusal)
CURVES = [
    ("varied", True, ""),
    (" rising", True, ""),
    ("100,100,100,100,100,100,100", True, ""),
    ("Varied", False, "'Varied' is neither a curve name (varied, uniform, rising, too-rough) nor seven values; "
                      "did you mean varied?"),
    ("wavy", False, "'wavy' is neither a curve name (varied, uniform, rising, too-rough) nor seven values"),
]


@pytest.fixture(scope="module")
def server():
    with Server(TARVESK, "--max-runs", "2") as s:
        yield s


@pytest.mark.parametrize("text, accepted, words", CURVES)
def test_curve_forms_alike_on_every_surface(text, accepted, words, server, tmp_path):
    results = {
        "run": tarvesk("run", "--curve", text, "--max-calls", "1"),
        "compare": tarvesk("compare", "--method", "1", "--curve", text, "--max-calls", "1", "--out", tmp_path),
        "sweep plan": tarvesk("sweep", "plan", "--method", "1", "--curve", text),
    }
    for surface, done in results.items():
        if accepted:
            assert done.returncode != 2, (surface, done.stderr)
        else:
            assert done.returncode == 2 and f"--curve: {words}" in done.stderr, (surface, done.stderr)
    if "," in text:
        return  # a name is what the JSON surfaces take as text
    plan = tmp_path / "plan.jsonl"
    plan.write_text(json.dumps({"id": "1", "method": 1, "curve": text, "max_calls": 1}) + "\n")
    done = tarvesk("sweep", "run", plan, "--out", tmp_path / "results.jsonl", "--on-bad-line", "stop", "--quiet")
    body = {"curve": text, "method": 1, "curvature": 0.9, "forcing": 0.5, "history": 5, "inner": 10, "max_calls": 1,
            "delay_ms": 0}
    code, data, _ = server.request("POST", "/api/runs", json.dumps(body), {"Content-Type": "application/json"})
    if accepted:
        assert done.returncode == 0 and (tmp_path / "results.jsonl").read_text().count("\n") == 1, done.stderr
        assert code == 201, data
        server.wait_finished(data["id"])
        TaskInputs(curve=text)
    else:
        assert done.returncode == 2 and f"line 1: field 'curve': {words}" in done.stderr, done.stderr
        assert code == 400 and data["error"].startswith(f"curve: {words}"), data
        with pytest.raises(ValueError, match=re.escape(f"curve: {words}")):
            TaskInputs(curve=text)


# A misspelt input name on the command line, in the API's body and as a
# Python keyword: the same nearest name, or none when nothing is near.
@pytest.mark.parametrize("given, nearest", [
    ("metod", "method"),
    ("max_call", "max_calls"),
    ("inner_step", "inner_steps"),
    ("Curvature", "curvature"),
    ("zzzzzz", None),
])
def test_a_misspelt_input_names_the_nearest_on_every_surface(given, nearest, server):
    done = tarvesk("run", "--" + given.replace("_", "-"), "1")
    code, data, _ = server.request("POST", "/api/runs", json.dumps({given: 1}), {"Content-Type": "application/json"})
    with pytest.raises(TypeError) as raised:
        Task(**{given: 1})
    refusals = {"run": done.stderr, "api": data["error"], "python": str(raised.value)}
    assert done.returncode == 2 and code == 400, refusals
    for surface, text in refusals.items():
        if nearest is None:
            assert "did you mean" not in text, (surface, text)
        else:
            name = "--" + nearest.replace("_", "-") if surface == "run" else nearest
            assert f"; did you mean {name}?" in text, (surface, text)


@pytest.mark.parametrize("arguments, words", [
    (["compare", "--metods", "2"], "compare: unknown option '--metods'; did you mean --methods? "
                                   "(see tarvesk compare --help)"),
    (["sweep", "plan", "--curvs", "varied"], "sweep plan: unknown option '--curvs'; did you mean --curve? "
                                             "(see tarvesk sweep plan --help)"),
    (["comapre"], "unknown command 'comapre': use run, compare, gradcheck"),
    (["sweep", "plna"], "sweep: unknown command 'plna': use plan, run or report; did you mean plan? "
                        "(see tarvesk sweep --help)"),
    (["run", "--method", "1", "2"], "run: unexpected argument '2' (see tarvesk run --help)"),
])
def test_unknown_options_and_commands_name_the_nearest(arguments, words):
    done = tarvesk(*arguments)
    assert done.returncode == 2 and words in done.stderr, done.stderr
