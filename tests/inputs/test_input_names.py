"""One name per input on every surface, and the older names still accepted.

For every input of the table that has an older name (its alias), each
surface takes either name with the same effect: the command line of run
and sweep plan (the option and its alias), plan lines, the JSON body of
serve's API and the Python package. What a surface writes back (results,
plan lines, a run's status) names the input by its one name only. A JSON
object or a Python call that gives both names at once is refused with the
table's message."""

import json
import os
import subprocess
import sys

import pytest

TARVESK = os.environ["TARVESK_PROGRAM"]
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "serve"))
from serve_fixture import Server  # noqa: E402

from tarvesk import Task  # noqa: E402
from tarvesk.inputs import TaskInputs  # noqa: E402

TABLE = json.loads(subprocess.run([TARVESK, "inputs", "--json"], check=True, capture_output=True, text=True).stdout)
ALIASED = [entry for entry in TABLE["inputs"] if entry["alias"]]


def value_inside(entry):
    """A value inside the range other than the default, so that it shows where it went."""
    assert entry["kind"] == "whole", entry
    return entry["lowest"] + 2 if entry["lowest"] + 2 != entry["default"] else entry["lowest"] + 3


def method_reading(entry):
    return entry["methods"][0] if entry["methods"] else 1


def run(*arguments):
    return subprocess.run([TARVESK, *arguments], capture_output=True, text=True, timeout=120)


def test_every_input_with_an_older_name_is_in_the_table():
    # inner was the key of the inner step limit in bodies, plans and results, --inner its option.
    assert [(e["key"], e["alias"], e["option"], e["option_alias"]) for e in ALIASED] == [
        ("inner_steps", "inner", "--inner-steps", "--inner")]


@pytest.mark.parametrize("entry", ALIASED, ids=lambda e: e["key"])
def test_run_takes_the_option_and_its_older_name_alike(entry):
    value = value_inside(entry)
    settings = []
    for option in (entry["option"], entry["option_alias"]):
        done = run("run", "--json", "--max-calls", "2", "--method", str(method_reading(entry)), option, str(value))
        assert done.returncode in (0, 3), done.stderr
        settings.append(json.loads(done.stdout.splitlines()[-1])["result"]["settings"])
    assert settings[0] == settings[1]
    assert settings[0][entry["key"]] == value and entry["alias"] not in settings[0]


@pytest.mark.parametrize("entry", ALIASED, ids=lambda e: e["key"])
def test_sweep_plan_takes_the_option_and_its_older_name_alike(entry):
    value = value_inside(entry)
    plans = []
    for option in (entry["option"], entry["option_alias"]):
        done = run("sweep", "plan", "--method", str(method_reading(entry)), option, f"{entry['default']},{value}")
        assert done.returncode == 0, done.stderr
        plans.append([json.loads(line) for line in done.stdout.splitlines()])
    assert plans[0] == plans[1]
    assert [line[entry["key"]] for line in plans[0]] == [entry["default"], value]
    assert all(entry["alias"] not in line for line in plans[0])


def plan_line(fields):
    return json.dumps({"id": "names", "method": 6, "curve": "varied", "max_calls": 2, **fields})


@pytest.mark.parametrize("entry", ALIASED, ids=lambda e: e["key"])
def test_plan_lines_take_either_name_and_results_name_the_one(entry, tmp_path):
    value = value_inside(entry)
    tasks = []
    for key in (entry["key"], entry["alias"]):
        plan = tmp_path / f"{key}.jsonl"
        plan.write_text(plan_line({key: value}) + "\n")
        results = tmp_path / f"{key}-results.jsonl"
        done = run("sweep", "run", str(plan), "--out", str(results))
        assert done.returncode in (0, 1), done.stderr
        line = json.loads(results.read_text().splitlines()[0])
        tasks.append(line["task"])
    assert tasks[0] == tasks[1] and tasks[0][entry["key"]] == value and entry["alias"] not in tasks[0]


@pytest.mark.parametrize("entry", ALIASED, ids=lambda e: e["key"])
def test_a_plan_line_with_both_names_is_a_bad_line(entry, tmp_path):
    plan = tmp_path / "plan.jsonl"
    plan.write_text(plan_line({entry["key"]: 4, entry["alias"]: 4}) + "\n")
    done = run("sweep", "run", str(plan), "--out", str(tmp_path / "results.jsonl"), "--on-bad-line", "stop")
    assert done.returncode == 2 and f"line 1: {entry['both_names']}" in done.stderr, done.stderr


@pytest.fixture(scope="module")
def server():
    with Server(TARVESK, "--max-runs", "2") as s:
        yield s


def body(fields):
    b = {e["key"]: float(e["default"]) if e["kind"] == "open_unit" else e["default"] for e in TABLE["inputs"]}
    b.update({"curve": [100, 150, 170, 120, 60, 90, 140], "method": 6, "max_calls": 2, "delay_ms": 0})
    b.update(fields)
    return b


@pytest.mark.parametrize("entry", ALIASED, ids=lambda e: e["key"])
def test_the_api_takes_either_name_and_reports_the_one(entry, server):
    value = value_inside(entry)
    for key in (entry["key"], entry["alias"]):
        fields = body({key: value})
        if key != entry["key"]:
            del fields[entry["key"]]
        code, data, _ = server.request("POST", "/api/runs", json.dumps(fields), {"Content-Type": "application/json"})
        assert code == 201, data
        status = server.wait_finished(data["id"])
        assert status[entry["key"]] == value and entry["alias"] not in status, status
        assert status["result"]["settings"][entry["key"]] == value


@pytest.mark.parametrize("entry", ALIASED, ids=lambda e: e["key"])
def test_the_api_refuses_both_names(entry, server):
    fields = body({entry["key"]: 4, entry["alias"]: 4})
    code, data, _ = server.request("POST", "/api/runs", json.dumps(fields), {"Content-Type": "application/json"})
    assert code == 400 and data["error"] == entry["both_names"], data


@pytest.mark.parametrize("entry", ALIASED, ids=lambda e: e["key"])
def test_python_takes_either_keyword(entry):
    value = value_inside(entry)
    assert getattr(TaskInputs(**{entry["alias"]: value}), entry["key"]) == value
    assert getattr(TaskInputs(**{entry["key"]: value}), entry["key"]) == value
    with pytest.raises(TypeError, match=entry["both_names"]):
        TaskInputs(**{entry["key"]: value, entry["alias"]: value})


@pytest.mark.parametrize("entry", ALIASED, ids=lambda e: e["key"])
def test_python_results_name_the_one(entry):
    value = value_inside(entry)
    host = run("run", "--json", "--max-calls", "2", "--method", str(method_reading(entry)), entry["option"], str(value))
    with Task(method=method_reading(entry), **{entry["alias"]: value}) as task:
        result = task.run(max_calls=2)
    assert result.settings == json.loads(host.stdout.splitlines()[-1])["result"]["settings"]


@pytest.mark.parametrize("entry", ALIASED, ids=lambda e: e["key"])
def test_run_says_an_input_given_twice_is_one_input(entry):
    value = str(value_inside(entry))
    words = f"{entry['option']} (or {entry['option_alias']}, which names the same input) is given more than once"
    for names in ((entry["option"], entry["option_alias"]), (entry["option_alias"], entry["option_alias"])):
        done = run("run", names[0], value, names[1], value)
        assert done.returncode == 2 and words in done.stderr, (names, done.stderr)
    done = run("run", "--history", "3", "--history", "4")
    assert done.returncode == 2 and "--history is given more than once: give it once" in done.stderr, done.stderr
