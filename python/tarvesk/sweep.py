"""Sweeps of many tasks, run by the ``tarvesk sweep run`` program.

``sweep(plan)`` runs the plan's tasks in local worker processes;
``sweep(plan, client)`` runs them on a Dask distributed cluster. Either way
each task is run by the same program, so the result lines are the same
(apart from the wall times): one dict per task, in plan order.

    from tarvesk.sweep import sweep
    results = sweep("plan.jsonl")                      # every local core
    from distributed import Client
    results = sweep("plan.jsonl", client=Client("scheduler:8786"))

On a cluster the program must exist at the same path on every worker (a
shared file system), or be on the workers' PATH (``program="tarvesk"``).
"""
from __future__ import annotations

import json
import os
import shutil
import subprocess
from pathlib import Path
from typing import Iterable, List, Optional, Union

__all__ = ["sweep", "SweepError", "find_program", "plan_lines"]

PlanLike = Union[str, os.PathLike, Iterable[Union[str, dict]]]


class SweepError(RuntimeError):
    """The program refused the plan or its options, or could not run."""


def find_program(program: Optional[str] = None) -> str:
    """The tarvesk program: the argument, $TARVESK_PROGRAM, tarvesk on PATH,
    or build/host/tarvesk of the source tree this file lies in."""
    if program:
        return program
    if os.environ.get("TARVESK_PROGRAM"):
        return os.environ["TARVESK_PROGRAM"]
    on_path = shutil.which("tarvesk")
    if on_path:
        return on_path
    built = Path(__file__).resolve().parents[2] / "build" / "host" / "tarvesk"
    if built.exists():
        return str(built)
    raise SweepError("cannot find the tarvesk program: pass program= or set TARVESK_PROGRAM")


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


def _command(program, jobs, histories, count_solves, task_timeout, library):
    argv = [program, "sweep", "run", "-", "--out", "-", "--quiet", "--on-bad-line", "stop",
            "--task-timeout", repr(float(task_timeout))]
    if jobs:
        argv += ["--jobs", str(int(jobs))]
    if histories:
        argv.append("--histories")
    if not count_solves:
        argv.append("--no-solve-counts")
    if library:
        argv += ["--library", str(library)]
    return argv


def _parse(completed: subprocess.CompletedProcess) -> List[dict]:
    # Status 1 means some tasks failed; their failed lines are results too.
    if completed.returncode not in (0, 1):
        message = completed.stderr.strip() or f"exit status {completed.returncode}"
        raise SweepError(message)
    return [json.loads(line) for line in completed.stdout.splitlines() if line.strip()]


def sweep(plan: PlanLike, client=None, *, program: Optional[str] = None, jobs: Optional[int] = None,
          histories: bool = False, count_solves: bool = True, task_timeout: float = 600.0,
          library: Optional[str] = None, chunk_size: Optional[int] = None) -> List[dict]:
    """Runs every task of the plan and returns its result lines as dicts, in
    plan order.

    Without a client the tasks run in ``jobs`` local worker processes
    (default: every core). With a ``distributed.Client`` the plan is cut into
    chunks of ``chunk_size`` tasks (default: about four chunks per worker
    thread), and each chunk runs on a worker as one ``tarvesk sweep run``
    with a single worker process.

    A bad plan line raises SweepError before any task runs (locally) or when
    its chunk runs (on a cluster).
    """
    lines = plan_lines(plan)
    if not lines:
        return []
    order = {}
    for position, line in enumerate(lines):
        try:
            task_id = json.loads(line).get("id")
        except (ValueError, AttributeError):
            task_id = None
        order.setdefault(str(task_id), position)
    program = find_program(program)

    if client is None:
        argv = _command(program, jobs, histories, count_solves, task_timeout, library)
        results = _parse(subprocess.run(argv, input="\n".join(lines) + "\n", capture_output=True, text=True))
    else:
        argv = _command(program, 1, histories, count_solves, task_timeout, library)
        if chunk_size is None:
            threads = sum(client.nthreads().values()) or 1
            chunk_size = max(1, -(-len(lines) // (4 * threads)))
        chunks = ["\n".join(lines[i:i + chunk_size]) + "\n" for i in range(0, len(lines), chunk_size)]
        futures = [client.submit(subprocess.run, argv, input=text, capture_output=True, text=True, pure=False)
                   for text in chunks]
        results = []
        for completed in client.gather(futures):
            results += _parse(completed)
    results.sort(key=lambda r: order.get(r.get("id"), len(order)))
    return results
