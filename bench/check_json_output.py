"""The benchmark under --benchmark_format=json: stdout is one JSON document
with every repetition and its aggregates, and the goal ratios go to stderr.

    python3 check_json_output.py build/bench/flow_benchmark
"""

import collections
import json
import subprocess
import sys

# The default number of repetitions the benchmark runs when the command
# line gives none.
DEFAULT_REPETITIONS = 9
TIMED = ("BM_SolveFlow", "BM_AdjointGradient", "BM_Floor", "BM_ExactGradient", "BM_ReverseGradient",
         "BM_Jacobian")
# The ratios that the goal reader prints from those benchmarks.
RATIOS = ("(solve + sweep) / BM_Floor", "sweep / solve", "(solve + sweep) / solve", "exact gradient / solve",
          "reverse gradient / solve", "Jacobian / solve")


def main(binary):
    run = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_min_time=0.001",
         "--benchmark_filter=^(" + "|".join(TIMED) + ")$"],
        capture_output=True, text=True, timeout=300, check=True)
    report = json.loads(run.stdout)
    repetitions = collections.Counter(
        b["run_name"] for b in report["benchmarks"] if b["run_type"] == "iteration")
    medians = {b["run_name"] for b in report["benchmarks"] if b.get("aggregate_name") == "median"}
    failures = []
    for name in TIMED:
        if repetitions[name] != DEFAULT_REPETITIONS:
            failures.append(f"{name}: {repetitions[name]} repetitions, not {DEFAULT_REPETITIONS}")
        if name not in medians:
            failures.append(f"{name}: no median")
    for ratio in RATIOS:
        if ratio not in run.stderr:
            failures.append(f"no ratio {ratio!r} on stderr")
    if "Goals" in run.stdout:
        failures.append("the goal ratios are mixed into the JSON on stdout")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
