"""Sweeps of many tasks, run by the ``tarvesk sweep run`` program.

``sweep(plan)`` runs the plan's tasks in local worker processes;
``sweep(plan, client)`` runs them on a Dask distributed cluster. Either way
each task is run by the same program, so the result lines are the same
(apart from the wall times): one dict per task, in plan order.

    from tarvesk.sweep import sweep
    results = sweep("plan.jsonl", out="results.jsonl")        # every local core
    from distributed import Client
    results = sweep("plan.jsonl", client=Client("scheduler:8786"), out="results.jsonl")

With ``out`` the results go into the same resumable JSON Lines file that
``tarvesk sweep run --out`` writes: the tasks that already have a result
there are skipped, every result is appended as a whole line as soon as its
chunk ends, and the file is locked against a second sweep (the program's
lock: a command-line run and a Python run cannot write it at once). A sweep
killed mid-way resumes from the file, on Dask or on the command line.

On a cluster each worker runs its chunks through this module (the package
must be importable there) and finds the program itself: ``program=``, else
$TARVESK_PROGRAM, else the ``tarvesk`` installed beside the package, else
``tarvesk`` on the worker's PATH, else the source tree's build. A chunk's
``tarvesk sweep run`` ends with the worker that started it, however the
worker ends (killed with SIGKILL included), and its own worker processes
with it.
"""
from __future__ import annotations

import ctypes
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import warnings
from pathlib import Path
from typing import Dict, Iterable, List, Optional, Union

__all__ = ["sweep", "SweepError", "SweepWarning", "find_program", "plan_lines"]

PlanLike = Union[str, os.PathLike, Iterable[Union[str, dict]]]

PACKAGE_DIR = Path(__file__).resolve().parent
PROGRAM_NAME = "tarvesk"


class SweepError(RuntimeError):
    """The program refused the plan or its options, or could not run."""


class SweepWarning(UserWarning):
    """Some tasks got no result of the library (their lines say why: a time
    limit, a user stop, a failed worker, a library not loaded), some plan
    lines were skipped, or the sweep stopped dispatching after a run of such
    failures. Tasks the library stopped are results and raise no warning."""


def find_program(program: Optional[str] = None) -> str:
    """The tarvesk program: the argument, $TARVESK_PROGRAM, tarvesk beside
    the package (an installed package), tarvesk on PATH, or build/host/tarvesk
    of the source tree this file lies in."""
    if program:
        return program
    if os.environ.get("TARVESK_PROGRAM"):
        return os.environ["TARVESK_PROGRAM"]
    beside = PACKAGE_DIR / PROGRAM_NAME
    if beside.is_file() and os.access(beside, os.X_OK):
        return str(beside)
    on_path = shutil.which(PROGRAM_NAME)
    if on_path:
        return on_path
    built = PACKAGE_DIR.parents[1] / "build" / "host" / PROGRAM_NAME
    if built.exists():
        return str(built)
    raise SweepError("cannot find the tarvesk program beside the package, on PATH or in the build tree: "
                     "pass program= or set TARVESK_PROGRAM")


def plan_lines(plan: PlanLike) -> List[str]:
    """The plan's non-blank lines: from a file path, or from an iterable of
    JSON texts or dicts (one task each)."""
    if isinstance(plan, (str, os.PathLike)):
        with open(plan, encoding="utf-8") as f:
            items: Iterable[Union[str, dict]] = f.read().splitlines()
    else:
        items = plan
    lines = []
    for item in items:
        text = json.dumps(item, separators=(",", ":")) if isinstance(item, dict) else str(item)
        if text.strip():
            lines.append(text)
    return lines


# The deepest nesting of arrays and objects that a plan or results line may
# have, as the tarvesk program bounds it: Python's reader would raise
# RecursionError on a line nested thousands deep.
_MAX_JSON_DEPTH = 64


def _nests_within(text: str, depth: int = _MAX_JSON_DEPTH) -> bool:
    """Whether the arrays and objects of a JSON text nest no deeper than
    depth; brackets inside strings do not count."""
    level = 0
    in_string = False
    escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            level += 1
            if level > depth:
                return False
        elif c in "]}" and level > 0:
            level -= 1
    return True


def _loads(text: str):
    """A JSON line as Python values; ValueError for one nested too deep."""
    if not _nests_within(text):
        raise ValueError(f"the JSON nests deeper than {_MAX_JSON_DEPTH} levels")
    return json.loads(text)


def _line_id(line: str) -> str:
    try:
        return str(_loads(line).get("id"))
    except (ValueError, AttributeError):
        return ""


def _options(histories, count_solves, task_timeout, library) -> List[str]:
    argv = ["--quiet", "--task-timeout", repr(float(task_timeout))]
    if histories:
        argv.append("--histories")
    if not count_solves:
        argv.append("--no-solve-counts")
    if library:
        argv += ["--library", str(library)]
    return argv


def _parse(completed: subprocess.CompletedProcess) -> List[dict]:
    # Status 1 means some tasks got no result or some lines were skipped;
    # the lines of those tasks are returned too.
    if completed.returncode not in (0, 1):
        message = completed.stderr.strip() or f"exit status {completed.returncode}"
        raise SweepError(message)
    if completed.returncode == 1:
        # The lines of the tasks without a result are in the results; what
        # the program said of them is said here too, so they cannot pass unseen.
        said = [row for row in completed.stderr.splitlines() if row.startswith("tarvesk: ")]
        warnings.warn("; ".join(said) or "the sweep ended with tasks without a result", SweepWarning, stacklevel=3)
    return [_loads(line) for line in completed.stdout.splitlines() if line.strip()]


_PR_SET_PDEATHSIG = 1  # linux/prctl.h


def _ends_with_this_process():
    """For preexec_fn: the child is sent SIGKILL when the thread that starts it ends, and so when this process
    dies in any way (Linux's parent-death signal); a child whose parent died before it was set ends at once.
    Everything the child calls is looked up here, before the fork. None where there is no prctl."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None
    prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    prctl.restype = ctypes.c_int
    parent = os.getpid()
    kill = int(signal.SIGKILL)

    def in_child():
        prctl(_PR_SET_PDEATHSIG, kill, 0, 0, 0)
        if os.getppid() != parent:
            os._exit(1)

    return in_child


def run_chunk(text: str, options: List[str], program: Optional[str] = None) -> subprocess.CompletedProcess:
    """One chunk of a plan on a Dask worker: one ``tarvesk sweep run`` with a
    single worker process, the program found on the worker. Bad plan lines
    are skipped and named on stderr, so that the chunk's good tasks still
    give their results. The program is killed if the worker dies (its own
    worker processes end with it): it would otherwise run on as an orphan
    until its next result line met the closed pipe."""
    argv = [find_program(program), "sweep", "run", "-", "--out", "-", "--jobs", "1", "--on-bad-line", "skip",
            *options]
    return subprocess.run(argv, input=text, capture_output=True, text=True, preexec_fn=_ends_with_this_process())


class _ResultsFile:
    """The results file as the program keeps it: locked, an incomplete last
    line cut off, complete lines read back by task id, whole lines appended."""

    def __init__(self, path):
        self.path = Path(path)
        self._fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(self._fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(self._fd)
            raise SweepError(f"another sweep is writing {self.path}") from None

    def completed(self) -> Dict[str, dict]:
        data = self.path.read_bytes()
        keep = data.rfind(b"\n") + 1
        if keep < len(data):
            os.ftruncate(self._fd, keep)
        return _read_results(self.path)

    def append(self, results: List[dict]):
        for r in results:
            os.write(self._fd, (json.dumps(r, separators=(",", ":"), ensure_ascii=False) + "\n").encode())

    def close(self):
        os.close(self._fd)


def _positions_to_run(lines, out, program, retry):
    """The positions of the plan lines still to run against the results file
    out, as ``tarvesk sweep run --dry-run`` decides them: the same check of
    every stored line against its plan line (a file of another plan is
    refused), and with retry="failed" the failed tasks as well; then the
    plan's bad lines, named as lines of the plan."""
    argv = [find_program(program), "sweep", "run", "-", "--out", str(out), "--dry-run", "--on-bad-line", "skip"]
    if retry:
        argv += ["--retry", retry]
    completed = subprocess.run(argv, input="".join(line + "\n" for line in lines), capture_output=True, text=True)
    if completed.returncode != 0:
        raise SweepError(completed.stderr.strip() or f"exit status {completed.returncode}")
    positions = [_loads(row)["line"] - 1 for row in completed.stdout.splitlines() if row.strip()]
    return positions, _chunk_errors(completed, list(range(len(lines))))


def _chunk_errors(completed: subprocess.CompletedProcess, chunk: List[int]) -> List[str]:
    """The chunk's bad plan lines, numbered as lines of the whole plan (the
    chunk's line k is the plan's line chunk[k - 1] + 1)."""
    errors = []
    for row in completed.stderr.splitlines():
        match = re.match(r"tarvesk: plan line (\d+): (.*); skipped$", row)
        if match:
            errors.append(f"plan line {chunk[int(match.group(1)) - 1] + 1}: {match.group(2)}")
    return errors


def _check_workers(client):
    """Every worker must import this package (each chunk runs through it there):
    a worker that cannot is named before any chunk is sent."""
    def importable():  # sent by value: it needs nothing of the package to arrive
        try:
            import importlib

            importlib.import_module("tarvesk.sweep")
            return ""
        except Exception as error:  # what the worker's Python says
            return f"{type(error).__name__}: {error}"

    missing = {worker: why for worker, why in client.run(importable).items() if why}
    if missing:
        raise SweepError("the tarvesk package cannot be imported on the Dask worker(s) "
                         + "; ".join(f"{w} ({why})" for w, why in sorted(missing.items()))
                         + ": install it there, or put its folder on the workers' PYTHONPATH")


def _on_cluster(client, lines, positions, options, program, chunk_size, write, errors=()):
    """Runs the plan lines at the given positions in chunks on the cluster,
    handing each chunk's results to write as soon as it ends. A chunk that
    fails loses nothing of the others: its error is raised after every
    other chunk has been written."""
    from distributed import as_completed

    _check_workers(client)
    if chunk_size is None:
        threads = sum(client.nthreads().values()) or 1
        chunk_size = max(1, -(-len(positions) // (4 * threads)))
    chunks = [positions[i:i + chunk_size] for i in range(0, len(positions), chunk_size)]
    futures = {}
    for chunk in chunks:
        text = "".join(lines[p] + "\n" for p in chunk)
        futures[client.submit(run_chunk, text, options, program, pure=False)] = chunk
    errors = list(errors)
    for future in as_completed(futures):
        chunk = futures[future]
        try:
            completed = future.result()
            write(_parse(completed))
            errors += _chunk_errors(completed, chunk)
        except Exception as error:  # the chunk's worker died too often, or the program refused it
            errors.append(f"a chunk of {len(chunk)} task(s) failed: {error}")
    if errors:
        raise SweepError("; ".join(errors))


def sweep(plan: PlanLike, client=None, *, out: Optional[Union[str, os.PathLike]] = None,
          program: Optional[str] = None, jobs: Optional[int] = None, histories: bool = False,
          count_solves: bool = True, task_timeout: float = 600.0, library: Optional[str] = None,
          chunk_size: Optional[int] = None, retry: Optional[str] = None) -> List[dict]:
    """Runs every task of the plan and returns its result lines as dicts, in
    plan order.

    Without a client the tasks run in ``jobs`` local worker processes
    (default: every core) of one ``tarvesk sweep run``. With a
    ``distributed.Client`` the plan is cut into chunks of ``chunk_size``
    tasks (default: about four chunks per worker thread), and each chunk runs
    on a worker as one ``tarvesk sweep run`` with a single worker process.

    With ``out`` the results are also in that file (see the module's text),
    and the tasks it already holds are not run again: each stored line is
    checked against its plan line, and a file of another plan is refused.
    With ``retry="failed"`` the tasks whose last line is a failure run again,
    their new lines appended. A task with several lines stands for its last.

    A bad plan line raises SweepError: locally before any task runs, on a
    cluster after every other task's result has been written.
    """
    lines = plan_lines(plan)
    if not lines:
        return []
    ids = [_line_id(line) for line in lines]
    options = _options(histories, count_solves, task_timeout, library)
    if retry not in (None, "failed"):
        raise ValueError(f"retry: {retry!r} is not 'failed' (the one kind of task run again)")

    if client is None:
        program = find_program(program)
        argv = [program, "sweep", "run", "-", "--out", str(out) if out is not None else "-", "--on-bad-line",
                "stop", *options]
        if jobs:
            argv += ["--jobs", str(int(jobs))]
        if retry:
            argv += ["--retry", retry]
        completed = subprocess.run(argv, input="\n".join(lines) + "\n", capture_output=True, text=True)
        results = _parse(completed)
        if out is not None:
            results = list(_read_results(out).values())
    else:
        results = []
        if out is None:
            _on_cluster(client, lines, list(range(len(lines))), options, program, chunk_size, results.extend)
        else:
            todo, bad = _positions_to_run(lines, out, program, retry)
            results_file = _ResultsFile(out)
            try:
                if todo or bad:
                    _on_cluster(client, lines, todo, options, program, chunk_size, results_file.append, bad)
                results = list(results_file.completed().values())
            finally:
                results_file.close()
    order = {}
    for position, task_id in enumerate(ids):
        order.setdefault(task_id, position)
    results = [r for r in results if r.get("id") in order]
    results.sort(key=lambda r: order[r.get("id")])
    return results


def _read_results(path) -> Dict[str, dict]:
    """The complete result lines of a results file, by task id: the last
    line of an id stands for the task (a task run again appends its line)."""
    done = {}
    for row in Path(path).read_text(encoding="utf-8", errors="replace").splitlines():
        try:
            line = _loads(row)
        except ValueError:
            continue
        if isinstance(line, dict) and isinstance(line.get("id"), str) and "task" in line:
            done[line["id"]] = line
    return done
