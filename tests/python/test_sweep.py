"""tarvesk.sweep: the same result lines from local processes and from a
Dask cluster of two process workers.

TARVESK_PROGRAM names the tarvesk program.
"""
import json
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PROGRAM = os.environ.get("TARVESK_PROGRAM", str(ROOT / "build/host/tarvesk"))

import importlib

sweep_module = importlib.import_module("tarvesk.sweep")


def untimed(results):
    out = []
    for r in results:
        r = dict(r)
        r.pop("wall_time")
        out.append(r)
    return out


@pytest.fixture(scope="module")
def plan(tmp_path_factory):
    path = tmp_path_factory.mktemp("plan") / "plan.jsonl"
    done = subprocess.run([PROGRAM, "sweep", "plan", "--methods", "0-6", "--curves", "random:2,rising",
                           "--seed", "9", "--max-calls", "30", "--out", str(path)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return path


@pytest.fixture(scope="module")
def local(plan):
    return sweep_module.sweep(plan, program=PROGRAM, jobs=3)


def test_local_sweep_returns_the_program_lines_in_plan_order(plan, local, tmp_path):
    ids = [json.loads(line)["id"] for line in plan.read_text().splitlines()]
    assert [r["id"] for r in local] == ids
    out = tmp_path / "results.jsonl"
    done = subprocess.run([PROGRAM, "sweep", "run", str(plan), "--out", str(out), "--jobs", "1", "--quiet"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    by_id = {r["id"]: r for r in map(json.loads, out.read_text().splitlines())}
    assert untimed(local) == untimed(by_id[i] for i in ids)


def test_plan_given_as_dicts_with_whole_number_ids():
    tasks = [{"id": 2, "method": 1, "curve": "varied", "max_calls": 3},
             {"id": 1, "method": 5, "curve": "uniform", "max_calls": 3}]
    results = sweep_module.sweep(tasks, program=PROGRAM, jobs=2)
    assert [r["id"] for r in results] == ["2", "1"]
    assert [r["calls"] for r in results] == [3, 3]


def test_a_bad_plan_line_raises_before_any_task():
    with pytest.raises(sweep_module.SweepError, match="line 2: field 'method': 9 is outside 0..6"):
        sweep_module.sweep(['{"id":"a","method":1,"curve":"varied"}', '{"id":"b","method":9,"curve":"varied"}'],
                           program=PROGRAM)


DEEP_LINES = [
    '{"id":"b","method":' + "[" * 100000 + "]" * 100000 + ',"curve":"varied"}',
    '{"id":"b","method":1,"curve":"varied","x":' + '{"a":' * 1000000 + "1" + "}" * 1000000 + "}",
]


@pytest.mark.parametrize("deep", DEEP_LINES, ids=["method-100000-deep", "field-1000000-deep"])
def test_a_plan_line_nested_too_deep_raises_sweep_error_with_the_programs_reason(deep, tmp_path):
    with pytest.raises(sweep_module.SweepError) as raised:
        sweep_module.sweep(['{"id":"a","method":1,"curve":"varied","max_calls":3}', deep], program=PROGRAM)
    assert f"line 2: the JSON nests deeper than {sweep_module._MAX_JSON_DEPTH} levels" in str(raised.value)


def test_a_results_line_nested_too_deep_is_passed_over_on_resume(tmp_path):
    out = tmp_path / "results.jsonl"
    tasks = ['{"id":"a","method":1,"curve":"varied","max_calls":3}']
    first = sweep_module.sweep(tasks, program=PROGRAM, out=out)
    with out.open("a") as results:
        results.write('{"id":"x","task":' + "[" * 100000 + "]" * 100000 + "}\n")
    again = sweep_module.sweep(tasks, program=PROGRAM, out=out)
    assert [r["id"] for r in again] == ["a"] and again[0]["calls"] == first[0]["calls"]


def test_dask_local_cluster_gives_the_local_lines(plan, local):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        assert len(client.nthreads()) == 2
        with distributed.get_task_stream(client) as stream:
            results = sweep_module.sweep(plan, client=client, program=PROGRAM, chunk_size=4)
    assert untimed(results) == untimed(local)
    # The plan ran on the cluster, a chunk of four tasks per cluster task.
    assert len(stream.data) == -(-len(local) // 4)
