#!/usr/bin/python3
"""How long the page of `tarvesk serve` takes to load (its five files, its
configuration and the first event of its stream, as a browser opening it
asks for them) on a quiet server, and beside connections that other local
processes hold open: 50 bodies sent a byte at a time, 50 chunked bodies
trickled, 50 readers that never read (a 2 KB receive buffer) and 300 idle
connections. The figure is the ratio of the loads' median beside them to the
quiet median; the goal is that they cost the page nothing that a person
would see (a load stays well under a second).

    /usr/bin/python3 bench/page_load_neighbours.py [--program build/host/tarvesk] [--loads 9]

Everything talks to 127.0.0.1 only, and every connection it opens is
closed before it ends. The load average is printed beside the figures.
"""
import argparse
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "serve"))
from serve_fixture import HOST, EventStream, Server  # noqa: E402

PAGE = ("/", "/style.css", "/chart.min.js", "/curve.js", "/app.js", "/api/config")


def load_page(server):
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

    KINDS = {"slow body": 50, "chunked trickle": 50, "slow reader": 50, "idle": 300}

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
        if kind == "slow body":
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
                        if kind == "slow body":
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default="build/host/tarvesk")
    parser.add_argument("--loads", type=int, default=9)
    args = parser.parse_args()
    with Server(args.program, "--max-runs", "2") as server:
        load_page(server)  # the first load warms nothing the others need, but pays for the process's first pages
        quiet = [load_page(server) for _ in range(args.loads)]
        neighbours = Neighbours(server)
        try:
            beside = []
            for _ in range(args.loads):
                beside.append(load_page(server))
                time.sleep(0.3)
        finally:
            neighbours.close()
    held = ", ".join(f"{kind} {n}" for kind, n in Neighbours.KINDS.items())
    print(f"load average {os.getloadavg()[0]:.2f} on {len(os.sched_getaffinity(0))} usable processors")
    print(f"page load, quiet: median {1000 * statistics.median(quiet):.1f} ms, max {1000 * max(quiet):.1f} ms")
    print(f"page load beside {held}: median {1000 * statistics.median(beside):.1f} ms, "
          f"max {1000 * max(beside):.1f} ms")
    print(f"ratio of the medians (beside / quiet): {statistics.median(beside) / statistics.median(quiet):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
