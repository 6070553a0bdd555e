#!/usr/bin/python3
"""What the tasks of each method cost, from the result lines of sweeps: the
figures behind the sweep's estimate of a task's time before any time of it
is known (host/sweep/DispatchOrder.cpp), to measure them again.

    /usr/bin/python3 bench/dispatch_costs.py [--program build/host/tarvesk] results.jsonl [more.jsonl ...]

Per method: tasks; the share that stalled (ran to their call limit) and
the evaluations (flow solves, `nfev`) a call of those; the mean calls and
evaluations of the tasks that converged before it; the seconds of one
evaluation (wall_time / nfev over all tasks); the longest task. Then, for
each parameter given more than one value, the median evaluations of the
converged tasks at each value over those at the parameter's default, per
method that reads it (the parameters, their defaults, former names and
methods as `tarvesk inputs --json` gives them). Lines of failed tasks (no
nfev) are left out.
"""
import argparse
import json
import statistics
import sys
from collections import defaultdict
import subprocess
from pathlib import Path


def results(paths):
    for path in paths:
        for row in Path(path).read_text().splitlines():
            if not row.strip():
                continue
            line = json.loads(row)
            if isinstance(line.get("nfev"), int) and isinstance(line.get("calls"), int) and "task" in line:
                yield line


def parameters(program):
    """The method parameters a plan line may vary: (key, former name or
    None, default as a number, methods that read it)."""
    table = json.loads(subprocess.run([program, "inputs", "--json"], capture_output=True, text=True,
                                      check=True).stdout)
    return [(i["key"], i.get("alias"), float(i["default"]), i["methods"])
            for i in table["inputs"] if i.get("setting") and i["methods"]]


def main():
    root = Path(__file__).resolve().parents[1]
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=str(root / "build/host/tarvesk"))
    parser.add_argument("results", nargs="+")
    args = parser.parse_args()
    lines = list(results(args.results))
    if not lines:
        print("no result lines with calls and nfev", file=sys.stderr)
        return 1
    by_method = defaultdict(list)
    for r in lines:
        by_method[r["task"]["method"]].append(r)

    print("method tasks stalled evals/stalled-call converged:calls evals  s/eval   longest s")
    for method in sorted(by_method):
        tasks = by_method[method]
        stalled = [r for r in tasks if r["calls"] >= r["task"]["max_calls"]]
        converged = [r for r in tasks if r["calls"] < r["task"]["max_calls"]]
        per_call = sum(r["nfev"] for r in stalled) / sum(r["calls"] for r in stalled) if stalled else 0
        calls = statistics.fmean(r["calls"] for r in converged) if converged else 0
        evals = statistics.fmean(r["nfev"] for r in converged) if converged else 0
        timed = [r for r in tasks if isinstance(r.get("wall_time"), (int, float))]
        evaluations = sum(r["nfev"] for r in timed)
        per_eval = sum(r["wall_time"] for r in timed) / evaluations if evaluations else float("nan")
        longest = max((r["wall_time"] for r in timed), default=float("nan"))
        print(f"{method:>6} {len(tasks):>5} {len(stalled):>3}/{len(tasks):<4} {per_call:>10.1f}"
              f" {calls:>15.0f} {evals:>6.0f}  {per_eval:.2e} {longest:>8.2f}")

    for name, former, default, readers in parameters(args.program):
        rows = []
        for method in sorted(m for m in by_method if m in readers):
            at = defaultdict(list)
            for r in by_method[method]:
                value = r["task"].get(name, r["task"].get(former))
                if r["calls"] < r["task"]["max_calls"] and value is not None:
                    at[float(value)].append(r["nfev"])
            if len(at) < 2 or default not in at:
                continue
            base = statistics.median(at[default])
            rows.append(f"  method {method}: " + "  ".join(
                f"{value:g}: {statistics.median(v) / base:.2f} ({len(v)})" for value, v in sorted(at.items())))
        if rows:
            print(f"\n{name}: median evaluations of converged tasks over those at {default:g} (tasks)")
            print("\n".join(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
