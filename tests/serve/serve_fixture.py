"""Starts `tarvesk serve` on a free port of 127.0.0.1 and talks to it.

Every request is bounded in time; stop() ends the server and with it
every worker it started."""

import http.client
import json
import os
import re
import select
import signal
import socket
import subprocess
import time

HOST = "127.0.0.1"


def cli_records(tarvesk, *arguments):
    """The per-call records of `tarvesk run --json` with these arguments; the
    closing result line is left out."""
    out = subprocess.run([tarvesk, "run", "--json", *arguments], capture_output=True, text=True, timeout=120)
    lines = [json.loads(line) for line in out.stdout.strip().splitlines()]
    return [line for line in lines if "result" not in line]


class Server:
    def __init__(self, tarvesk, *args, port=0, processors=None):
        """processors: the set of processors the server may run on (its
        CPU affinity), or None for those of this process."""
        pin = (lambda: os.sched_setaffinity(0, processors)) if processors else None
        self.process = subprocess.Popen([tarvesk, "serve", "--port", str(port), *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, preexec_fn=pin)
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        if not ready:
            self.stop()
            raise RuntimeError("tarvesk serve printed no URL within 10 s")
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.stop()
            raise RuntimeError(f"no URL in {line!r}")
        self.port = int(match.group(1))
        self.url = f"http://{HOST}:{self.port}/"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def request(self, method, path, body=None, headers=None, timeout=10):
        """Returns (status, parsed JSON or raw text, response headers)."""
        conn = http.client.HTTPConnection(HOST, self.port, timeout=timeout)
        try:
            all_headers = {"Host": f"{HOST}:{self.port}"}
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
                all_headers["Content-Type"] = "application/json"
            all_headers.update(headers or {})
            conn.request(method, path, body=body, headers=all_headers)
            res = conn.getresponse()
            raw = res.read().decode("utf-8", "replace")
            try:
                data = json.loads(raw)
            except ValueError:
                data = raw
            return res.status, data, dict(res.getheaders())
        finally:
            conn.close()

    def wait_finished(self, run_id, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status, run, _ = self.request("GET", f"/api/runs/{run_id}")
            if status == 200 and run["state"] == "finished":
                return run
            time.sleep(0.05)
        raise AssertionError(f"run {run_id} did not finish within {timeout} s")

    def children(self):
        """Process ids of the server's workers."""
        pids = []
        for task in os.listdir(f"/proc/{self.process.pid}/task"):
            with open(f"/proc/{self.process.pid}/task/{task}/children") as f:
                pids += [int(p) for p in f.read().split()]
        return pids

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")


class EventStream:
    """One page's server-sent events, read from a plain socket."""

    def __init__(self, server, timeout=10):
        self.sock = socket.create_connection((HOST, server.port), timeout=timeout)
        self.sock.sendall(f"GET /api/events HTTP/1.1\r\nHost: {HOST}:{server.port}\r\n"
                          f"Accept: text/event-stream\r\n\r\n".encode())
        self.buffer = b""
        head = self._until(b"\r\n\r\n")
        if b" 200 " not in head.split(b"\r\n")[0]:
            raise AssertionError(f"event stream refused: {head[:200]!r}")
        self.pending = []
        name, data, _ = self.next_event()
        assert name == "hello", name
        self.session = data["session"]

    def _until(self, marker):
        while marker not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("event stream closed")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(marker, 1)
        return head

    def _read_chunk_payload(self):
        # Chunked transfer: size line, payload, CRLF.
        size = int(self._until(b"\r\n").split(b";")[0], 16)
        while len(self.buffer) < size + 2:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("event stream closed")
            self.buffer += chunk
        payload, self.buffer = self.buffer[:size], self.buffer[size + 2:]
        return payload

    def next_event(self):
        """(name, data, time received) of the next event; comments are skipped."""
        while not self.pending:
            payload = self._read_chunk_payload()
            received = time.monotonic()
            text = payload.decode()
            for block in text.split("\n\n"):
                name, data = None, None
                for line in block.split("\n"):
                    if line.startswith("event: "):
                        name = line[7:]
                    elif line.startswith("data: "):
                        data = json.loads(line[6:])
                if name:
                    self.pending.append((name, data, received))
        return self.pending.pop(0)

    def close(self):
        self.sock.close()


def run_body(**changes):
    body = {"curve": [100, 150, 170, 120, 60, 90, 140], "method": 1, "curvature": 0.9, "forcing": 0.5,
            "history": 5, "inner": 10, "max_calls": 5000, "delay_ms": 0}
    body.update(changes)
    return body
