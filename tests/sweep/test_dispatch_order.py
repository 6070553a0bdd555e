"""The order a sweep starts its tasks in, as `sweep run --dry-run` lists it:
tasks that may stall at their call limit first, the longest such stall
first; an earlier run's times where they are known.

TARVESK_PROGRAM names the program under test.
"""
import json
import os
import subprocess
from pathlib import Path

import pytest

PROGRAM = os.environ.get("TARVESK_PROGRAM", str(Path(__file__).resolve().parents[2] / "build/host/tarvesk"))


def tarvesk(*args):
    return subprocess.run([PROGRAM, *map(str, args)], capture_output=True, text=True)


def write_plan(path, tasks):
    path.write_text("".join(json.dumps({"curve": "rising", **task}) + "\n" for task in tasks))
    return path


def start_order(plan, out, *options):
    done = tarvesk("sweep", "run", plan, "--out", out, "--dry-run", *options)
    assert done.returncode == 0, done.stderr
    return [json.loads(row)["id"] for row in done.stdout.splitlines()]


def test_truncated_newton_starts_first_and_the_methods_that_may_stall_before_the_rest(tmp_path):
    # In plan order the conjugate-gradient methods come first.
    plan = write_plan(tmp_path / "plan.jsonl", [{"id": f"m{m}", "method": m} for m in (1, 5, 4, 6, 2, 0, 3)])
    order = start_order(plan, tmp_path / "r.jsonl")
    assert order[0] == "m3"
    assert set(order[:3]) == {"m0", "m2", "m3"}
    assert set(order[3:]) == {"m1", "m4", "m5", "m6"}


@pytest.mark.parametrize("first, then, why", [
    # Far below the calls a task takes to converge, a method that spends
    # many evaluations a call goes before those that would stall later.
    ({"method": 6, "max_calls": 20}, {"method": 0, "max_calls": 20}, "call limit below convergence"),
    ({"method": 0, "max_calls": 5000}, {"method": 6, "max_calls": 5000}, "a stall of 5000 calls"),
    ({"method": 0, "max_calls": 5000}, {"method": 3, "max_calls": 500}, "the longer possible stall, not the method"),
    ({"method": 1, "curvature": 0.1}, {"method": 1, "curvature": 0.9}, "a smaller c2 asks more of the line search"),
    ({"method": 0, "curvature": 0.1}, {"method": 0, "curvature": 0.9}, "equal stalls, the longer mean first"),
    ({"method": 6, "inner_steps": 20}, {"method": 6, "inner_steps": 5}, "more inner steps"),
    ({"method": 2, "history": 10}, {"method": 2, "history": 3}, "more correction pairs"),
])
def test_which_of_two_tasks_starts_first(tmp_path, first, then, why):
    # The later one is put first in the plan, so plan order alone would fail.
    plan = write_plan(tmp_path / "plan.jsonl", [{"id": "then", **then}, {"id": "first", **first}])
    assert start_order(plan, tmp_path / "r.jsonl") == ["first", "then"], why


def test_equal_tasks_keep_the_plan_order(tmp_path):
    plan = write_plan(tmp_path / "plan.jsonl", [{"id": i, "method": 2} for i in ("c", "a", "b")])
    assert start_order(plan, tmp_path / "r.jsonl") == ["c", "a", "b"]


def test_earlier_times_order_the_tasks_they_belong_to(tmp_path):
    tasks = [{"id": "sd", "method": 0, "max_calls": 2}, {"id": "cg", "method": 1, "max_calls": 2},
             {"id": "tn", "method": 3, "max_calls": 2}]
    plan = write_plan(tmp_path / "plan.jsonl", tasks)
    earlier = tmp_path / "earlier.jsonl"
    done = tarvesk("sweep", "run", plan, "--out", earlier, "--jobs", "1", "--quiet")
    assert done.returncode == 0, done.stderr
    lines = [json.loads(row) for row in earlier.read_text().splitlines()]
    assert {r["id"] for r in lines} == {"sd", "cg", "tn"}
    # Conjugate gradients took longest in that run; the truncated-Newton
    # line holds another curvature than the plan's, so it is not this task's.
    for r in lines:
        r["wall_time"] = {"sd": 2.0, "cg": 30.0, "tn": 1.0}[r["id"]]
        if r["id"] == "tn":
            r["task"]["curvature"] = 0.5
    earlier.write_text("".join(json.dumps(r) + "\n" for r in lines))
    assert start_order(plan, tmp_path / "r.jsonl") == ["tn", "sd", "cg"]
    # tn's estimate (a stall of 2 calls) is far below 1 s, below both known times.
    assert start_order(plan, tmp_path / "r.jsonl", "--times-from", earlier) == ["cg", "sd", "tn"]
    # The same tasks under other ids (a plan made again with a task added
    # in front) keep their times; the new task has an estimate.
    again = write_plan(tmp_path / "again.jsonl", [{"id": "new", "method": 5, "max_calls": 2}]
                       + [{**task, "id": "x" + task["id"]} for task in tasks])
    assert start_order(again, tmp_path / "r2.jsonl", "--times-from", earlier) == ["xcg", "xsd", "xtn", "new"]
