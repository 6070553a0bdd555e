#!/usr/bin/python3
"""What the tasks of each method cost, from the result lines of sweeps: the
figures behind the sweep's estimate of a task's time before any time of it
is known (host/sweep/DispatchOrder.cpp), to measure them again.

    /usr/bin/python3 bench/dispatch_costs.py results.jsonl [more.jsonl ...]

Per method: tasks; the share that stalled (ran to their call limit) and
the evaluations (flow solves, `nfev`) a call of those; the mean calls and
evaluations of the tasks that converged before it; the seconds of one
evaluation (wall_time / nfev over all tasks); the longest task. Then, for
each parameter given more than one value, the median evaluations of the
converged tasks at each value over those at the parameter's default, per
method that reads it. Lines of failed tasks (no nfev) are left out.
"""
import argparse
import json
import statistics
import sys
from collections import defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
from tarvesk.inputs import ALIASES, INPUTS, SETTINGS  # noqa: E402

# The methods' parameters at their defaults, from the table of inputs.
DEFAULTS = {name: float(INPUTS[name]["default"]) if INPUTS[name]["kind"] == "open_unit" else INPUTS[name]["default"]
            for name in SETTINGS if INPUTS[name]["methods"]}
OLDER_NAMES = {key: alias for alias, key in ALIASES.items()}


def parameter(task, name):
    """A parameter of a plan line, by its name or (lines of older sweeps) its older one."""
    return task.get(name, task.get(OLDER_NAMES.get(name)))


def results(paths):
    for path in paths:
        for row in Path(path).read_text().splitlines():
            if not row.strip():
                continue
            line = json.loads(row)
            if isinstance(line.get("nfev"), int) and isinstance(line.get("calls"), int) and "task" in line:
                yield line


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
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

    for name, default in DEFAULTS.items():
        rows = []
        for method in sorted(by_method):
            at = defaultdict(list)
            for r in by_method[method]:
                if r["calls"] < r["task"]["max_calls"] and parameter(r["task"], name) is not None:
                    at[parameter(r["task"], name)].append(r["nfev"])
            if len(at) < 2 or default not in at:
                continue
            base = statistics.median(at[default])
            rows.append(f"  method {method}: " + "  ".join(
                f"{value}: {statistics.median(v) / base:.2f} ({len(v)})" for value, v in sorted(at.items())))
        if rows:
            print(f"\n{name}: median evaluations of converged tasks over those at {default} (tasks)")
            print("\n".join(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
