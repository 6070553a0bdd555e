"""Results say when a run went wrong: the two reproducers (steepest descent
on `rising`, which converges farther from the reference than it started,
and steepest descent on a random curve, whose reported curve starts below
the roughness range) carry both warnings in `run --json`, `compare --json`
and the sweep's lines; none of the seven methods on `varied` carries any."""
import json
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PROGRAM = os.environ.get("TARVESK_PROGRAM", str(ROOT / "build/host/tarvesk"))
FARTHER = "ended farther from the reference than it started"
END = "an end value of the reported curve lies outside the roughness range"


def tarvesk(*args, **kwargs):
    return subprocess.run([PROGRAM, *map(str, args)], capture_output=True, text=True, **kwargs)


def run_result(method, curve):
    done = tarvesk("run", "--method", method, "--curve", curve, "--json")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])["result"]


def test_steepest_descent_on_rising_warns_in_run_and_compare(tmp_path):
    r = run_result(0, "rising")
    assert r["status"] == "converged" and r["error_norm"] > r["initial_error_norm"] > 1
    assert r["warnings"][0] == FARTHER
    assert r["warnings"][1].startswith(END + ": point 1 (0 km) has n = -0.0")
    assert r["final"]["points"][0]["n"] < 0 <= min(r["final_roughness"]) and max(r["final_roughness"]) <= 0.1
    done = tarvesk("compare", "--methods", "0,1", "--curve", "rising", "--json", "--out", tmp_path)
    assert done.returncode == 0, done.stderr
    by_method = {x["method"]["code"]: x for x in json.loads(done.stdout)["results"]}
    assert by_method[0]["warnings"] == r["warnings"]
    assert by_method[1]["warnings"] == []


def test_the_random_curve_reproducer_warns_in_its_sweep_line():
    plan = tarvesk("sweep", "plan", "--methods", "0", "--curves", "random:5", "--seed", "7")
    line = plan.stdout.splitlines()[4]  # random-7-5
    done = tarvesk("sweep", "run", "-", "--out", "-", "--quiet", input=line + "\n")
    assert done.returncode == 0, done.stderr
    r = json.loads(done.stdout)
    assert r["status"] == "converged" and r["task"]["curve_name"] == "random-7-5"
    assert r["warnings"][0] == FARTHER and r["warnings"][1].startswith(END + ": point 1 (0 km) has n = -0.07")
    assert r["final_curve"][0] < -700 and all(0 <= n <= 0.1 for n in r["final_roughness"])


@pytest.mark.parametrize("method", range(7))
def test_no_method_warns_on_varied(method):
    r = run_result(method, "varied")
    assert r["status"] == "converged" and r["warnings"] == [], r["warnings"]
    assert r["error_norm"] < r["initial_error_norm"]
