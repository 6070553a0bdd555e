#!/usr/bin/python3
"""How soon the browser host shows what the runs do, and what counting the
solves costs: the figures the tests leave to this benchmark.

    /usr/bin/python3 bench/host_bench.py [--program build/host/tarvesk] [--json bench-host.json]

- event stream: milliseconds from a call's end in its worker to its event
  at a client of the stream (one run, 10 ms between calls);
- page load beside neighbours: milliseconds to fetch the page's files and
  configuration and open its stream, on a quiet server and beside the
  connections other local processes hold open (50 request heads and 50
  bodies sent a byte at a time, 50 chunked bodies trickled, 50 readers that
  never read, with a 2 KB receive buffer, and 300 idle connections), and
  the ratio of the two medians;
- page lag (headless Chromium): milliseconds from a call's end to the frame
  that put it on the page, each method alone at full speed, then all seven
  at once;
- tab switch: milliseconds to show a tab of 5,000 calls;
- counts overhead: time spent reading the library's counts after each call,
  as a share of the time spent inside the calls (the Python package).

Each figure is printed beside its goal and written, with the processors the
benchmark may use and the load average around it, to the JSON file. The
goals hold on a quiet machine; a loaded one, or fewer processors, lengthens
the lags, and the JSON says how loaded it was. The browser part is left out,
with a line saying why, where no Chromium, chromedriver or python3-selenium
is found.
"""
import argparse
import datetime
import json
import os
import socket
import statistics
import sys
import shutil
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "serve"))
sys.path.insert(0, str(ROOT / "python"))

from serve_fixture import HOST, EventStream, Server, run_body  # noqa: E402

# The goals, in the figures' own units.
GOALS = {
    "event_stream_lag_p95_ms": 50,
    "page_load_beside_neighbours_max_ms": 1000,
    "page_lag_p95_ms": 50,
    "tab_switch_median_ms": 100,
    "counts_overhead_share": 0.05,
}


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def spread(values):
    return {"count": len(values), "p50": round(percentile(values, 0.5), 2),
            "p95": round(percentile(values, 0.95), 2), "max": round(max(values), 2)}


def event_stream_lag(program):
    with Server(program, "--max-runs", "1") as server:
        page = EventStream(server)
        try:
            code, run, _ = server.request("POST", "/api/runs", run_body(session=page.session, delay_ms=10))
            assert code == 201, run
            lags = []
            while True:
                name, data, received = page.next_event()
                if name == "call":
                    lags.append(1000 * (received - data["end_time"]))
                if name == "run" and data["state"] == "finished":
                    break
        finally:
            page.close()
    return spread(lags)


PAGE = ("/", "/style.css", "/chart.min.js", "/curve.js", "/app.js", "/api/config")


def load_page(server):
    """Seconds to fetch the page's files and configuration and open its event stream, as a browser opening
    the page asks for them."""
    start = time.monotonic()
    for path in PAGE:
        code, _, _ = server.request("GET", path, timeout=10)
        if code != 200:
            raise RuntimeError(f"{path}: HTTP {code}")
    EventStream(server, timeout=10).close()
    return time.monotonic() - start


def head(server, first_line, *headers):
    return ("\r\n".join([first_line, f"Host: {HOST}:{server.port}", *headers]) + "\r\n\r\n").encode()


class Neighbours:
    """The connections of the other processes, opened again whenever the
    server closes one (as it does at its request deadline), so that as many
    are held all the while."""

    KINDS = {"slow head": 50, "slow body": 50, "chunked trickle": 50, "slow reader": 50, "idle": 300}

    def __init__(self, server):
        self.server = server
        self.held = {kind: [] for kind in self.KINDS}
        self.stop = threading.Event()
        for kind, count in self.KINDS.items():
            for _ in range(count):
                self.held[kind].append(self.open(kind))
        self.thread = threading.Thread(target=self.keep)
        self.thread.start()

    def open(self, kind):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if kind == "slow reader":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        s.settimeout(5)
        s.connect((HOST, self.server.port))
        s.setblocking(False)
        if kind == "slow head":
            s.send(f"GET / HTTP/1.1\r\nHost: {HOST}:{self.server.port}\r\n".encode())
        elif kind == "slow body":
            s.send(head(self.server, "POST /api/runs HTTP/1.1", "Content-Type: application/json",
                        "Content-Length: 60000"))
        elif kind == "chunked trickle":
            s.send(head(self.server, "POST /api/runs HTTP/1.1", "Content-Type: application/json",
                        "Transfer-Encoding: chunked"))
        elif kind == "slow reader":
            s.send(head(self.server, "GET /chart.min.js HTTP/1.1") * 4)
        return s

    def keep(self):
        while not self.stop.wait(0.25):
            for kind, sockets in self.held.items():
                for i, s in enumerate(sockets):
                    try:
                        if kind == "slow head":
                            s.send(b"X-Slow: 1\r\n")
                        elif kind == "slow body":
                            s.send(b" ")
                        elif kind == "chunked trickle":
                            s.send(b"1\r\n \r\n")
                        if kind != "slow reader" and s.recv(65536, socket.MSG_PEEK) == b"":
                            raise ConnectionResetError
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                        sockets[i] = self.open(kind)

    def close(self):
        self.stop.set()
        self.thread.join(10)
        for sockets in self.held.values():
            for s in sockets:
                s.close()


def page_load_beside_neighbours(program, loads=9):
    """The page's load on a quiet server, then beside the connections that other local processes hold open,
    and the ratio of the medians."""
    with Server(program, "--max-runs", "2") as server:
        load_page(server)  # the process's first pages are paid for here
        quiet = [load_page(server) for _ in range(loads)]
        neighbours = Neighbours(server)
        try:
            beside = []
            for _ in range(loads):
                beside.append(load_page(server))
                time.sleep(0.3)
        finally:
            neighbours.close()
    ms = lambda values: {"p50_ms": round(1000 * statistics.median(values), 1),  # noqa: E731
                         "max_ms": round(1000 * max(values), 1), "loads_ms": [round(1000 * t, 1) for t in values]}
    return {"held": dict(Neighbours.KINDS), "quiet": ms(quiet), "beside": ms(beside),
            "ratio_of_medians": round(statistics.median(beside) / statistics.median(quiet), 2)}


def browser_figures(program, tab_repetitions=5):
    import browser_test as bt
    chromium, driver = bt.find_browser()
    if not chromium or not driver:
        return None, "no Chromium or chromedriver found"
    try:
        import selenium  # noqa: F401
        from selenium.webdriver.common.by import By
    except ImportError:
        return None, "python3-selenium is not installed"
    profile = tempfile.mkdtemp(prefix="tarvesk-bench-chromium-")
    browser = None
    server = Server(program, "--max-runs", "7")
    try:
        browser = bt.start_browser(chromium, driver, profile)
        browser.set_page_load_timeout(20)
        browser.get(server.url)
        bt.wait_for(lambda: browser.find_element(By.ID, "connection").text == "connected", 10, "the event stream")
        delay = browser.find_element(By.ID, "delay_ms")
        delay.clear()
        delay.send_keys("0")
        lags = {}
        for method in range(7):
            bt.select_methods(browser, [method])
            ids = bt.run_batch(browser, 1)
            lags[f"method {method}"] = spread(bt.lags_ms(browser, ids))
        bt.select_methods(browser, list(range(7)))
        ids = bt.run_batch(browser, 7)
        lags["all seven at once"] = spread(bt.lags_ms(browser, ids))
        switches = [browser.execute_async_script(bt.TAB_OF_5000_CALLS) for _ in range(tab_repetitions)]
        tab = {"repetitions_ms": [round(t, 1) for t in switches], "median_ms": round(statistics.median(switches), 1)}
        return {"page_lag_ms": lags, "tab_switch_5000_calls": tab}, None
    finally:
        if browser is not None:
            browser.quit()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)


def counts_overhead(library):
    if library:
        os.environ["TARVESK_LIBRARY"] = library
    from tarvesk import task as task_module
    from tarvesk.task import Task

    spent = [0.0]
    read = task_module._TaskCountsExport.counts_at_write

    def timed(self):
        start = time.perf_counter()
        try:
            return read(self)
        finally:
            spent[0] += time.perf_counter() - start

    task_module._TaskCountsExport.counts_at_write = timed
    try:
        inside = 0.0
        calls = 0
        for method in range(7):
            with Task(method=method, curve="varied") as t:
                t.run()
                inside += t.seconds
                calls += len(t.records)
    finally:
        task_module._TaskCountsExport.counts_at_write = read
    return {"calls": calls, "read_s": round(spent[0], 6), "library_s": round(inside, 4),
            "share": round(spent[0] / inside, 5)}


def machine(when):
    return {"usable_processors": len(os.sched_getaffinity(0)), "processors": os.cpu_count(),
            f"load_average_{when}": [round(x, 2) for x in os.getloadavg()]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=str(ROOT / "build/host/tarvesk"))
    parser.add_argument("--library", default=str(ROOT / "build/libTarvesk.so"),
                        help="task library for the counts overhead")
    parser.add_argument("--json", default="bench-host.json", help="where the figures are written")
    args = parser.parse_args()

    report = {"time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
              "goals": GOALS, "machine": machine("before")}
    print(f"{report['machine']['usable_processors']} usable processors of {report['machine']['processors']}; "
          f"load average {report['machine']['load_average_before']}")

    lag = report["event_stream_lag_ms"] = event_stream_lag(args.program)
    print(f"event stream lag: {lag['count']} calls, p50 {lag['p50']} ms, p95 {lag['p95']} ms "
          f"(goal {GOALS['event_stream_lag_p95_ms']} ms), max {lag['max']} ms")

    load = report["page_load_beside_neighbours"] = page_load_beside_neighbours(args.program)
    held = ", ".join(f"{kind} {n}" for kind, n in load["held"].items())
    print(f"page load, quiet: median {load['quiet']['p50_ms']} ms, max {load['quiet']['max_ms']} ms")
    print(f"page load beside {held}: median {load['beside']['p50_ms']} ms, max {load['beside']['max_ms']} ms "
          f"(goal {GOALS['page_load_beside_neighbours_max_ms']} ms); ratio of the medians "
          f"{load['ratio_of_medians']}")

    figures, why = browser_figures(args.program)
    if figures is None:
        print(f"page lag and tab switch: left out, {why}")
        report["browser"] = {"left_out": why}
    else:
        report.update(figures)
        for label, f in figures["page_lag_ms"].items():
            print(f"page lag, {label}: {f['count']} calls, p50 {f['p50']} ms, p95 {f['p95']} ms "
                  f"(goal {GOALS['page_lag_p95_ms']} ms), max {f['max']} ms")
        tab = figures["tab_switch_5000_calls"]
        print(f"tab switch to 5000 calls: median {tab['median_ms']} ms (goal {GOALS['tab_switch_median_ms']} ms), "
              f"runs {tab['repetitions_ms']}")

    counts = report["counts_overhead"] = counts_overhead(args.library)
    print(f"counts overhead: {counts['read_s'] * 1000:.2f} ms reading beside {counts['library_s'] * 1000:.0f} ms "
          f"in {counts['calls']} calls: {100 * counts['share']:.2f} % "
          f"(goal {100 * GOALS['counts_overhead_share']:.0f} %)")

    report["machine"].update(machine("after"))
    Path(args.json).write_text(json.dumps(report, indent=2) + "\n")
    print(f"written to {args.json}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
