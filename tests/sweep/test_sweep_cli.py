"""The tarvesk sweep program as a user runs it: plan, run, resume, shards,
bad input and the report.

TARVESK_PROGRAM names the program under test.
"""
import json
import math
import os
import re
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

PROGRAM = os.environ.get("TARVESK_PROGRAM", str(Path(__file__).resolve().parents[2] / "build/host/tarvesk"))
SVG = "{http://www.w3.org/2000/svg}"


def tarvesk(*args, **kwargs):
    return subprocess.run([PROGRAM, *map(str, args)], capture_output=True, text=True, **kwargs)


def read_lines(path):
    return [json.loads(line) for line in Path(path).read_text().splitlines() if line.strip()]


def without_times(results):
    """Result lines by id, wall time left out; fails on a repeated id."""
    by_id = {}
    for r in results:
        assert r["id"] not in by_id, f"task {r['id']} has two result lines"
        r = dict(r)
        r.pop("wall_time")
        by_id[r["id"]] = r
    return by_id


@pytest.fixture(scope="module")
def small_plan(tmp_path_factory):
    """39 short tasks: seven methods, two random curves and a named one, two
    curvature constants (method 6 sets its own)."""
    path = tmp_path_factory.mktemp("plan") / "small.jsonl"
    done = tarvesk("sweep", "plan", "--methods", "0-6", "--curves", "random:2,varied", "--seed", "3",
                   "--curvature", "0.3,0.9", "--max-calls", "40", "--out", path)
    assert done.returncode == 0, done.stderr
    return path


@pytest.fixture(scope="module")
def one_worker(small_plan, tmp_path_factory):
    out = tmp_path_factory.mktemp("one") / "results.jsonl"
    done = tarvesk("sweep", "run", small_plan, "--out", out, "--jobs", "1", "--quiet")
    assert done.returncode == 0, done.stderr
    return without_times(read_lines(out))


def test_solve_counts_and_histories(tmp_path):
    plan = tmp_path / "plan.jsonl"
    plan.write_text("".join(json.dumps({"id": f"{m}-{n}", "method": m, "curve": "rising", "max_calls": n}) + "\n"
                            for m in (0, 1, 4, 5) for n in (1, 12)))
    done = tarvesk("sweep", "run", plan, "--out", "-", "--quiet", "--histories", "--jobs", "2")
    assert done.returncode == 0, done.stderr
    for r in map(json.loads, done.stdout.splitlines()):
        # The set-up solves the reference (no gradient) and the initial guess;
        # every trial point of a Wolfe line search is one solve and one sweep.
        # nfev leaves out the solve of the reference, as scipy would.
        assert r["nfev"] == r["njev"], r["id"]
        if r["calls"] == 1:
            assert 2 <= r["nfev"] <= 1 + 11
        history = r["history"]
        assert [h["call"] for h in history] == list(range(1, r["calls"] + 1))
        assert history[-1]["error_norm"] == r["error_norm"] and history[-1]["curve"] == r["final_curve"]
        assert history[0]["iteration_count"] == 1
    plain = tarvesk("sweep", "run", plan, "--out", "-", "--quiet", "--no-solve-counts")
    for r in map(json.loads, plain.stdout.splitlines()):
        assert r["nfev"] is None and r["njev"] is None and "history" not in r


def plan_ids(plan):
    return [json.loads(line)["id"] for line in Path(plan).read_text().splitlines()]


def test_plan_is_the_cross_product_and_the_same_every_time(small_plan, tmp_path):
    tasks = read_lines(small_plan)
    assert len(tasks) == 3 * (6 * 2 + 1)
    assert {t["curve_name"] for t in tasks} == {"random-3-1", "random-3-2", "varied"}
    assert {(t["method"], t["curvature"]) for t in tasks if t["method"] != 6} == {
        (m, c) for m in range(6) for c in (0.3, 0.9)}
    again = tmp_path / "again.jsonl"
    tarvesk("sweep", "plan", "--methods", "0-6", "--curves", "random:2,varied", "--seed", "3",
            "--curvature", "0.3,0.9", "--max-calls", "40", "--out", again)
    assert again.read_bytes() == Path(small_plan).read_bytes()


def test_random_curves_of_a_seed_do_not_depend_on_their_count():
    def curves(item, seed):
        done = tarvesk("sweep", "plan", "--methods", "1", "--curves", item, "--seed", seed)
        assert done.returncode == 0, done.stderr
        return [json.loads(line)["curve"] for line in done.stdout.splitlines()]

    five, twelve = curves("random:5", 11), curves("random:12", 11)
    assert twelve[:5] == five
    assert len({tuple(c) for c in twelve}) == 12
    assert curves("random:5", 12) != five


def test_random_curves_are_independent_draws():
    """Over a few thousand curves of one seed: no two curves share a run of
    three consecutive values anywhere, and the values of curve i and curve
    i + 1 are uncorrelated (a stream that overlapped its neighbour's would
    give curve i + 1 as curve i shifted by one point)."""
    done = tarvesk("sweep", "plan", "--methods", "1", "--curves", "random:3000", "--seed", "7")
    assert done.returncode == 0, done.stderr
    curves = [json.loads(line)["curve"] for line in done.stdout.splitlines()]
    assert len(curves) == 3000
    runs = {}
    for k, curve in enumerate(curves):
        for i in range(len(curve) - 2):
            run = tuple(curve[i:i + 3])
            assert runs.setdefault(run, k) == k, f"curves {runs[run] + 1} and {k + 1} share the values {run}"
    a = [v for c in curves[:-1] for v in c]
    b = [v for c in curves[1:] for v in c]
    shifted = [v for c in curves[:-1] for v in c[1:]]
    after = [v for c in curves[1:] for v in c[:-1]]

    def correlation(x, y):
        mx, my = sum(x) / len(x), sum(y) / len(y)
        sxy = sum((p - mx) * (q - my) for p, q in zip(x, y))
        sxx = sum((p - mx) ** 2 for p in x)
        syy = sum((q - my) ** 2 for q in y)
        return sxy / math.sqrt(sxx * syy)

    # 21,000 pairs: an independent sample keeps |r| below 0.03 with room.
    assert abs(correlation(a, b)) < 0.03
    assert abs(correlation(shifted, after)) < 0.03


def steady_froude_numbers(curve):
    """Froude numbers of the steady profile of a host curve, integrated here
    in double precision on a grid ten times finer than the model's: the
    roughness from the spline's node values, linear in between."""
    y = [0.00011236 * v + 0.015 for v in curve]
    p = [y[0]] + y + [y[-1]]
    nodes = []
    for s in range(1, 7):
        nodes.append(p[s])
        nodes.append((-p[s - 1] + 9 * p[s] + 9 * p[s + 1] - p[s + 2]) / 16)
    nodes.append(p[7])
    g, b, q, s0, dx = 9.8156, 30.0, 107.0, 0.00015, 1666.66667

    def slope(n, h):
        r = b * h / (2 * h + b)
        friction = n * n * q * q / ((b * h) ** 2 * r ** (4 / 3))
        return (s0 - friction) / (1 - q * q / (g * b * b * h ** 3))

    h, froude = 4.5, []
    for j in range(12):
        for i in range(10):
            t0, t1 = i / 10, (i + 1) / 10
            n0 = nodes[j] + t0 * (nodes[j + 1] - nodes[j])
            n1 = nodes[j] + t1 * (nodes[j + 1] - nodes[j])
            nm, step = (n0 + n1) / 2, dx / 10
            k1 = slope(n0, h)
            k2 = slope(nm, h + step * k1 / 2)
            k3 = slope(nm, h + step * k2 / 2)
            k4 = slope(n1, h + step * k3)
            h += step * (k1 + 2 * k2 + 2 * k3 + k4) / 6
            assert h > 0
            froude.append(q / (b * h) / math.sqrt(g * h))
    return min(nodes), froude


def test_random_curves_keep_the_flow_subcritical_and_run():
    done = tarvesk("sweep", "plan", "--methods", "1", "--curves", "random:60", "--seed", "5", "--max-calls", "2")
    tasks = [json.loads(line) for line in done.stdout.splitlines()]
    for t in tasks:
        lowest, froude = steady_froude_numbers(t["curve"])
        assert lowest > 0 and max(froude) < 0.9, t["curve_name"]
    # The library's own solves of the reference and the guess succeed.
    run = tarvesk("sweep", "run", "-", "--out", "-", "--quiet", "--no-solve-counts",
                  input=done.stdout)
    assert run.returncode == 0, run.stderr
    assert all(r["message"] == "" for r in map(json.loads, run.stdout.splitlines()))


def test_three_workers_give_the_lines_of_one(small_plan, one_worker, tmp_path):
    out = tmp_path / "results.jsonl"
    done = tarvesk("sweep", "run", small_plan, "--out", out, "--jobs", "3")
    assert done.returncode == 0, done.stderr
    three = without_times(read_lines(out))
    assert set(three) == set(plan_ids(small_plan))
    assert three == one_worker
    assert "sweep: 39/39 tasks" in done.stderr
    # Results name the outcome, the cost and the place reached.
    r = three["1"]
    assert r["task"]["method"] == 0 and r["status"] in ("converged", "stopped", "call_limit")
    assert r["calls"] >= 1 and r["nfev"] > r["calls"] and len(r["final_curve"]) == 7
    assert len(r["final_roughness"]) == 13 and all(0 <= n <= 0.1 for n in r["final_roughness"])
    assert r["success"] == (r["status"] == "converged") and isinstance(r["warnings"], list)


def test_shards_together_are_the_whole_plan(small_plan, one_worker, tmp_path):
    lines = []
    for i in (1, 2, 3):
        out = tmp_path / f"shard{i}.jsonl"
        done = tarvesk("sweep", "run", small_plan, "--out", out, "--jobs", "2", "--shard", f"{i}/3", "--quiet")
        assert done.returncode == 0, done.stderr
        lines += read_lines(out)
    assert without_times(lines) == one_worker


@pytest.mark.parametrize("count", [4, 6, 12])
def test_shards_each_hold_the_same_mix_of_methods(tmp_path, count):
    """A plan in curve-then-method order, 6 methods x 50 curves: dealt by
    stride, 12 shards would each hold one method. Each shard holds every
    method, as many tasks of each as any other shard give or take one, and
    the shards together hold every task once."""
    plan = tmp_path / "plan.jsonl"
    done = tarvesk("sweep", "plan", "--methods", "0-5", "--curves", "random:50", "--seed", "7", "--max-calls", "1",
                   "--out", plan)
    assert done.returncode == 0, done.stderr
    seen = []
    for i in range(1, count + 1):
        run = tarvesk("sweep", "run", plan, "--out", "-", "--shard", f"{i}/{count}", "--quiet", "--jobs", "2",
                      "--no-solve-counts")
        assert run.returncode == 0, run.stderr
        shard = [json.loads(line) for line in run.stdout.splitlines()]
        seen += [r["id"] for r in shard]
        per_method = [sum(r["task"]["method"] == m for r in shard) for m in range(6)]
        assert max(per_method) - min(per_method) <= 1 and min(per_method) >= 50 // count, per_method
        assert abs(len(shard) - 300 / count) < 1
    assert sorted(seen, key=int) == [str(i) for i in range(1, 301)]


def wait_for_lines(path, count, process, limit=60):
    start = time.time()
    while time.time() - start < limit:
        if path.exists() and path.read_text().count("\n") >= count:
            return
        assert process.poll() is None, "the sweep ended before it could be stopped"
        time.sleep(0.02)
    raise AssertionError(f"no {count} result lines within {limit} s")


def children(pid):
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(stat.parent.name))
    return found


def test_a_sweep_killed_and_run_again_has_every_task_once(small_plan, one_worker, tmp_path):
    out = tmp_path / "results.jsonl"
    sweep = subprocess.Popen([PROGRAM, "sweep", "run", str(small_plan), "--out", str(out), "--jobs", "3",
                              "--quiet"], stderr=subprocess.PIPE)
    wait_for_lines(out, 8, sweep)
    workers = children(sweep.pid)
    sweep.send_signal(signal.SIGKILL)
    sweep.wait()
    first = out.read_text().count("\n")
    assert first < 39
    time.sleep(0.3)
    assert not [w for w in workers if Path(f"/proc/{w}").exists() and "Z" not in
                Path(f"/proc/{w}/stat").read_text().rsplit(")", 1)[1].split()[0]], "workers outlived the sweep"
    # A half-written last line, as a writer killed mid-line would leave it.
    with open(out, "a") as f:
        f.write('{"id":"39","task":{')
    again = tarvesk("sweep", "run", small_plan, "--out", out, "--jobs", "3")
    assert again.returncode == 0, again.stderr
    assert "incomplete last line" in again.stderr
    assert f"{first} already with results" in again.stderr
    assert without_times(read_lines(out)) == one_worker
    # A third run finds nothing to do and writes nothing.
    before = out.read_bytes()
    third = tarvesk("sweep", "run", small_plan, "--out", out)
    assert third.returncode == 0 and out.read_bytes() == before


def long_plan(path, count, max_calls=5000):
    # Steepest descent on the default curve: about 330 calls, a quarter of a second.
    path.write_text("".join(json.dumps({"id": f"t{i}", "method": 0, "curve": "varied", "max_calls": max_calls}) + "\n"
                            for i in range(count)))
    return path


def test_a_worker_killed_from_outside_gives_a_failed_line(tmp_path):
    plan = long_plan(tmp_path / "plan.jsonl", 6)
    out = tmp_path / "results.jsonl"
    sweep = subprocess.Popen([PROGRAM, "sweep", "run", str(plan), "--out", str(out), "--jobs", "2", "--quiet",
                              "--no-solve-counts"], stderr=subprocess.PIPE, text=True)
    start = time.time()
    while len(children(sweep.pid)) < 2 and time.time() - start < 10:
        time.sleep(0.01)
    workers = children(sweep.pid)
    assert len(workers) == 2
    # Both are well inside their first task, which takes about 0.25 s.
    time.sleep(0.05)
    os.kill(workers[0], signal.SIGKILL)
    _, stderr = sweep.communicate(timeout=120)
    assert sweep.returncode == 1, stderr
    results = read_lines(out)
    assert sorted(r["id"] for r in results) == [f"t{i}" for i in range(6)]
    failed = [r for r in results if r["status"] == "worker_failed"]
    assert len(failed) == 1
    assert failed[0]["message"] == "the worker died: killed by signal 9 (Killed)"
    assert failed[0]["calls"] is None and failed[0]["task"]["curve_name"] == "varied"
    assert all(r["status"] == "converged" for r in results if r is not failed[0])


def test_a_task_past_the_wall_limit_is_failed_and_the_sweep_goes_on(tmp_path):
    plan = long_plan(tmp_path / "plan.jsonl", 1)
    with open(plan, "a") as f:
        f.write(json.dumps({"id": "short", "method": 1, "curve": "varied", "max_calls": 3}) + "\n")
    out = tmp_path / "results.jsonl"
    done = tarvesk("sweep", "run", plan, "--out", out, "--jobs", "1", "--task-timeout", "0.05", "--quiet",
                   "--no-solve-counts")
    assert done.returncode == 1
    by_id = {r["id"]: r for r in read_lines(out)}
    assert by_id["t0"]["status"] == "time_limit"
    assert "wall limit of 0.05 s" in by_id["t0"]["message"]
    # No time inside the library is known of a killed task: its time until
    # the kill has a name of its own.
    assert by_id["t0"]["wall_time"] is None and by_id["t0"]["elapsed_time"] >= 0.05
    assert by_id["short"]["wall_time"] >= 0 and "elapsed_time" not in by_id["short"]
    assert by_id["short"]["status"] == "call_limit" and by_id["short"]["calls"] == 3


BAD_LINES = [
    ("{not json", "not valid JSON"),
    ('{"id":"b","curve":"varied"}', "field 'method': missing"),
    ('{"id":"b","method":7,"curve":"varied"}', "field 'method': 7 is outside 0..6"),
    ('{"id":"b","method":1,"curve":"varied","curvature":1.5}', "field 'curvature': 1.5 is outside 0 < c < 1"),
    ('{"id":"b","method":1,"curve":[1,2,3]}', "field 'curve': a curve needs seven values, got 3"),
    ('{"id":"b","method":1,"curve":"bumpy"}',
     "field 'curve': 'bumpy' is neither a curve name (varied, uniform, rising, too-rough) nor seven values"),
    ('{"id":"b","method":2,"curve":"varied","history":0}', "field 'history': 0 is outside 1..65536"),
    ('{"id":"b","method":1,"curve":"varied","curvatur":0.5}', "field 'curvatur': unknown field"),
    ('{"id":"b","method":1,"curve":"varied","method":2}', "field 'method': appears twice in the line"),
    ('{"id":"a","method":1,"curve":"rising"}', "field 'id': 'a' repeats line 1"),
    ('[1,2]', "not a JSON object"),
    ('{"id":"b","method":1,"curve":[1e999,150,170,120,60,90,140]}', "a number is too large to be read"),
    ('{"id":"b","method":1,"curve":"varied","max_calls":' + "9" * 5000 + '}', "a number is too large to be read"),
    # Nesting that would overflow the stack of the JSON library's copy.
    ('{"id":"b","method":' + "[" * 100000 + "]" * 100000 + ',"curve":"varied"}', "the JSON nests deeper than 64 levels"),
    ('{"id":"b","method":1,"curve":"varied","x":' + '{"a":' * 1000000 + "1" + "}" * 1000000 + "}",
     "the JSON nests deeper than 64 levels"),
    ('{"id":"b","method":1,"curve":' + "[" * 65 + "]" * 65 + "}", "the JSON nests deeper than 64 levels"),
]


@pytest.mark.parametrize("bad,reason", BAD_LINES, ids=[f"{len(bad)}-{reason}" for bad, reason in BAD_LINES])
def test_a_bad_line_is_named_and_skipped_or_refused(tmp_path, bad, reason):
    plan = tmp_path / "plan.jsonl"
    plan.write_text('{"id":"a","method":1,"curve":"varied","max_calls":3}\n\n' + bad +
                    '\n{"id":"c","method":5,"curve":"uniform","max_calls":3}\n')
    out = tmp_path / "results.jsonl"
    skip = tarvesk("sweep", "run", plan, "--out", out, "--jobs", "2")
    assert skip.returncode == 1
    named = [line for line in skip.stderr.splitlines() if "plan.jsonl line 3: " in line]
    assert len(named) == 1 and reason in named[0] and named[0].endswith("; skipped")
    assert sorted(r["id"] for r in read_lines(out)) == ["a", "c"]

    refused = tmp_path / "refused.jsonl"
    stop = tarvesk("sweep", "run", plan, "--out", refused, "--on-bad-line", "stop")
    assert stop.returncode == 2
    assert f"line 3: {reason}" in stop.stderr and "nothing was run" in stop.stderr
    assert not refused.exists()


@pytest.mark.parametrize("out,reason", [
    ("missing-dir/results.jsonl", "cannot write"),
    (".", "Is a directory"),
])
def test_an_unwritable_output_is_refused_before_any_task(tmp_path, out, reason):
    # On one worker the 40 tasks take about 10 s: a sweep that ran them
    # before looking at its output would take that long to refuse it.
    plan = long_plan(tmp_path / "plan.jsonl", 40)
    start = time.time()
    done = tarvesk("sweep", "run", plan, "--out", tmp_path / out, "--jobs", "1", "--no-solve-counts")
    assert done.returncode == 2
    assert reason in done.stderr and done.stderr.count("\n") == 1
    assert time.time() - start < 5, "tasks ran before the output was refused"


def test_a_results_file_of_another_plan_is_refused(small_plan, tmp_path):
    out = tmp_path / "results.jsonl"
    plan = tmp_path / "plan.jsonl"
    plan.write_text('{"id":"1","method":1,"curve":"varied","max_calls":3}\n')
    assert tarvesk("sweep", "run", plan, "--out", out, "--quiet").returncode == 0
    done = tarvesk("sweep", "run", small_plan, "--out", out, "--quiet")
    assert done.returncode == 2 and "holds task 1 with other inputs" in done.stderr


@pytest.mark.parametrize("args,reason", [
    (["--shard", "4/3"], "--shard: '4/3' is not I/N"),
    (["--shard", "1-3"], "--shard: '1-3' is not I/N"),
    (["--on-bad-line", "ignore"], "--on-bad-line: 'ignore' is neither skip nor stop"),
    (["--library", "/nonexistent/libTarvesk.so"], "cannot read the task library"),
])
def test_bad_run_options_are_refused(small_plan, tmp_path, args, reason):
    out = tmp_path / "results.jsonl"
    done = tarvesk("sweep", "run", small_plan, "--out", out, *args)
    assert done.returncode == 2 and reason in done.stderr
    assert not out.exists() or out.read_text() == ""


@pytest.mark.parametrize("args,reason", [
    (["--methods", "0-7"], "--method: 7 is outside 0..6 in '0-7'"),
    (["--curves", "random:0"], "--curve: '0' is not a count 1..1000000 in 'random:0'"),
    (["--curves", "wavy"], "--curve: 'wavy' is neither a curve name (varied, uniform, rising, too-rough) nor seven "
                           "values; a plan also takes random:N"),
    (["--curvature", "0.5,1"], "--curvature: 1 is outside 0 < c < 1"),
    (["--inner", "1"], "--inner-steps: 1 is outside 2..1001"),
])
def test_bad_plan_options_are_refused(args, reason):
    done = tarvesk("sweep", "plan", *args)
    assert done.returncode == 2 and reason in done.stderr and done.stdout == ""


def svg_series(path):
    """The polyline points and the marker places of every series of a plot."""
    root = ET.parse(path).getroot()
    assert root.tag == SVG + "svg"
    lines, markers = {}, {}
    for g in root.iter(SVG + "g"):
        name = g.get("data-series")
        if g.get("class") == "series":
            assert name not in lines, f"{path}: series {name} twice"
            lines[name] = [tuple(map(float, p.split(","))) for line in g.findall(SVG + "polyline")
                           for p in line.get("points", "").split()]
        if g.get("class") == "markers":
            # One path per marker, starting at the marker's place (a
            # larger marker is a path in a scaled group of its own).
            markers[name] = [tuple(map(float, re.findall(r"-?[0-9.]+", c.get("d"))[:2]))
                             for c in g.iter(SVG + "path")]
    return lines, markers


def test_report_tables_and_plots(small_plan, tmp_path):
    out = tmp_path / "results.jsonl"
    assert tarvesk("sweep", "run", small_plan, "--out", out, "--quiet").returncode == 0
    results = read_lines(out)
    report = tmp_path / "report"
    done = tarvesk("sweep", "report", out, "--out", report)
    assert done.returncode == 0, done.stderr

    rows = {}
    lines = (report / "methods.csv").read_text().splitlines()
    header = lines[0].split(",")
    for line in lines[1:]:
        values = dict(zip(header, line.split(",")))
        rows[int(values["method"])] = values
    for m in range(7):
        mine = [r for r in results if r["task"]["method"] == m]
        assert int(rows[m]["tasks"]) == len(mine)
        share = sum(r["status"] == "converged" for r in mine) / len(mine)
        assert float(rows[m]["converged_share"]) == pytest.approx(share, abs=1e-6)
        calls = sorted(r["calls"] for r in mine)
        assert float(rows[m]["calls_median"]) == pytest.approx((calls[len(calls) // 2] + calls[(len(calls) - 1) // 2]) / 2)

    methods = {f"method-{m}" for m in range(7)}
    box, _ = svg_series(report / "error-norm-by-method.svg")
    assert methods <= set(box)
    # Each box: rectangle, median bar and two whiskers with their caps.
    assert all(len(box[m]) == 5 + 2 + 2 + 2 + 2 + 2 for m in methods)
    _, scatter = svg_series(report / "calls-vs-error-norm.svg")
    assert methods <= set(scatter)
    assert sum(len(scatter[m]) for m in methods) == len(results)
    lines, _ = svg_series(report / "effect-of-curvature.svg")
    effect = {k: v for k, v in lines.items() if not k.endswith("-spread")}
    assert set(effect) == {f"method-{m}" for m in range(6)}, "method 6 sets its own curvature"
    assert all(len(points) == 2 for points in effect.values())
    # Each median has its interquartile bar: two ends at the median's place.
    for m, points in effect.items():
        bars = lines[f"{m}-spread"]
        assert len(bars) == 4 and [x for x, _ in bars[::2]] == [x for x, _ in points]
        assert all(low[1] >= median[1] >= high[1] for low, high, median in zip(bars[::2], bars[1::2], points))
    for measure in ("calls", "evaluations"):
        on, _ = svg_series(report / f"effect-of-curvature-on-{measure}.svg")
        assert {k for k in on if not k.endswith("-spread")} == set(effect)
    # The table behind the effect plots: one row per method and value.
    lines = (report / "parameters.csv").read_text().splitlines()
    header = lines[0].split(",")
    rows = [dict(zip(header, line.split(","))) for line in lines[1:]]
    assert {(r["parameter"], int(r["method"]), float(r["value"])) for r in rows} == {
        ("curvature", m, c) for m in range(6) for c in (0.3, 0.9)}
    for row in rows:
        mine = [r for r in results if r["task"]["method"] == int(row["method"]) and
                r["task"]["curvature"] == float(row["value"])]
        calls = sorted(r["calls"] for r in mine)
        assert int(row["tasks"]) == len(mine) == 3
        assert float(row["calls_median"]) == calls[1]
        assert float(row["converged_share"]) == pytest.approx(sum(r["status"] == "converged" for r in mine) / 3,
                                                              abs=1e-6)
    assert not (report / "effect-of-history.svg").exists()


def test_report_names_and_skips_lines_that_are_not_results(small_plan, tmp_path):
    out = tmp_path / "results.jsonl"
    assert tarvesk("sweep", "run", small_plan, "--out", out, "--quiet").returncode == 0
    good = out.read_text().splitlines()
    out.write_text("\n".join(good[:3] + ["{broken", good[1]] + good[3:]) + "\n")
    report = tmp_path / "report"
    done = tarvesk("sweep", "report", out, "--out", report)
    assert done.returncode == 0, done.stderr
    assert "line 4 is not a result line; skipped" in done.stderr
    assert "1 line(s) repeat a task id; the last line of each task is reported" in done.stderr
    tasks = sum(int(line.split(",")[2]) for line in (report / "methods.csv").read_text().splitlines()[1:])
    assert tasks == len(good)
    missing = tarvesk("sweep", "report", tmp_path / "none.jsonl", "--out", report)
    assert missing.returncode == 2 and "cannot read the results" in missing.stderr


def test_a_results_line_nested_too_deep_is_skipped_by_report_and_resume(tmp_path):
    plan = tmp_path / "plan.jsonl"
    plan.write_text('{"id":"a","method":1,"curve":"varied","max_calls":3}\n')
    out = tmp_path / "results.jsonl"
    assert tarvesk("sweep", "run", plan, "--out", out, "--quiet").returncode == 0
    with out.open("a") as results:
        results.write('{"id":"x","task":' + "[" * 100000 + "]" * 100000 + "}\n")
    report = tarvesk("sweep", "report", out, "--out", tmp_path / "report")
    assert report.returncode == 0, report.stderr
    assert "line 2 is not a result line; skipped" in report.stderr
    resume = tarvesk("sweep", "run", plan, "--out", out, "--quiet")
    assert resume.returncode == 0, resume.stderr
    assert "line 2 is not a result line; ignored" in resume.stderr
    assert [r["id"] for r in read_lines_within(out)] == ["a"]


def test_brackets_inside_strings_do_not_count_as_nesting(tmp_path):
    task_id = "[" * 100 + '\\"{' * 100
    plan = tmp_path / "plan.jsonl"
    plan.write_text(json.dumps({"id": task_id, "method": 1, "curve": "varied", "max_calls": 3}) + "\n")
    out = tmp_path / "results.jsonl"
    done = tarvesk("sweep", "run", plan, "--out", out, "--quiet")
    assert done.returncode == 0, done.stderr
    assert [r["id"] for r in read_lines(out)] == [task_id]


def read_lines_within(path):
    """The lines of a results file that Python's JSON reader can build."""
    lines = []
    for line in Path(path).read_text().splitlines():
        try:
            lines.append(json.loads(line))
        except RecursionError:
            continue
    return lines


def synthetic_line(i, method, history, status="converged"):
    """A result line as sweep run writes it, with made-up numbers."""
    norm = 0.05 + (i * 7919 % 1000) / 4000
    return {"id": str(i), "task": {"id": str(i), "method": method, "curve": "varied", "curvature": 0.9,
                                   "forcing": 0.5, "history": history, "inner": 10, "max_calls": 5000},
            "status": status, "success": status == "converged", "message": None, "nit": 10 + i % 50,
            "calls": 11 + i % 50, "nfev": 30 + i % 97, "njev": 29 + i % 97, "fun": 1.0, "error_norm": norm,
            "initial_error_norm": 1.07 if i % 10 else 0.01, "warnings": [] if i % 10 else [
                "ended farther from the reference than it started"],
            "final_curve": [100.0] * 7, "final_roughness": [0.026] * 13, "wall_time": 0.1, "version": "1.1.0"}


def test_report_of_100000_tasks_stays_small_and_says_it_samples(tmp_path):
    out = tmp_path / "results.jsonl"
    with open(out, "w") as f:
        for i in range(100_000):
            method = (1, 2, 5)[i % 3]
            history = (3, 5, 10, 20)[i // 3 % 4] if method != 5 else 5
            f.write(json.dumps(synthetic_line(i, method, history)) + "\n")
    report = tmp_path / "report"
    done = tarvesk("sweep", "report", out, "--out", report)
    assert done.returncode == 0, done.stderr
    for svg in report.glob("*.svg"):
        assert svg.stat().st_size < 1_000_000, svg.name
    _, scatter = svg_series(report / "calls-vs-error-norm.svg")
    drawn = sum(len(points) for points in scatter.values())
    assert 1000 <= drawn <= 4000
    text = (report / "calls-vs-error-norm.svg").read_text()
    assert f"{drawn} of the 100000 tasks" in text and "sampled evenly" in text
    # Only the three methods that ran have a slot, labelled by their codes.
    root = ET.parse(report / "error-norm-by-method.svg").getroot()
    labels = [t.text for g in root.iter(SVG + "g") if g.get("class") == "x-axis" for t in g.findall(SVG + "text")
              if t.get("class") != "axis-label"]
    assert labels == ["1", "2", "5"]
    # The log axis of the history is labelled at every swept value.
    root = ET.parse(report / "effect-of-history.svg").getroot()
    labels = [t.text for g in root.iter(SVG + "g") if g.get("class") == "x-axis" for t in g.findall(SVG + "text")
              if t.get("class") != "axis-label"]
    assert labels == ["3", "5", "10", "20"]
    assert "66667 of 100000 tasks of the 2 methods that swept it" in (report / "effect-of-history.svg").read_text()
    # Converged closer and farther, and the warnings, per method.
    rows = {int(r["method"]): r for r in csv_rows(report / "methods.csv")}
    for m in (1, 2, 5):
        mine = [i for i in range(100_000) if (1, 2, 5)[i % 3] == m]
        farther = sum(1 for i in mine if i % 10 == 0)
        assert int(rows[m]["converged_farther"]) == farther
        assert int(rows[m]["converged_closer"]) == len(mine) - farther
        assert int(rows[m]["warned_ended_farther"]) == farther


def test_report_marks_the_tasks_that_did_not_converge_and_where_the_tasks_started(tmp_path):
    # 40 tasks of method 2 over two history depths: every fifth stopped with
    # a message, every fifth reached the call limit, the rest converged.
    statuses = ["converged", "converged", "stopped", "call_limit", "converged"]
    out = tmp_path / "results.jsonl"
    with open(out, "w") as f:
        for i in range(40):
            f.write(json.dumps(synthetic_line(i, 2, (3, 10)[i % 2], statuses[i % 5])) + "\n")
    report = tmp_path / "report"
    done = tarvesk("sweep", "report", out, "--out", report)
    assert done.returncode == 0, done.stderr
    for name in ("error-norm-by-method.svg", "calls-vs-error-norm.svg"):
        _, markers = svg_series(report / name)
        assert len(markers["stopped"]) == 8 and len(markers["call-limit"]) == 8, name
        assert "error norm (s m^(1/6), log scale)" in (report / name).read_text(), name
    # The median initial error norm of the method, as a line across its box.
    lines, _ = svg_series(report / "error-norm-by-method.svg")
    starts = {y for _, y in lines["initial-error-norm"]}
    assert len(lines["initial-error-norm"]) == 2 and len(starts) == 1
    # The effect plot of one method keeps its first and last values off the
    # frame, and every title stays on the canvas.
    root = ET.parse(report / "effect-of-history.svg").getroot()
    frame = next(r for r in root.iter(SVG + "rect") if r.get("class") == "frame")
    left, right = float(frame.get("x")), float(frame.get("x")) + float(frame.get("width"))
    lines, _ = svg_series(report / "effect-of-history.svg")
    xs = [x for x, _ in lines["method-2"]]
    assert len(xs) == 2 and all(left + 10 < x < right - 10 for x in xs), (left, xs, right)
    for svg in report.glob("*.svg"):
        root = ET.parse(svg).getroot()
        title = next(t for t in root.iter(SVG + "text") if t.get("font-weight") == "bold")
        width = 0.6 * float(title.get("font-size")) * len(title.text)
        assert width / 2 <= float(title.get("x")) <= float(root.get("width")) - width / 2, svg.name


def csv_rows(path):
    lines = Path(path).read_text().splitlines()
    header = lines[0].split(",")
    return [dict(zip(header, line.split(","))) for line in lines[1:]]


def test_report_reads_results_of_version_1_0(tmp_path):
    """Lines of 1.0.0 (outcome, flow_solves, adjoint_solves, wall_seconds,
    status word failed) still report, in this version's words."""
    old = [
        {"id": "1", "task": {"id": "1", "method": 0, "curve": "rising", "history": 5}, "outcome": "converged",
         "message": None, "calls": 122, "iteration_count": 122, "flow_solves": 256, "adjoint_solves": 255,
         "error_norm": 2.27, "functional": 2.9, "final_curve": [-739.6, 472.6, -36.2, 131.6, 118.0, 163.8, 159.6],
         "final_roughness": [0.0] * 7, "wall_seconds": 0.1, "version": "1.0.0"},
        {"id": "2", "task": {"id": "2", "method": 0, "curve": "too-rough", "history": 5}, "outcome": "stopped",
         "message": "Error! The depth of water is negative at x=1.667 km.", "calls": 1, "iteration_count": 1,
         "flow_solves": 1, "adjoint_solves": 0, "error_norm": 0, "functional": 0, "final_curve": [600.0] * 7,
         "final_roughness": [0.0824] * 7, "wall_seconds": 0.01, "version": "1.0.0"},
        {"id": "3", "task": {"id": "3", "method": 1, "curve": "varied", "history": 5}, "outcome": "failed",
         "message": "the task ran past the wall limit of 1 s (--task-timeout); its worker was killed",
         "calls": None, "flow_solves": None, "wall_seconds": 1.0, "version": "1.0.0"},
    ]
    out = tmp_path / "results.jsonl"
    out.write_text("".join(json.dumps(r) + "\n" for r in old))
    done = tarvesk("sweep", "report", out, "--out", tmp_path / "report")
    assert done.returncode == 0, done.stderr
    rows = {int(r["method"]): r for r in csv_rows(tmp_path / "report" / "methods.csv")}
    assert (rows[0]["converged"], rows[0]["failed_to_start"], rows[1]["failed"]) == ("1", "1", "1")
    # Without an initial error norm a converged task is neither closer nor farther.
    assert (rows[0]["converged_closer"], rows[0]["converged_farther"]) == ("0", "0")
    assert rows[0]["warned_curve_end_outside"] == "1"
    # 1.0.0 counted the solve of the observations in flow_solves. The task that failed to start has no end
    # point and is left out of the statistics: the median is the converged task's 255 + 255.
    assert float(rows[0]["evaluations_median"]) == pytest.approx(255 + 255)


def test_a_results_file_of_version_1_0_resumes(tmp_path):
    plan = tmp_path / "plan.jsonl"
    plan.write_text("".join(json.dumps({"id": f"t{i}", "method": i, "curve": "varied", "max_calls": 5}) + "\n"
                            for i in range(3)))
    now = tmp_path / "now.jsonl"
    assert tarvesk("sweep", "run", plan, "--out", now, "--quiet").returncode == 0
    old = []
    for r in read_lines(now)[:2]:
        old.append({"id": r["id"], "task": r["task"], "outcome": r["status"], "message": r["message"],
                    "calls": r["calls"], "iteration_count": r["nit"] + 1, "flow_solves": r["nfev"] + 1,
                    "adjoint_solves": r["njev"], "error_norm": r["error_norm"], "functional": r["fun"],
                    "final_curve": r["final_curve"], "wall_seconds": 0.1, "version": "1.0.0"})
    out = tmp_path / "results.jsonl"
    out.write_text("".join(json.dumps(r) + "\n" for r in old))
    done = tarvesk("sweep", "run", plan, "--out", out)
    assert done.returncode == 0, done.stderr
    assert "2 already with results, 1 to run" in done.stderr
    lines = read_lines(out)
    assert [r["id"] for r in lines] == [r["id"] for r in old] + [read_lines(now)[2]["id"]]
    report = tarvesk("sweep", "report", out, "--out", tmp_path / "report")
    assert report.returncode == 0, report.stderr
    rows = {int(r["method"]): r for r in csv_rows(tmp_path / "report" / "methods.csv")}
    assert sorted(rows) == [0, 1, 2]
    # The old lines' solves are read back in this version's sense.
    assert [float(rows[m]["evaluations_median"]) for m in (0, 1)] == [
        r["nfev"] + r["njev"] for r in read_lines(now)[:2]]


def first_processors(count):
    """The first `count` processors this process may use, or None where it
    has fewer."""
    usable = sorted(os.sched_getaffinity(0))
    return set(usable[:count]) if len(usable) >= count else None


@pytest.mark.parametrize("count", [1, 2])
def test_the_default_workers_are_the_processors_the_sweep_may_use(tmp_path, count):
    processors = first_processors(count)
    if processors is None:
        pytest.skip(f"this process may use fewer than {count} processors")
    plan = long_plan(tmp_path / "plan.jsonl", 4, max_calls=3)
    done = subprocess.run([PROGRAM, "sweep", "run", str(plan), "--out", str(tmp_path / "results.jsonl"),
                           "--no-solve-counts"], capture_output=True, text=True, timeout=120,
                          preexec_fn=lambda: os.sched_setaffinity(0, processors))
    assert done.returncode == 0, done.stderr
    assert f"4 to run on {count} workers" in done.stderr, done.stderr
