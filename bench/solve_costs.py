#!/usr/bin/python3
"""What an adjoint sweep, an exact gradient and a Jacobian cost beside a flow
solve, measured side by side on the model library in one process.

Each round times every kind once, in turn, on the same roughness points;
the cost of a kind is the median over rounds of its time over the flow
solve's time in the same round, so that a change of load between rounds
moves both. Run on a machine as quiet as can be had; --write stores the
figures in python/tarvesk/solve_costs.json, the one place every table and
plot of the package reads them from.

    python3 bench/solve_costs.py [--rounds 200] [--write]
"""

import argparse
import datetime
import json
import os
import pathlib
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))

import numpy as np  # noqa: E402

from tarvesk import Model  # noqa: E402
from tarvesk import design  # noqa: E402

TARGET = HERE.parent / "python" / "tarvesk" / "solve_costs.json"


def timed(call, repeat):
    start = time.perf_counter()
    for _ in range(repeat):
        call()
    return (time.perf_counter() - start) / repeat


def measure(rounds, repeat=5):
    model = Model("varied")
    points = [model.initial_guess, model.project((model.initial_guess + model.reference) / 2), model.reference]
    kinds = {
        "flow_solve": lambda n: model.functional(n),
        # The adjoint sweep follows the solve of the same point: its cost is
        # what the pair takes beyond the solve.
        "solve_and_sweep": lambda n: model.adjoint_density(n),
        "exact_gradient": lambda n: design.task_gradient(model, n),
        "jacobian": lambda n: design.jacobian(model, n),
    }
    ratios = {k: [] for k in kinds}
    seconds = {k: [] for k in kinds}
    for r in range(rounds):
        n = points[r % len(points)]
        times = {k: timed(lambda: f(n), repeat) for k, f in kinds.items()}
        for k, t in times.items():
            seconds[k].append(t)
            ratios[k].append(t / times["flow_solve"])
    median = {k: statistics.median(v) for k, v in ratios.items()}
    costs = {"flow_solve": 1.0, "adjoint_sweep": round(median["solve_and_sweep"] - 1, 2),
             "exact_gradient": round(median["exact_gradient"], 2), "jacobian": round(median["jacobian"], 2)}
    return {
        "costs": costs,
        "seconds": {k: statistics.median(v) for k, v in seconds.items()},
        "rounds": rounds,
        "repeat": repeat,
        "cpus_available": len(os.sched_getaffinity(0)),
        "load": open("/proc/loadavg").read().split()[:3],
        "date": datetime.date.today().isoformat(),
        "method": "median over rounds of each kind's time over the flow solve's in the same round; "
                  "an adjoint sweep is a solve with its sweep less the solve",
    }


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--write", action="store_true", help=f"store the figures in {TARGET}")
    args = parser.parse_args(argv)
    result = measure(args.rounds)
    text = json.dumps(result, indent=2) + "\n"
    print(text, end="")
    if args.write:
        TARGET.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
