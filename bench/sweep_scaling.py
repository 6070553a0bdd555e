#!/usr/bin/python3
"""Scaling of tarvesk sweep run: tasks per second on a fixed plan with 1, 2,
4, ... worker processes up to every core, as a ratio to the rate of one
worker. The goal is a ratio of at least 0.8 x the workers up to the number
of physical cores.

    /usr/bin/python3 bench/sweep_scaling.py [--program build/host/tarvesk]

The load average before each run is printed beside it: other work on the
machine lowers the ratios, and the column shows how much there was. The
column "task ms" is the mean time a task spent inside the library's calls:
when it grows with the workers, the tasks themselves ran slower (cores or
caches shared with other work), which no scheduling of the sweep can win
back.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def task_seconds(line):
    """A task's seconds as a later run's dispatch order takes them: the
    library's own time, else (a task without a result) its time in the worker."""
    return line["wall_time"] if line.get("wall_time") is not None else line["elapsed_time"]


def physical_cores():
    cores = set()
    physical = core = None
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            key, _, value = line.partition(":")
            key = key.strip()
            if key == "physical id":
                physical = value.strip()
            elif key == "core id":
                core = value.strip()
            elif not key and core is not None:
                cores.add((physical, core))
                physical = core = None
        if core is not None:
            cores.add((physical, core))
    except OSError:
        pass
    return len(cores) or os.cpu_count() or 1


def worker_counts(limit):
    counts, n = [], 1
    while n < limit:
        counts.append(n)
        n *= 2
    return counts + [limit]


def main():
    root = Path(__file__).resolve().parents[1]
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=str(root / "build/host/tarvesk"))
    parser.add_argument("--curves", type=int, default=30, help="random curves of the plan (x 7 methods)")
    parser.add_argument("--max-calls", type=int, default=200)
    parser.add_argument("--max-workers", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--no-solve-counts", action="store_true", help="pass --no-solve-counts to the sweeps")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        plan = Path(tmp) / "plan.jsonl"
        subprocess.run([args.program, "sweep", "plan", "--methods", "0-6", "--curves", f"random:{args.curves}",
                        "--seed", "1", "--max-calls", str(args.max_calls), "--out", str(plan)],
                       check=True, capture_output=True)
        tasks = len(plan.read_text().splitlines())
        cores = physical_cores()
        print(f"plan: {tasks} tasks (methods 0-6 x {args.curves} random curves, max {args.max_calls} calls); "
              f"{cores} physical cores, {len(os.sched_getaffinity(0))} usable processors")
        print(f"{'workers':>7} {'seconds':>8} {'tasks/s':>8} {'ratio':>6} {'goal':>6} {'ratio/w':>7} {'task ms':>8} {'load':>6}")
        base = None
        for workers in worker_counts(args.max_workers):
            out = Path(tmp) / f"results-{workers}.jsonl"
            load = os.getloadavg()[0]
            command = [args.program, "sweep", "run", str(plan), "--out", str(out), "--jobs", str(workers), "--quiet"]
            if args.no_solve_counts:
                command.append("--no-solve-counts")
            start = time.monotonic()
            subprocess.run(command, check=True)
            seconds = time.monotonic() - start
            rate = tasks / seconds
            base = base or rate
            ratio = rate / base
            goal = f"{0.8 * workers:.1f}" if workers <= cores else "-"
            inside = [task_seconds(json.loads(line)) for line in out.read_text().splitlines()]
            task_ms = 1000 * sum(inside) / len(inside)
            print(f"{workers:>7} {seconds:>8.2f} {rate:>8.2f} {ratio:>6.2f} {goal:>6} {ratio / workers:>7.2f} "
                  f"{task_ms:>8.1f} {load:>6.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
