"""tarvesk.sweep on a Dask cluster as one is run for real: a `dask scheduler`
and two `dask worker` processes talking TCP on 127.0.0.1, results streamed
into the command line's resumable results file.

Every process the tests start runs in a session of its own and is stopped,
with all its children, when the module's tests end.
"""
import importlib
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

distributed = pytest.importorskip("distributed")

ROOT = Path(__file__).resolve().parents[2]
PROGRAM = os.environ.get("TARVESK_PROGRAM", str(ROOT / "build/host/tarvesk"))
DASK = shutil.which("dask") or pytest.skip("the dask command is not installed", allow_module_level=True)

sweep_module = importlib.import_module("tarvesk.sweep")


def start(argv, log, package=True):
    environment = dict(os.environ, PYTHONPATH=str(ROOT / "python") if package else "", TARVESK_PROGRAM=PROGRAM,
                       PYTHONDONTWRITEBYTECODE="1")
    return subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=environment, start_new_session=True,
                            cwd="/")


def stop(process):
    """Ends the process and everything in its session."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(timeout=10)


class Cluster:
    def __init__(self, directory):
        self.directory = directory
        self.scheduler_file = directory / "scheduler.json"
        self.log = open(directory / "cluster.log", "w")
        self.scheduler = start([DASK, "scheduler", "--host", "127.0.0.1",
                                "--port", "0", "--no-dashboard", "--scheduler-file", str(self.scheduler_file)],
                               self.log)
        self.workers = []
        deadline = time.time() + 60
        while not self.scheduler_file.exists():
            assert self.scheduler.poll() is None and time.time() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        self.address = json.loads(self.scheduler_file.read_text())["address"]
        assert self.address.startswith("tcp://127.0.0.1:")
        self.client = distributed.Client(self.address, timeout=30)

    def add_worker(self, package=True):
        worker = start([DASK, "worker", self.address, "--nthreads", "1",
                        "--no-nanny", "--host", "127.0.0.1", "--no-dashboard", "--death-timeout", "30"], self.log,
                       package)
        self.workers.append(worker)
        self.client.wait_for_workers(len([w for w in self.workers if w.poll() is None]), timeout=60)
        return worker

    def close(self):
        self.client.close()
        for process in self.workers + [self.scheduler]:
            stop(process)
        self.log.close()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    c = Cluster(tmp_path_factory.mktemp("cluster"))
    try:
        c.add_worker()
        c.add_worker()
        yield c
    finally:
        c.close()


def write_plan(path, count, max_calls):
    done = subprocess.run([PROGRAM, "sweep", "plan", "--methods", "0-6", "--curves", f"random:{count}",
                           "--seed", "4", "--max-calls", str(max_calls), "--out", str(path)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return [json.loads(line)["id"] for line in path.read_text().splitlines()]


def lines_of(path):
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def test_a_worker_killed_mid_run_loses_no_task_and_repeats_none(cluster, tmp_path):
    plan = tmp_path / "plan.jsonl"
    ids = write_plan(plan, 6, 400)
    out = tmp_path / "results.jsonl"
    finished = {}

    def run():
        try:
            finished["results"] = sweep_module.sweep(plan, client=cluster.client, out=out, chunk_size=2)
        except Exception as error:  # reported by the assertion below
            finished["error"] = error

    runner = threading.Thread(target=run)
    runner.start()
    deadline = time.time() + 120
    while not (out.exists() and out.read_text().count("\n") >= 4):
        assert runner.is_alive() and time.time() < deadline, finished
        time.sleep(0.05)
    os.kill(cluster.workers[0].pid, signal.SIGKILL)
    at_kill = out.read_text().count("\n")
    runner.join(timeout=300)
    assert not runner.is_alive() and "error" not in finished, finished
    assert at_kill < len(ids), "the worker was killed after the sweep had ended"
    written = [r["id"] for r in lines_of(out)]
    assert sorted(written, key=int) == ids, "every task once in the file"
    assert [r["id"] for r in finished["results"]] == ids
    assert all(r["status"] in ("converged", "stopped", "call_limit") for r in finished["results"])
    cluster.add_worker()


def test_a_dask_run_resumes_on_the_command_line_and_back(cluster, tmp_path):
    plan = tmp_path / "plan.jsonl"
    ids = write_plan(plan, 2, 30)
    out = tmp_path / "results.jsonl"
    first = sweep_module.sweep(plan, client=cluster.client, out=out, chunk_size=3)
    assert [r["id"] for r in first] == ids
    # Killed while writing: half the lines and a cut-off one.
    rows = out.read_text().splitlines(keepends=True)
    kept = rows[:len(rows) // 2]
    out.write_text("".join(kept) + rows[len(rows) // 2][:20])
    done = subprocess.run([PROGRAM, "sweep", "run", str(plan), "--out", str(out), "--jobs", "2"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert f"{len(kept)} already with results" in done.stderr
    assert sorted((r["id"] for r in lines_of(out)), key=int) == ids
    # And a command-line run cut short resumes on Dask, running only what is missing.
    rows = out.read_text().splitlines(keepends=True)
    out.write_text("".join(rows[:5]))
    with distributed.get_task_stream(cluster.client) as stream:
        again = sweep_module.sweep(plan, client=cluster.client, out=out, chunk_size=1)
    assert len(stream.data) == len(ids) - 5
    assert out.read_text().startswith("".join(rows[:5]))
    assert sorted((r["id"] for r in lines_of(out)), key=int) == ids
    assert [r["id"] for r in again] == ids


def test_a_results_file_of_another_plan_is_refused(cluster, tmp_path):
    """Ids are plan positions: a plan made again with other curves has the
    same ids, and its tasks must not take the stored lines as theirs."""
    first, second = tmp_path / "first.jsonl", tmp_path / "second.jsonl"
    write_plan(first, 1, 3)
    done = subprocess.run([PROGRAM, "sweep", "plan", "--methods", "0-6", "--curves", "random:1", "--seed", "5",
                           "--max-calls", "3", "--out", str(second)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    out = tmp_path / "results.jsonl"
    sweep_module.sweep(first, client=cluster.client, out=out, chunk_size=3)
    stored = out.read_text()
    with pytest.raises(sweep_module.SweepError, match="holds task 1 with other inputs than"):
        sweep_module.sweep(second, client=cluster.client, out=out, chunk_size=3)
    assert out.read_text() == stored


def test_a_failing_chunk_loses_nothing_of_the_others(cluster, tmp_path):
    lines = [json.dumps({"id": f"t{i}", "method": i % 7, "curve": "varied", "max_calls": 3}) for i in range(12)]
    lines[7] = '{"id": "bad", "method": 9, "curve": "varied"}'
    out = tmp_path / "results.jsonl"
    with pytest.raises(sweep_module.SweepError, match="plan line 8: field 'method': 9 is outside 0..6"):
        sweep_module.sweep(lines, client=cluster.client, out=out, chunk_size=4)
    assert sorted(r["id"] for r in lines_of(out)) == sorted(f"t{i}" for i in range(12) if i != 7)


def test_the_results_file_is_locked_against_the_command_line(cluster, tmp_path):
    plan = tmp_path / "plan.jsonl"
    write_plan(plan, 1, 3)
    out = tmp_path / "results.jsonl"
    held = sweep_module._ResultsFile(out)
    try:
        done = subprocess.run([PROGRAM, "sweep", "run", str(plan), "--out", str(out)], capture_output=True,
                              text=True)
        assert done.returncode == 2 and "another sweep is writing" in done.stderr
        with pytest.raises(sweep_module.SweepError, match="another sweep is writing"):
            sweep_module.sweep(plan, client=cluster.client, out=out)
    finally:
        held.close()


def test_a_worker_without_the_package_is_named_before_any_chunk(tmp_path):
    other = Cluster(tmp_path)
    try:
        other.add_worker(package=False)
        plan = tmp_path / "plan.jsonl"
        write_plan(plan, 1, 3)
        with pytest.raises(sweep_module.SweepError, match="cannot be imported on the Dask worker.*ModuleNotFoundError"):
            sweep_module.sweep(plan, client=other.client, out=tmp_path / "results.jsonl")
        assert (tmp_path / "results.jsonl").read_text() == ""
    finally:
        other.close()


def test_the_package_finds_the_program_beside_itself_or_on_path(tmp_path, monkeypatch):
    monkeypatch.delenv("TARVESK_PROGRAM", raising=False)
    package = tmp_path / "site" / "tarvesk"
    package.mkdir(parents=True)
    monkeypatch.setattr(sweep_module, "PACKAGE_DIR", package)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    on_path = bin_dir / "tarvesk"
    on_path.write_text("#!/bin/sh\n")
    on_path.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bin_dir}:/usr/bin:/bin")
    assert sweep_module.find_program() == str(on_path)
    beside = package / "tarvesk"
    beside.write_text("#!/bin/sh\n")
    beside.chmod(0o755)
    assert sweep_module.find_program() == str(beside)


def _running(pid):
    """Whether the process is alive: a zombie left unreaped counts as ended."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def test_a_killed_workers_sweep_ends_with_it(cluster, tmp_path):
    """The chunk's program here is a stand-in for a long task: it writes nothing and outlasts the wait, so it
    cannot end by itself on the closed pipe; it must go because its worker did."""
    pid_file = tmp_path / "program.pid"
    program = tmp_path / "long-task"
    program.write_text(f"#!/bin/sh\necho $$ > {pid_file}\nexec sleep 600\n")
    program.chmod(0o755)
    worker = cluster.add_worker()
    address = next(a for a, pid in cluster.client.run(os.getpid).items() if pid == worker.pid)
    future = cluster.client.submit(sweep_module.run_chunk, "", [], str(program), workers=[address],
                                   allow_other_workers=False, pure=False)
    pid = None
    try:
        deadline = time.time() + 60
        while not (pid_file.exists() and pid_file.read_text().strip()):
            assert time.time() < deadline, "the chunk's program did not start"
            time.sleep(0.05)
        pid = int(pid_file.read_text())
        assert _running(pid)
        os.kill(worker.pid, signal.SIGKILL)
        worker.wait(timeout=30)
        deadline = time.time() + 20
        while _running(pid) and time.time() < deadline:
            time.sleep(0.05)
        assert not _running(pid), "the chunk's program outlived its worker"
    finally:
        future.cancel()
        if pid is not None and _running(pid):
            os.kill(pid, signal.SIGKILL)
        cluster.workers.remove(worker)
        stop(worker)
