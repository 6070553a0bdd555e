"""The host benchmark writes its figures: each with its count and p50 <= p95
<= max, the processors it was allowed and the load around it. No figure is
held against its goal here; that is for a reader of the JSON.

    python3 check_host_bench.py PROGRAM LIBRARY JSON
"""
import json
import os
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent / "host_bench.py"


def main(program, library, out):
    run = subprocess.run([sys.executable, str(BENCH), "--program", program, "--library", library, "--json", out],
                         capture_output=True, text=True, timeout=280)
    print(run.stdout, run.stderr)
    assert run.returncode == 0, run.returncode
    report = json.loads(Path(out).read_text())
    assert report["machine"]["usable_processors"] == len(os.sched_getaffinity(0)), report["machine"]
    for key in ("load_average_before", "load_average_after"):
        assert len(report["machine"][key]) == 3, report["machine"]
    spreads = [report["event_stream_lag_ms"]]
    if "left_out" not in report.get("browser", {}):
        lags = report["page_lag_ms"]
        assert list(lags) == [f"method {m}" for m in range(7)] + ["all seven at once"], list(lags)
        spreads += lags.values()
        assert len(report["tab_switch_5000_calls"]["repetitions_ms"]) > 0
    for s in spreads:
        assert s["count"] > 0 and 0 < s["p50"] <= s["p95"] <= s["max"], s
    load = report["page_load_beside_neighbours"]
    assert sum(load["held"].values()) == 500, load
    for part in ("quiet", "beside"):
        assert len(load[part]["loads_ms"]) > 0 and 0 < load[part]["p50_ms"] <= load[part]["max_ms"], load
    assert load["ratio_of_medians"] > 0, load
    counts = report["counts_overhead"]
    assert counts["calls"] > 0 and counts["library_s"] > 0 and counts["share"] >= 0, counts
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
