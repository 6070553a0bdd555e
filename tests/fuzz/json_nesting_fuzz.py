#!/usr/bin/python3
"""Nested JSON against every reader of the tools, for a fixed time: plan
lines (`tarvesk sweep run`), results lines (`sweep report` and a resumed
`sweep run`), the run API of `tarvesk serve` (a run body and a stop body)
and the Python package's sweep. Each round draws lines that nest arrays
and objects to a depth from 1 to 2,000,000 (log-uniform), in some field
or as the whole line, with brackets inside strings now and then and the
closing brackets cut off now and then.

What must hold, every round: no reader crashes or hangs (an exit by a
signal, a time-out or a server that stops answering is a finding); a line
nested deeper than 64 levels outside its strings is refused with "nests
deeper than 64 levels", a line within that depth never is; the good lines
around a refused one still run, and the report still counts them.

    json_nesting_fuzz.py --program TARVESK [--seconds 60] [--seed N]

Exit status 0 when nothing was found; each finding is printed with the
round's seed, which reproduces it.
"""
import argparse
import importlib
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "serve"))

sweep_module = importlib.import_module("tarvesk.sweep")
from serve_fixture import Server  # noqa: E402

LIMIT = 64
REASON = f"nests deeper than {LIMIT} levels"
GOOD = '{"id":"good","method":1,"curve":"varied","max_calls":3}'
TIMEOUT = 60


def depth_outside_strings(text):
    """The deepest nesting of arrays and objects outside strings."""
    level = deepest = 0
    in_string = escaped = False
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
            deepest = max(deepest, level)
        elif c in "]}" and level > 0:
            level -= 1
    return deepest


def nested(rng, depth):
    """A value nested depth levels deep, of arrays, objects or both."""
    kind = rng.choice(["array", "object", "mixed"])
    opens, closes = [], []
    for _ in range(depth):
        if kind == "array" or (kind == "mixed" and rng.random() < 0.5):
            opens.append("[")
            closes.append("]")
        else:
            opens.append('{"k":')
            closes.append("}")
    inner = rng.choice(["1", '"x"', "null", '"]]]}}}"'])
    text = "".join(opens) + inner + "".join(reversed(closes))
    if rng.random() < 0.1:
        text = text[: len(text) - rng.randint(1, max(1, depth))]  # cut off: not valid JSON
    return text


def plan_line(rng, depth):
    """A plan line with a value nested depth deep in some place."""
    value = nested(rng, depth)
    where = rng.choice(["method", "curve", "extra", "whole", "string"])
    if where == "whole":
        return value
    if where == "string":
        # The brackets inside a string: no nesting at all.
        return json.dumps({"id": "[" * depth + "{" * depth, "method": 1, "curve": "varied", "max_calls": 3})
    if where == "extra":
        return '{"id":"deep","method":1,"curve":"varied","x":' + value + "}"
    if where == "curve":
        return '{"id":"deep","method":1,"curve":' + value + "}"
    return '{"id":"deep","method":' + value + ',"curve":"varied"}'


def draw_depth(rng):
    return max(1, int(round(2 ** rng.uniform(0, 21))))


class Findings:
    def __init__(self):
        self.items = []

    def add(self, seed, what):
        self.items.append(f"seed {seed}: {what}")
        print(f"finding: seed {seed}: {what}", flush=True)


def run(argv, **kw):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT, **kw)
    except subprocess.TimeoutExpired:
        return None


def check_plan(program, directory, seed, line, findings):
    deep = depth_outside_strings(line) > LIMIT
    plan = directory / "plan.jsonl"
    plan.write_text(GOOD + "\n" + line + "\n")
    out = directory / "results.jsonl"
    if out.exists():
        out.unlink()
    done = run([program, "sweep", "run", str(plan), "--out", str(out), "--quiet", "--jobs", "1"])
    if done is None or done.returncode < 0 or done.returncode > 2:
        findings.add(seed, f"sweep run ended with {None if done is None else done.returncode}")
        return
    refused = f"line 2: the JSON {REASON}" in done.stderr
    if deep != refused:
        findings.add(seed, f"plan line nested {depth_outside_strings(line)} deep: refused for depth is {refused}")
    ids = [json.loads(r)["id"] for r in out.read_text().splitlines() if r.strip()] if out.exists() else []
    if "good" not in ids:
        findings.add(seed, "the good plan line did not run beside the nested one")


def check_results(program, directory, seed, line, findings):
    out = directory / "results.jsonl"
    if not out.exists():
        return
    good = [r for r in out.read_text().splitlines() if '"id":"good"' in r]
    if not good:
        return
    out.write_text(good[0] + "\n" + line + "\n")
    report = run([program, "sweep", "report", str(out), "--out", str(directory / "report")])
    if report is None or report.returncode != 0:
        findings.add(seed, f"sweep report ended with {None if report is None else report.returncode}")
    plan = directory / "plan.jsonl"
    plan.write_text(GOOD + "\n")
    resume = run([program, "sweep", "run", str(plan), "--out", str(out), "--quiet", "--jobs", "1"])
    if resume is None or resume.returncode not in (0, 1):
        findings.add(seed, f"a resumed sweep run ended with {None if resume is None else resume.returncode}")
    try:
        sweep_module._read_results(out)
    except RecursionError:
        findings.add(seed, "Python's sweep raised RecursionError on a results line")


def check_python(seed, line, findings):
    if sweep_module._nests_within(line) != (depth_outside_strings(line) <= LIMIT):
        findings.add(seed, "Python's depth guard and the measured depth disagree")
    try:
        sweep_module._line_id(line)
    except RecursionError:
        findings.add(seed, "Python's sweep raised RecursionError on a plan line")


def check_server(server, seed, rng, findings):
    depth = draw_depth(rng)
    for path, body in (("/api/runs", '{"method":' + nested(rng, depth) + "}"),
                       ("/api/runs/stop", '{"runs":' + nested(rng, depth) + "}")):
        try:
            status, _, _ = server.request("POST", path, body=body, headers={"Content-Type": "application/json"})
        except OSError as error:
            findings.add(seed, f"POST {path} nested {depth} deep: {error}")
            return False
        # Deeper than the limit: refused as a bad request. Within it the body
        # may even be a good one ({"runs": [1]} stops nothing and says so).
        if (depth > LIMIT and not 400 <= status < 500) or status >= 500:
            findings.add(seed, f"POST {path} nested {depth} deep answered {status}")
    try:
        status, _, _ = server.request("GET", "/api/config")
    except OSError as error:
        findings.add(seed, f"the server stopped answering: {error}")
        return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    base = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    findings = Findings()
    rounds = 0
    end = time.monotonic() + args.seconds
    with tempfile.TemporaryDirectory() as tmp, Server(args.program) as server:
        directory = Path(tmp)
        while time.monotonic() < end or rounds == 0:
            seed = base + rounds
            rng = random.Random(seed)
            line = plan_line(rng, draw_depth(rng))
            check_python(seed, line, findings)
            check_plan(args.program, directory, seed, line, findings)
            check_results(args.program, directory, seed, line, findings)
            if not check_server(server, seed, rng, findings):
                break
            rounds += 1
    print(f"json nesting: {rounds} rounds from seed {base}, {len(findings.items)} finding(s)")
    return 1 if findings.items else 0


if __name__ == "__main__":
    sys.exit(main())
