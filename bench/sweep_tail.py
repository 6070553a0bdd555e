#!/usr/bin/python3
"""The tail of a sweep: how close the dispatch order brings the wall time to
the bound max(longest task, total / workers), and how close shards that
claim tasks as they go bring a job array to max(longest, total / shards).

    /usr/bin/python3 bench/sweep_tail.py [--program build/host/tarvesk] [--jobs 4] [--seed 7 --seed 59]

For each --seed (7 and 59 unless given; 59 was not among the plans the
sweep's estimate was measured on):

1. The 300-task plan `sweep plan --method 0-5 --curve random:50 --seed S`
   runs at --jobs workers twice: in the order the sweep picks from the plan
   lines alone, then with --times-from the first run (longest first by the
   first run's task times). Each line prints wall / max(longest,
   sum / jobs), the task times from the result lines.
2. With the first run's task times, 12 shards are simulated: the fixed
   deal of --shard I/12 (each shard's tasks as `--dry-run` lists them), and
   12 sweeps sharing --claims, each taking the next unclaimed task of the
   order the program gives (`--dry-run`) when it is free. Each prints
   busiest shard / max(longest, total / 12).

The load average before each run is printed beside it: other work on the
machine stretches the task times of a run unevenly.
"""
import argparse
import heapq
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


def lines(path):
    return [json.loads(row) for row in Path(path).read_text().splitlines() if row.strip()]


def dry_run(program, plan, out, *options):
    done = subprocess.run([program, "sweep", "run", str(plan), "--out", str(out), "--dry-run", *options],
                          capture_output=True, text=True, check=True)
    return [json.loads(row)["id"] for row in done.stdout.splitlines()]


def claimed(order, times, shards):
    """Wall time of shards that each take the next task of order when free."""
    free = [(0.0, s) for s in range(shards)]
    heapq.heapify(free)
    for task in order:
        at, shard = heapq.heappop(free)
        heapq.heappush(free, (at + times[task], shard))
    return max(at for at, _ in free)


def main():
    root = Path(__file__).resolve().parents[1]
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=str(root / "build/host/tarvesk"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--shards", type=int, default=12)
    parser.add_argument("--seed", type=int, action="append", help="seed of the plan's random curves (repeatable)")
    args = parser.parse_args()
    for seed in args.seed or [7, 59]:
        print(f"plan --method 0-5 --curve random:50 --seed {seed}", flush=True)
        tail(args, seed)
        print(flush=True)
    return 0


def tail(args, seed):
    with tempfile.TemporaryDirectory() as tmp:
        plan = Path(tmp) / "plan.jsonl"
        subprocess.run([args.program, "sweep", "plan", "--method", "0-5", "--curve", "random:50", "--seed", str(seed),
                        "--out", str(plan)], check=True, capture_output=True)
        first = Path(tmp) / "first.jsonl"
        for name, out, options in (("the plan lines", first, []),
                                   ("times of the first run", Path(tmp) / "second.jsonl",
                                    ["--times-from", str(first)])):
            load = os.getloadavg()[0]
            start = time.monotonic()
            subprocess.run([args.program, "sweep", "run", str(plan), "--out", str(out), "--jobs", str(args.jobs),
                            "--quiet", *options], check=True)
            wall = time.monotonic() - start
            times = [task_seconds(r) for r in lines(out)]
            bound = max(max(times), sum(times) / args.jobs)
            print(f"order by {name:<24} wall {wall:7.2f} s  longest {max(times):6.2f} s  sum/{args.jobs} "
                  f"{sum(times) / args.jobs:6.2f} s  wall/bound {wall / bound:5.3f}  load {load:5.1f}", flush=True)

        times = {r["id"]: task_seconds(r) for r in lines(first)}
        total, longest = sum(times.values()), max(times.values())
        bound = max(longest, total / args.shards)
        print(f"\n{args.shards} shards, the first run's task times: total {total:.2f} s, longest {longest:.2f} s, "
              f"bound {bound:.2f} s")
        nowhere = Path(tmp) / "none.jsonl"
        dealt = [sum(times[i] for i in dry_run(args.program, plan, nowhere, "--shard", f"{k}/{args.shards}"))
                 for k in range(1, args.shards + 1)]
        print(f"  --shard I/{args.shards} (fixed deal)        busiest/bound {max(dealt) / bound:5.3f}  "
              f"busiest/mean {max(dealt) / (total / args.shards):5.3f}")
        for name, options in (("the plan lines", []), ("times of the first run", ["--times-from", str(first)])):
            wall = claimed(dry_run(args.program, plan, nowhere, *options), times, args.shards)
            print(f"  --claims, order by {name:<24} busiest/bound {wall / bound:5.3f}")


if __name__ == "__main__":
    sys.exit(main())
