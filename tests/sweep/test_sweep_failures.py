"""Sweeps that cannot fail silently: failures counted by their status words
and named in a non-zero exit, the library read once and named in every
line, dispatching stopped after a run of infrastructure failures,
--retry failed running exactly the failed tasks again; and sweeps that
share a plan through claims, each task run once.

A stand-in task library (fixtures/, built here with the C compiler) makes
the timing certain: every task converges in one call after a wait set by
its method, 1.5 s for method 1 and 30 ms for the others; the wait comes
from a second library that a test can take away while a sweep runs.
"""
import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

PROGRAM = os.environ["TARVESK_PROGRAM"]
HERE = Path(__file__).resolve().parent


def tarvesk(*args, **kwargs):
    return subprocess.run([PROGRAM, *map(str, args)], capture_output=True, text=True, timeout=300, **kwargs)


def read_lines(path):
    return [json.loads(line) for line in Path(path).read_text().splitlines() if line.strip()]


def last_by_id(lines):
    return {line["id"]: line for line in lines}


@pytest.fixture
def stand_in(tmp_path):
    """(library, its dependency) built into tmp_path."""
    cc = os.environ.get("TARVESK_CC", "cc")
    dependency = tmp_path / "dependency" / "libstandinwait.so"
    dependency.parent.mkdir()
    subprocess.run([cc, "-shared", "-fPIC", "-o", dependency, HERE / "fixtures/stand_in_wait.c"], check=True)
    library = tmp_path / "libstandin.so"
    subprocess.run([cc, "-shared", "-fPIC", "-I", os.environ["TARVESK_INCLUDE"], "-o", library,
                    HERE / "fixtures/stand_in_library.c", f"-L{dependency.parent}", "-lstandinwait",
                    f"-Wl,-rpath,{dependency.parent}"], check=True)
    return library, dependency


def plan(tmp_path, methods, curves):
    path = tmp_path / "plan.jsonl"
    done = tarvesk("sweep", "plan", "--method", methods, "--curve", f"random:{curves}", "--out", path)
    assert done.returncode == 0, done.stderr
    return path


def wait_for_lines(path, count, process, limit=60):
    end = time.monotonic() + limit
    while time.monotonic() < end and process.poll() is None:
        if path.exists() and path.read_text().count("\n") >= count:
            return
        time.sleep(0.02)
    raise AssertionError(f"fewer than {count} result lines in {limit} s")


def run_and_meanwhile(plan_file, out, library, after_lines, meanwhile):
    """Runs the plan on two workers, does meanwhile() once after_lines result
    lines are in, and returns the sweep's exit status and stderr."""
    sweep = subprocess.Popen([PROGRAM, "sweep", "run", plan_file, "--out", out, "--library", library, "--jobs", "2",
                              "--quiet"], stderr=subprocess.PIPE, text=True)
    try:
        wait_for_lines(out, after_lines, sweep)
        meanwhile()
        _, err = sweep.communicate(timeout=300)
    finally:
        sweep.kill()
    return sweep.returncode, err


def test_library_moved_away_mid_run_changes_nothing_and_every_line_names_it(tmp_path):
    library = tmp_path / "libTarvesk.so"
    shutil.copy(os.environ["TARVESK_LIBRARY"], library)
    size = library.stat().st_size
    plan_file = plan(tmp_path, "0-6", 20)
    out = tmp_path / "results.jsonl"

    def move_away_for_a_second():
        library.rename(tmp_path / "moved.so")
        time.sleep(1)
        (tmp_path / "moved.so").rename(library)

    status, err = run_and_meanwhile(plan_file, out, library, 3, move_away_for_a_second)
    assert status == 0, err
    lines = read_lines(out)
    assert len(lines) == 140 and all(line["status"] != "library_not_loaded" for line in lines)
    identities = {json.dumps(line["library"], sort_keys=True) for line in lines}
    assert len(identities) == 1
    identity = lines[0]["library"]
    assert identity["path"] == str(library) and identity["size"] == size
    assert isinstance(identity["build_id"], str) and len(identity["build_id"]) >= 16


def test_a_library_that_stops_loading_mid_run_stops_the_sweep_and_names_the_failures(stand_in, tmp_path):
    library, dependency = stand_in
    plan_file = plan(tmp_path, "0", 300)
    out = tmp_path / "results.jsonl"
    status, err = run_and_meanwhile(plan_file, out, library, 4, lambda: dependency.rename(dependency.with_suffix(".away")))
    assert status == 1, err
    lines = read_lines(out)
    failed = [line for line in lines if line["status"] == "library_not_loaded"]
    # Two workers: ten failures in a row stop it (each worker failing twice
    # would be four; the limit is at least ten), long before the 300th task.
    assert 10 <= len(failed) and len(lines) < 300, (len(failed), len(lines))
    assert "stopped dispatching" in err and "library_not_loaded" in err, err
    assert f"library_not_loaded {len(failed)}" in err, err
    assert all("libstandinwait.so" in line["message"] for line in failed)

    # With the dependency back, --retry failed runs the failed tasks and
    # the ones never started, and nothing else.
    dependency.with_suffix(".away").rename(dependency)
    before = {line["id"] for line in lines if line["status"] == "converged"}
    again = tarvesk("sweep", "run", plan_file, "--out", out, "--library", library, "--jobs", "2", "--quiet",
                    "--retry", "failed")
    assert again.returncode == 0, again.stderr
    added = read_lines(out)[len(lines):]
    plan_ids = {json.loads(line)["id"] for line in plan_file.read_text().splitlines()}
    assert {line["id"] for line in added} == plan_ids - before and len(added) == len(plan_ids - before)
    assert all(line["status"] == "converged" for line in last_by_id(read_lines(out)).values())


def test_retry_failed_runs_exactly_the_failed_tasks(stand_in, tmp_path):
    library, _ = stand_in
    plan_file = plan(tmp_path, "0-1", 3)
    out = tmp_path / "results.jsonl"
    run = ["sweep", "run", plan_file, "--out", out, "--library", library, "--jobs", "2", "--quiet"]
    first = tarvesk(*run, "--task-timeout", "0.7")
    assert first.returncode == 1 and "3 failed task(s) (time_limit 3)" in first.stderr, first.stderr
    lines = read_lines(out)
    timed_out = {line["id"] for line in lines if line["status"] == "time_limit"}
    assert len(lines) == 6 and {line["task"]["method"] for line in lines if line["id"] in timed_out} == {1}

    # Run again without --retry: nothing runs, and the exit still says so.
    second = tarvesk(*run)
    assert second.returncode == 1 and "--retry failed runs them again" in second.stderr, second.stderr
    assert len(read_lines(out)) == 6

    third = tarvesk(*run, "--retry", "failed", "--task-timeout", "60")
    assert third.returncode == 0, third.stderr
    added = read_lines(out)[6:]
    assert sorted(line["id"] for line in added) == sorted(timed_out)
    assert all(line["status"] == "converged" for line in last_by_id(read_lines(out)).values())

    # The report reads the last line of each task: six tasks, none failed.
    report = tarvesk("sweep", "report", out, "--out", tmp_path / "report", "--plan", plan_file)
    assert report.returncode == 0, report.stderr
    assert "3 line(s) repeat a task id; the last line of each task is reported" in report.stderr
    rows = [row.split(",") for row in (tmp_path / "report/methods.csv").read_text().splitlines()[1:]]
    assert [(r[0], r[2], r[3], r[9]) for r in rows] == [("0", "3", "3", "0"), ("1", "3", "3", "0")]


def test_the_report_covers_the_plan_and_names_what_is_missing(stand_in, tmp_path):
    library, _ = stand_in
    plan_file = plan(tmp_path, "0-2", 2)
    out = tmp_path / "results.jsonl"
    done = tarvesk("sweep", "run", plan_file, "--out", out, "--library", library, "--jobs", "2", "--quiet")
    assert done.returncode == 0, done.stderr
    # The plan made again without method 2 and with one more curve.
    smaller = tmp_path / "smaller.jsonl"
    rows = [json.loads(row) for row in plan_file.read_text().splitlines()]
    kept = [row for row in rows if row["method"] != 2]
    extra = dict(kept[0], id="extra")
    smaller.write_text("".join(json.dumps(row) + "\n" for row in kept + [extra]))
    report = tarvesk("sweep", "report", out, "--out", tmp_path / "report", "--plan", smaller)
    assert report.returncode == 0, report.stderr
    assert "2 line(s) hold no task of the plan" in report.stderr, report.stderr
    assert "1 of the plan's 5 tasks have no result line (extra)" in report.stderr, report.stderr
    methods = [row.split(",")[0] for row in (tmp_path / "report/methods.csv").read_text().splitlines()[1:]]
    assert methods == ["0", "1"]


@pytest.mark.parametrize("value, words", [("faild", "did you mean failed?"), ("all", "'all' is not failed")])
def test_retry_takes_failed_only(tmp_path, value, words):
    plan_file = plan(tmp_path, "0", 1)
    done = tarvesk("sweep", "run", plan_file, "--out", tmp_path / "r.jsonl", "--retry", value)
    assert done.returncode == 2 and words in done.stderr, done.stderr


def test_a_results_file_that_is_the_plan_is_refused(tmp_path):
    plan_file = plan(tmp_path, "0", 2)
    text = plan_file.read_text()
    link = tmp_path / "same.jsonl"
    link.symlink_to(plan_file)
    for out in (plan_file, link):
        done = tarvesk("sweep", "run", plan_file, "--out", out)
        assert done.returncode == 2 and "is the plan itself" in done.stderr, done.stderr
    assert plan_file.read_text() == text


def test_sweeps_sharing_claims_run_every_task_once(stand_in, tmp_path):
    library, _ = stand_in
    plan_file = plan(tmp_path, "0", 60)
    claims = tmp_path / "claims"
    outs = [tmp_path / f"results-{i}.jsonl" for i in range(3)]
    sweeps = [subprocess.Popen([PROGRAM, "sweep", "run", plan_file, "--out", out, "--library", library, "--jobs", "2",
                                "--claims", claims], stderr=subprocess.PIPE, text=True) for out in outs]
    errors = [s.communicate(timeout=300)[1] for s in sweeps]
    assert [s.returncode for s in sweeps] == [0, 0, 0], errors
    ids = [line["id"] for out in outs for line in read_lines(out)]
    plan_ids = [json.loads(row)["id"] for row in plan_file.read_text().splitlines()]
    assert sorted(ids, key=int) == plan_ids
    assert sum(f"sweep: {60 - len(read_lines(out))} task(s) were claimed by other sweeps" in err
               for out, err in zip(outs, errors)) == 3

    # Run again: every claim is done, and nothing runs twice.
    again = tarvesk("sweep", "run", plan_file, "--out", tmp_path / "late.jsonl", "--library", library,
                    "--claims", claims)
    assert again.returncode == 0 and "60 task(s) were claimed by other sweeps" in again.stderr, again.stderr
    assert not (tmp_path / "late.jsonl").read_text()


def test_a_claim_left_by_a_sweep_that_died_is_taken_over(stand_in, tmp_path):
    library, _ = stand_in
    plan_file = plan(tmp_path, "0", 3)
    claims = tmp_path / "claims"
    claims.mkdir()
    (claims / "task-1").write_text("running on elsewhere as process 1\n")  # unlocked: its sweep is gone
    (claims / "task-2").write_text("done\n")
    done = tarvesk("sweep", "run", plan_file, "--out", tmp_path / "r.jsonl", "--library", library, "--claims", claims)
    assert done.returncode == 0, done.stderr
    assert sorted(line["id"] for line in read_lines(tmp_path / "r.jsonl")) == ["1", "2"]
    assert (claims / "task-1").read_text() == "done\n"


def test_claims_and_shards_are_refused_together(tmp_path):
    plan_file = plan(tmp_path, "0", 1)
    done = tarvesk("sweep", "run", plan_file, "--out", tmp_path / "r.jsonl", "--shard", "1/2", "--claims", tmp_path)
    assert done.returncode == 2 and "give it without --shard" in done.stderr, done.stderr


def test_a_task_the_library_stops_is_a_result_counted_apart_and_left_out_of_the_statistics(tmp_path):
    # too-rough fails in the first call (failed_to_start); the other three
    # curves reach an end point. The study itself did not fail.
    plan_file = tmp_path / "plan.jsonl"
    made = tarvesk("sweep", "plan", "--method", "1", "--curve", "varied,uniform,rising,too-rough", "--out", plan_file)
    assert made.returncode == 0, made.stderr
    out = tmp_path / "results.jsonl"
    done = tarvesk("sweep", "run", plan_file, "--out", out, "--library", os.environ["TARVESK_LIBRARY"], "--jobs", "2",
                   "--quiet")
    lines = read_lines(out)
    assert sorted(line["status"] for line in lines)[-1] == "failed_to_start", lines
    ended = [line for line in lines if line["status"] != "failed_to_start"]
    assert len(ended) == 3
    assert done.returncode == 0, done.stderr
    assert "1 task(s) of this run (failed_to_start 1) ended with the library's failure" in done.stderr, done.stderr
    assert "failed task(s)" not in done.stderr, done.stderr

    # --retry failed leaves it: running it again gives the same stop.
    retry = tarvesk("sweep", "run", plan_file, "--out", out, "--dry-run", "--retry", "failed")
    assert retry.returncode == 0 and retry.stdout == "", (retry.stdout, retry.stderr)

    report = tarvesk("sweep", "report", out, "--out", tmp_path / "report")
    assert report.returncode == 0, report.stderr
    header, row = [r.split(",") for r in (tmp_path / "report/methods.csv").read_text().splitlines()]
    row = dict(zip(header, row))
    assert (row["tasks"], row["failed_to_start"]) == ("4", "1")
    norms = sorted(line["error_norm"] for line in ended)
    assert float(row["error_norm_median"]) == pytest.approx(norms[1], rel=1e-6)
    assert float(row["calls_median"]) == sorted(line["calls"] for line in ended)[1]
    table = (tmp_path / "report/methods.txt").read_text()
    assert "method 1: statistics over 3 of 4 tasks (1 failed to start, 0 failed left out)" in table, table
