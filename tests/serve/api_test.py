"""The JSON API and the server of `tarvesk serve`, spoken to as a client
would: bad bodies and headers, workers that die or hang, pages that go
away, and many runs at once.

Usage: api_test.py TARVESK [TestClass...]"""

import ctypes
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from serve_fixture import HOST, EventStream, Server, cli_records, run_body  # noqa: E402

TARVESK = None


def cli_last_record(method, curve, *options):
    return cli_records(TARVESK, "--method", str(method), "--curve", ",".join(str(v) for v in curve), *options)[-1]


def cli_call_count(method):
    return len(cli_records(TARVESK, "--method", str(method)))


def wait_state(server, run_id, state, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        _, run, _ = server.request("GET", f"/api/runs/{run_id}")
        if run["state"] == state:
            return run
        time.sleep(0.02)
    raise AssertionError(f"run {run_id} never reached {state}")


def raw_answer(sock, until=b"\r\n\r\n"):
    """What the server sends on sock up to `until` or its close."""
    answer = b""
    try:
        while until not in answer:
            chunk = sock.recv(65536)
            if not chunk:
                break
            answer += chunk
    except ConnectionResetError:
        pass
    return answer


def json_of(answer):
    return json.loads(answer.split(b"\r\n\r\n", 1)[1])


class ServerCase(unittest.TestCase):
    """One server for all tests of the class, started with ARGS."""

    ARGS = ("--max-runs", "2")

    @classmethod
    def setUpClass(cls):
        cls.server = Server(TARVESK, *cls.ARGS)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


class BodyValidation(ServerCase):
    """Every field wrong in turn: 400 naming it, and nothing changes."""

    def post(self, body, content_type="application/json"):
        text = body if isinstance(body, str) else json.dumps(body)
        return self.server.request("POST", "/api/runs", text, {"Content-Type": content_type})

    def assert_refused(self, body, field, status=400):
        code, data, _ = self.post(body)
        self.assertEqual(code, status, (body, data))
        self.assertEqual(data["field"], field, data)
        if field:
            self.assertIn(field, data["error"])
        return data["error"]

    def test_the_call_limit_is_stated_and_refused_at_this_servers_bound(self):
        # /api/config states the range this server takes, and a run above it is refused in the row's words.
        _, config, _ = self.server.request("GET", "/api/config")
        row = next(i for i in config["inputs"] if i["key"] == "max_calls")
        bound = config["max_call_limit"]
        self.assertEqual((row["lowest"], row["highest"], row["range"]), (1, bound, f"1..{bound}"))
        for calls in (bound + 1, 30000, 10 ** 8):
            error = self.assert_refused(run_body(max_calls=calls), "max_calls")
            self.assertEqual(error, row["outside"].format(name="max_calls", value=calls))
        code, data, _ = self.post(run_body(max_calls=bound))
        self.assertEqual(code, 201, data)
        self.assertEqual(self.server.wait_finished(data["id"])["max_calls"], bound)

    def test_each_wrong_field_is_named(self):
        cases = [
            ("curve", {"curve": None}),
            ("curve", {"curve": [1, 2, 3, 4, 5, 6]}),
            ("curve", {"curve": "wavy"}),
            ("curve[2]", {"curve": [100, 150, "abc", 120, 60, 90, 140]}),
            ("curve[3]", {"curve": [100, 150, 170, 900, 60, 90, 140]}),
            ("curve[0]", {"curve": [-140, 150, 170, 120, 60, 90, 140]}),
            ("curve[6]", {"curve": [100, 150, 170, 120, 60, 90, [140]]}),
            ("method", {"method": 7}),
            ("method", {"method": -1}),
            ("method", {"method": 1.5}),
            ("method", {"method": "1"}),
            ("method", {"method": True}),
            ("curvature", {"curvature": 0}),
            ("curvature", {"curvature": 1}),
            ("curvature", {"curvature": "0.9"}),
            ("curvature", {"curvature": None}),
            ("forcing", {"forcing": -0.5}),
            ("forcing", {"forcing": 1.0}),
            ("history", {"history": 0}),
            ("history", {"history": 65537}),
            ("history", {"history": 2.5}),
            ("inner", {"inner": 1}),
            ("inner", {"inner": 1002}),
            ("max_calls", {"max_calls": 0}),
            ("max_calls", {"max_calls": 20001}),
            ("delay_ms", {"delay_ms": -1}),
            ("delay_ms", {"delay_ms": 5001}),
            ("paused", {"paused": "yes"}),
            ("session", {"session": 5}),
            ("session", {"session": "no-such-page"}),
            ("colour", {"colour": "red"}),
        ]
        for field, change in cases:
            with self.subTest(field=field, change=change):
                self.assert_refused(run_body(**change), field)

    def test_a_field_left_out_takes_the_tables_default(self):
        _, config, _ = self.server.request("GET", "/api/config")
        defaults = {i["key"]: i["default"] for i in config["inputs"]}
        # Only the method and the call limit given, then nothing at all: the
        # run is the command line's with the same options, the rest defaults.
        for body, options in (({"method": 3, "max_calls": 60}, ["--method", "3", "--max-calls", "60"]),
                              ({}, [])):
            with self.subTest(body=body):
                code, run, _ = self.post(body)
                self.assertEqual(code, 201, run)
                done = self.server.wait_finished(run["id"])
                self.assertEqual(done["delay_ms"], config["default_delay_ms"])
                for key in ("curvature", "forcing"):
                    self.assertEqual(done[key], float(defaults[key]), key)
                out = subprocess.run([TARVESK, "run", "--json", *options], capture_output=True, text=True,
                                     timeout=120)
                cli = json.loads(out.stdout.strip().splitlines()[-1])["result"]
                for key in ("status", "nit", "calls", "nfev", "njev", "fun", "error_norm", "settings"):
                    self.assertEqual(done["result"][key], cli[key], key)

    def test_refusals_quote_the_value_and_name_the_nearest_field(self):
        cases = [
            ({"history": "5"}, "history", "history: '5' is not a whole number"),
            ({"curvature": "0.9"}, "curvature", "curvature: '0.9' is not a number"),
            ({"metod": 1}, "metod", "metod: unknown field; did you mean method?"),
            ({"max_call": 10}, "max_call", "did you mean max_calls?"),
            ({"delayms": 10}, "delayms", "did you mean delay_ms?"),
            ({"curve": "Varied"}, "curve", "did you mean varied?"),
            ({"zzzzzzzz": 1}, "zzzzzzzz", "zzzzzzzz: unknown field"),
        ]
        for change, field, words in cases:
            with self.subTest(change=change):
                self.assertIn(words, self.assert_refused(run_body(**change), field))
        self.assertNotIn("did you mean", self.assert_refused({"zzzzzzzz": 1}, "zzzzzzzz"))

    def test_texts_that_no_json_encoder_writes(self):
        good = json.dumps(run_body())
        cases = [
            (good.replace('"curvature": 0.9', '"curvature": NaN'), None),
            (good.replace('"curvature": 0.9', '"curvature": Infinity'), None),
            (good.replace('"curvature": 0.9', '"curvature": 1e999'), "curvature"),
            (good.replace('"curvature": 0.9', '"curvature": 1e99999'), "curvature"),
            (good.replace('"history": 5', '"history": 99999999999999999999999'), "history"),
            (good.replace('"history": 5', '"history": 1e30'), "history"),
            (good.replace('"method": 1', '"method": 1, "method": 2'), "method"),
            (good[:-1], None),
            ("[1, 2, 3]", None),
            ("", None),
            ("[" * 60000, None),
        ]
        for text, field in cases:
            with self.subTest(text=text[:60]):
                self.assert_refused(text, field)

    def test_refused_numbers_are_echoed_as_sent(self):
        good = run_body()
        sent = {"method": "6.14293298947793982272e-183", "curvature": "1.000000000000000000001", "forcing": "-0.25e0",
                "history": "1e30", "inner": "1002", "max_calls": "0", "delay_ms": "5000.5"}
        for field, text in sent.items():
            with self.subTest(field=field, text=text):
                body = json.dumps(good).replace(f'"{field}": {json.dumps(good[field])}', f'"{field}": {text}')
                error = self.assert_refused(body, field)
                self.assertTrue(f": {text} is outside" in error or f": '{text}' is not" in error, error)
        for i in range(7):
            with self.subTest(point=i):
                curve = ["100"] * 7
                curve[i] = "756.5000000001"
                body = json.dumps(good).replace(json.dumps(good["curve"]), "[" + ", ".join(curve) + "]")
                error = self.assert_refused(body, f"curve[{i}]")
                self.assertIn("756.5000000001 is outside -133.499 to 756.496", error)

    def test_an_overshooting_spline_is_refused(self):
        # Each point is reachable, but the cubic between the two high ones
        # overshoots the roughness 0.1.
        error = self.assert_refused(run_body(curve=[-133, 756, 756, -133, 0, 0, 0]), "curve")
        self.assertIn("interpolated", error)

    def test_a_body_that_is_not_json_typed_is_refused(self):
        for content_type, code in (("text/plain", 415), ("application/jsonp", 415), ("application/json-seq", 415),
                                   ("application/jsonx; charset=utf-8", 415), ("", 415),
                                   ("application/json", 201), ("Application/JSON", 201),
                                   ("application/json; charset=utf-8", 201), ("application/json ;charset=utf-8", 201)):
            answer, data, _ = self.post(run_body(max_calls=1), content_type=content_type)
            self.assertEqual(answer, code, (content_type, data))

    def test_refusals_change_nothing_and_a_good_body_still_runs(self):
        for body in (run_body(method=9), run_body(curve=[1] * 7 + [1]), "{"):
            self.post(body)
        _, listing, _ = self.server.request("GET", "/api/runs")
        before = len(listing["runs"])
        code, run, _ = self.post(run_body(method=2, curvature=0.3))
        self.assertEqual(code, 201, run)
        done = self.server.wait_finished(run["id"])
        self.assertEqual(done["status"], "converged")
        _, listing, _ = self.server.request("GET", "/api/runs")
        self.assertEqual(len(listing["runs"]), before + 1)
        # The numbers reach the library as the command line passes them.
        _, calls, _ = self.server.request("GET", f"/api/runs/{run['id']}/calls.json")
        last = calls["calls"][-1]
        cli = cli_last_record(2, run_body()["curve"], "--curvature", "0.3")
        self.assertEqual(last["functional_extended"], cli["functional_extended"])
        self.assertEqual(last["error_norm_extended"], cli["error_norm_extended"])
        self.assertEqual(last["points"], cli["points"])
        self.assertEqual(last["call"], cli["call"])

    def test_csv_download_holds_every_call(self):
        code, run, _ = self.post(run_body(method=0, max_calls=40))
        self.server.wait_finished(run["id"])
        code, text, headers = self.server.request("GET", f"/api/runs/{run['id']}/calls.csv")
        self.assertEqual(code, 200)
        self.assertIn("attachment", headers.get("Content-Disposition", ""))
        rows = text.strip().split("\n")
        self.assertEqual(rows[0].split(",")[:6], ["call", "iteration_count", "nfev", "njev", "functional [m^2 s]",
                                                 "error_norm [s m^(1/6)]"])
        self.assertIn("x1 [host units],y1 [host units]", rows[0])
        self.assertEqual(len(rows), 41)
        self.assertEqual([int(r.split(",")[0]) for r in rows[1:]], list(range(1, 41)))
        # The counts are the library's, call by call, as the command line reports them.
        cli = cli_records(TARVESK, "--method", "0", "--max-calls", "40")
        self.assertEqual([(int(r.split(",")[2]), int(r.split(",")[3])) for r in rows[1:]],
                         [(c["nfev"], c["njev"]) for c in cli])
        # The same CSV as `tarvesk run --csv` of that run, header and rows.
        run_csv = subprocess.run([TARVESK, "run", "--method", "0", "--max-calls", "40", "--csv"], capture_output=True,
                                 text=True, timeout=120)
        self.assertEqual(run_csv.stdout.strip().split("\n"), rows)

    def test_a_finished_run_reports_its_result_as_the_command_line_does(self):
        code, run, _ = self.post(run_body(method=3, curvature=0.7, forcing=0.3))
        done = self.server.wait_finished(run["id"])
        out = subprocess.run([TARVESK, "run", "--json", "--method", "3", "--curvature", "0.7", "--forcing", "0.3",
                              "--curve", ",".join(str(v) for v in run_body()["curve"])],
                             capture_output=True, text=True, timeout=120)
        cli = json.loads(out.stdout.strip().splitlines()[-1])["result"]
        result = done["result"]
        for key in ("status", "success", "message", "nit", "calls", "nfev", "njev", "fun", "error_norm",
                    "initial_error_norm", "warnings", "final_roughness", "settings"):
            self.assertEqual(result[key], cli[key], key)
        self.assertEqual(result["status"], done["status"])
        self.assertEqual(len(result["final_roughness"]), 13)

    def test_the_download_and_status_report_what_the_unit_was_given(self):
        text = json.dumps(run_body(method=1, max_calls=3)).replace('"curvature": 0.9', '"curvature": 1e-400')
        code, run, _ = self.post(text)
        self.assertEqual(code, 201, run)
        self.server.wait_finished(run["id"])
        _, download, _ = self.server.request("GET", f"/api/runs/{run['id']}/calls.json")
        status = download["run"]
        # 1e-400 is no double: the status gives the extended value the unit read.
        self.assertEqual(status["curvature"], 0.0)
        mantissa, exponent = status["curvature_extended"].lower().split("e")
        self.assertEqual((round(float(mantissa), 15), int(exponent)), (1.0, -400), status["curvature_extended"])
        self.assertEqual(float(status["forcing_extended"]), 0.5)
        cli = subprocess.run([TARVESK, "run", "--json", "--method", "1", "--curvature", "1e-400", "--max-calls", "3",
                              "--curve", ",".join(str(v) for v in run_body()["curve"])],
                             capture_output=True, text=True, timeout=120)
        cli_result = json.loads(cli.stdout.strip().splitlines()[-1])["result"]
        self.assertEqual(cli_result["message"], "")
        self.assertEqual(status["result"]["message"], cli_result["message"])
        self.assertEqual(status["message"], "")

    def test_unknown_runs_and_commands(self):
        self.assertEqual(self.server.request("GET", "/api/runs/00000000-999999")[0], 404)
        self.assertEqual(self.server.request("GET", "/api/runs/1")[0], 404)
        self.assertEqual(self.server.request("POST", "/api/runs/00000000-999999/stop", "")[0], 404)
        _, run, _ = self.server.request("POST", "/api/runs", run_body(max_calls=1))
        self.assertEqual(self.server.request("POST", f"/api/runs/{run['id']}/explode", "")[0], 404)
        self.assertEqual(self.server.request("GET", "/../../etc/passwd")[0], 404)
        self.assertEqual(self.server.request("GET", "/api/runs/99999999999999999999")[0], 404)


class HeadersAndLimits(ServerCase):
    """Who may talk to the server, and how much and how slowly."""

    def test_hosts_other_than_this_server_are_refused(self):
        port = self.server.port
        for host, status in ((f"evil.example:{port}", 403), (f"127.0.0.1.evil.example:{port}", 403),
                             (f"localhost.:{port}", 403), (f"127.0.0.1:{port + 1}", 403), ("127.0.0.1", 403),
                             (f"127.0.0.2:{port}", 403), (f"[::1]:{port}", 403), ("", 403),
                             (f"localhost:{port}", 200), (f"127.0.0.1:{port}", 200)):
            with self.subTest(host=host):
                code, data, _ = self.server.request("GET", "/api/config", headers={"Host": host})
                self.assertEqual(code, status, data)
                if status == 403:
                    self.assertEqual(data["field"], "Host")

    def test_requests_from_other_sites_are_refused_and_no_cors(self):
        code, data, _ = self.server.request("POST", "/api/runs", run_body(),
                                            headers={"Origin": "http://evil.example"})
        self.assertEqual(code, 403, data)
        self.assertEqual(data["field"], "Origin")
        code, _, headers = self.server.request("GET", "/api/config", headers={"Origin": "http://evil.example"})
        self.assertFalse(any(h.lower().startswith("access-control-") for h in headers), headers)
        code, _, headers = self.server.request("OPTIONS", "/api/runs", headers={
            "Origin": "http://evil.example", "Access-Control-Request-Method": "POST"})
        self.assertFalse(any(h.lower().startswith("access-control-") for h in headers), headers)
        same = f"http://127.0.0.1:{self.server.port}"
        code, run, _ = self.server.request("POST", "/api/runs", run_body(max_calls=2), headers={"Origin": same})
        self.assertEqual(code, 201, run)

    def test_the_pages_curve_geometry_is_the_servers(self):
        """The page's own copies of the host scale, the node spacing and the
        roughness bounds, as curve.js serves them, equal what the server's
        configuration and the input table take from the unit."""
        code, config, _ = self.server.request("GET", "/api/config")
        self.assertEqual(code, 200)
        code, script, _ = self.server.request("GET", "/curve.js")
        self.assertEqual(code, 200)

        def constant(name):
            match = re.search(r"const " + name + r" = ([-0-9.e]+);", script)
            self.assertIsNotNone(match, name)
            return float(match.group(1))

        self.assertEqual(constant("SCALE"), config["roughness_scale"])
        self.assertEqual(constant("OFFSET"), config["roughness_offset"])
        self.assertEqual(constant("NODE_KM"), config["node_spacing_km"])
        table = json.loads(subprocess.run([TARVESK, "inputs", "--json"], capture_output=True, text=True,
                                          check=True, timeout=30).stdout)["roughness"]
        self.assertEqual((constant("LOWEST_N"), constant("HIGHEST_N")),
                         (float(table["lowest"]), float(table["highest"])), table)

    def test_page_has_a_content_security_policy_and_its_files_are_embedded(self):
        code, html, headers = self.server.request("GET", "/")
        self.assertEqual(code, 200)
        csp = headers.get("Content-Security-Policy", "")
        for directive in ("default-src 'none'", "script-src 'self'", "connect-src 'self'", "frame-ancestors 'none'"):
            self.assertIn(directive, csp)
        self.assertEqual(headers.get("X-Content-Type-Options"), "nosniff")
        for path in ("/app.js", "/curve.js", "/style.css", "/chart.min.js"):
            self.assertIn(path, html)
            code, text, headers = self.server.request("GET", path)
            self.assertEqual(code, 200, path)
            self.assertGreater(len(text), 500, path)

    def test_a_body_of_megabytes_is_refused_and_the_server_goes_on(self):
        body = b'{"curve": [' + b"1," * (2 * 1024 * 1024) + b"1]}"
        sock = socket.create_connection((HOST, self.server.port), timeout=10)
        try:
            sock.sendall(f"POST /api/runs HTTP/1.1\r\nHost: {HOST}:{self.server.port}\r\n"
                         f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n".encode())
            try:
                sock.sendall(body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the server answered before the body was through
            answer = raw_answer(sock)
        finally:
            sock.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:200])
        self.assertEqual(self.server.request("GET", "/api/config")[0], 200)

    def test_slow_clients_do_not_hold_up_others(self):
        slow = []
        try:
            for _ in range(20):
                s = socket.create_connection((HOST, self.server.port), timeout=15)
                s.sendall(f"POST /api/runs HTTP/1.1\r\nHost: {HOST}:{self.server.port}\r\n"
                          f"Content-Type: application/json\r\nContent-Length: 300\r\n\r\n{{\"cur".encode())
                slow.append(s)
            start = time.monotonic()
            code, run, _ = self.server.request("POST", "/api/runs", run_body(max_calls=3))
            self.assertEqual(code, 201, run)
            # Held up by them, it would wait out the server's read timeout of 5 s.
            self.assertLess(time.monotonic() - start, 3.0)
            # The server gives up on them after its read timeout instead of waiting forever.
            start = time.monotonic()
            try:
                answer = slow[0].recv(4096)
            except ConnectionResetError:
                answer = b""  # closed with the partial body unread
            self.assertLess(time.monotonic() - start, 10)
            self.assertFalse(answer.startswith(b"HTTP/1.1 2"), answer[:100])
        finally:
            for s in slow:
                s.close()
        _, listing, _ = self.server.request("GET", "/api/runs")
        self.assertTrue(all(r["curve"] == run_body()["curve"] for r in listing["runs"]))


class SlowClients(ServerCase):
    """Clients that hold connections open without finishing a request cost
    the server a socket each: the page loads beside 100 of them, and the
    server closes each that has not sent a whole request within its head
    deadline."""

    PAGE = ("/", "/style.css", "/chart.min.js", "/curve.js", "/app.js", "/api/config")
    HEAD_DEADLINE = 4

    def open_slow_and_idle(self, count):
        slow, idle = [], []
        for i in range(count):
            s = socket.create_connection((HOST, self.server.port), timeout=15)
            if i % 2 == 0:
                s.sendall(f"GET / HTTP/1.1\r\nHost: {HOST}:{self.server.port}\r\n".encode())
                slow.append(s)
            else:
                idle.append(s)
        return slow, idle

    def load_page(self):
        """Seconds to fetch the page's files and configuration and to get the
        first event of a page's stream, as a browser opening it would."""
        start = time.monotonic()
        for path in self.PAGE:
            code, _, _ = self.server.request("GET", path, timeout=5)
            self.assertEqual(code, 200, path)
        page = EventStream(self.server, timeout=5)
        page.close()
        return time.monotonic() - start

    def test_the_page_loads_beside_100_slow_or_idle_connections(self):
        slow, idle = self.open_slow_and_idle(100)
        try:
            opened = time.monotonic()
            # The slow ones send a header line every half second, never the blank line.
            seconds = []
            for _ in range(3):
                for s in slow:
                    s.sendall(b"X-Slow: 1\r\n")
                seconds.append(self.load_page())
                time.sleep(0.5)
            print(f"page loads beside 50 slow and 50 idle connections: "
                  f"{', '.join(f'{1000 * t:.0f} ms' for t in seconds)}")
            # A page that waited for them would wait out the head deadline;
            # how fast it loads is measured in bench/host_bench.py.
            self.assertLess(max(seconds), self.HEAD_DEADLINE - 1)
            # Past the deadline every one of them is closed by the server.
            for s in slow + idle:
                s.settimeout(max(0.1, opened + self.HEAD_DEADLINE + 3 - time.monotonic()))
                try:
                    while s.recv(4096):
                        pass
                except ConnectionResetError:
                    pass
            self.assertLess(time.monotonic() - opened, self.HEAD_DEADLINE + 3)
            self.assertGreater(time.monotonic() - opened, self.HEAD_DEADLINE - 0.5)
        finally:
            for s in slow + idle:
                s.close()

    def test_open_event_streams_leave_requests_a_thread(self):
        pages = [EventStream(self.server) for _ in range(32)]
        try:
            self.assertLess(self.load_page_without_stream(), 1.0)
            # The 33rd page is refused with the reason, at once.
            sock = socket.create_connection((HOST, self.server.port), timeout=5)
            sock.sendall(f"GET /api/events HTTP/1.1\r\nHost: {HOST}:{self.server.port}\r\n\r\n".encode())
            answer = b""
            while b"close one and reload" not in answer:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                answer += chunk
            sock.close()
            self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer[:200])
            self.assertIn(b"too many pages are open on this server; close one and reload", answer)
        finally:
            for p in pages:
                p.close()
        # The server notices closed pages at their next heartbeat.
        deadline = time.monotonic() + 5
        while True:
            try:
                EventStream(self.server).close()
                break
            except AssertionError:
                self.assertLess(time.monotonic(), deadline, "closed pages still count as open")
                time.sleep(0.1)

    def load_page_without_stream(self):
        start = time.monotonic()
        for path in self.PAGE:
            self.assertEqual(self.server.request("GET", path, timeout=5)[0], 200, path)
        return time.monotonic() - start


class Isolation(ServerCase):
    """A worker that dies, hangs or runs too long ends its own run only."""

    ARGS = ("--max-runs", "3", "--time-limit", "1.5")

    def worker_of(self, known):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            new = set(self.server.children()) - known
            if new:
                return new.pop()
            time.sleep(0.02)
        raise AssertionError("no worker process appeared")

    def test_a_killed_worker_fails_its_run_and_the_server_goes_on(self):
        known = set(self.server.children())
        _, run, _ = self.server.request("POST", "/api/runs", run_body(delay_ms=100))
        wait_state(self.server, run["id"], "running")
        os.kill(self.worker_of(known), signal.SIGKILL)
        done = self.server.wait_finished(run["id"], timeout=5)
        self.assertEqual(done["status"], "worker_failed", done)
        self.assertIn("signal 9", done["message"])
        _, again, _ = self.server.request("POST", "/api/runs", run_body())
        self.assertEqual(self.server.wait_finished(again["id"])["status"], "converged")

    def test_a_hung_worker_blocks_nothing_and_stop_ends_it(self):
        known = set(self.server.children())
        _, run, _ = self.server.request("POST", "/api/runs", run_body(delay_ms=50))
        wait_state(self.server, run["id"], "running")
        os.kill(self.worker_of(known), signal.SIGSTOP)  # as good as a call that never returns
        _, other, _ = self.server.request("POST", "/api/runs", run_body(method=5))
        self.assertEqual(self.server.wait_finished(other["id"])["status"], "converged")
        code, _, _ = self.server.request("POST", f"/api/runs/{run['id']}/stop", "")
        self.assertEqual(code, 200)
        done = self.server.wait_finished(run["id"], timeout=5)
        self.assertEqual(done["status"], "user_stopped", done)

    def test_a_run_past_the_wall_time_limit_is_killed(self):
        _, run, _ = self.server.request("POST", "/api/runs", run_body(delay_ms=200))
        done = self.server.wait_finished(run["id"], timeout=10)
        self.assertEqual(done["status"], "time_limit", done)
        self.assertIn("wall-time limit of 1.5 s", done["message"])
        self.assertGreaterEqual(done["elapsed_time"], 1.5)
        # Killed at its limit, not run to its end: the task needs about 90
        # calls, 18 s of pauses alone. The bound leaves a slow machine room.
        self.assertLess(done["elapsed_time"], 10.0)
        self.assertGreater(done["calls"], 2)

    def test_a_library_that_stops_the_task_gives_its_message(self):
        _, run, _ = self.server.request("POST", "/api/runs", run_body(curve=[600] * 7))
        done = self.server.wait_finished(run["id"])
        self.assertEqual(done["status"], "failed_to_start", done)
        self.assertEqual(done["result"]["status"], "failed_to_start", done)
        self.assertTrue(done["message"].startswith("Error! The depth of water is negative at x="), done)


def cli_json(*arguments):
    out = subprocess.run([TARVESK, *arguments], capture_output=True, text=True, timeout=120, check=True)
    return json.loads(out.stdout)


def c_api_history(curve, gauges, problem):
    """The least-squares history of the model C API (TarveskModelLeastSquaresHistory) from the initial guess on
    the gauges and problem named, as JSON reports it (each extended real as its 64-bit neighbour)."""
    ld = ctypes.c_longdouble

    class Design(ctypes.Structure):
        _fields_ = [("gauges", ctypes.c_uint8 * 13), ("levels", ctypes.c_uint8 * 22), ("weights", ld * 286),
                    ("noise", ld), ("seed", ctypes.c_uint64), ("prior_weight", ld), ("prior", ld * 13),
                    ("smoothing_weight", ld)]

    class Result(ctypes.Structure):
        _fields_ = [("roughness", ld * 13), ("cost", ld), ("iterations", ctypes.c_int32),
                    ("converged", ctypes.c_int32), ("jacobians", ctypes.c_uint64), ("solves", ctypes.c_uint64),
                    ("message", ctypes.c_char * 96)]

    class Iterate(ctypes.Structure):
        _fields_ = [("roughness", ld * 13), ("cost", ld), ("functional", ld), ("error_norm", ld),
                    ("iteration", ctypes.c_int32), ("reserved", ctypes.c_int32), ("jacobians", ctypes.c_uint64),
                    ("solves", ctypes.c_uint64)]

    lib = ctypes.CDLL(os.environ["TARVESK_MODEL_LIBRARY"])
    size, handle, p = ctypes.c_size_t, ctypes.c_void_p, ctypes.POINTER
    for name, argtypes in (
            ("TarveskModelCreate", [p(ctypes.c_double), size, p(handle), ctypes.c_char_p, size]),
            ("TarveskModelDestroy", [handle]), ("TarveskDesignDefault", [p(Design), size]),
            ("TarveskModelSetDesign", [handle, p(Design), size]), ("TarveskModelConstants", [p(ld), size]),
            ("TarveskModelLeastSquaresHistory", [handle, ctypes.c_int32, p(ld), size, ctypes.c_int32, p(Result), size,
                                                 p(Iterate), size, size, p(size)])):
        getattr(lib, name).argtypes = argtypes
    model = ctypes.c_void_p()
    message = ctypes.create_string_buffer(200)
    assert lib.TarveskModelCreate((ctypes.c_double * 7)(*curve), 7, ctypes.byref(model), message, 200) == 0, message.value
    try:
        design = Design()
        assert lib.TarveskDesignDefault(ctypes.byref(design), ctypes.sizeof(design)) == 0
        for j in range(13):
            design.gauges[j] = j in gauges
        assert lib.TarveskModelSetDesign(model, ctypes.byref(design), ctypes.sizeof(design)) == 0
        constants = (ld * 4)()
        assert lib.TarveskModelConstants(constants, 4) == 0
        # The initial guess as the extended real it is: read as a Python float it would be rounded.
        start, width = (ld * 13)(), ctypes.sizeof(ld)
        for j in range(13):
            ctypes.memmove(ctypes.addressof(start) + j * width, ctypes.addressof(constants) + width, width)
        result, history, points = Result(), (Iterate * 101)(), ctypes.c_size_t()
        code = lib.TarveskModelLeastSquaresHistory(model, {"free": 0, "tied": 1}[problem], start, 13, 100,
                                                   ctypes.byref(result), ctypes.sizeof(result), history, 101,
                                                   ctypes.sizeof(Iterate), ctypes.byref(points))
        assert code == 0, code
    finally:
        lib.TarveskModelDestroy(model)
    return [{"nit": p.iteration, "nfev": p.solves, "njev": p.jacobians, "fun": float(p.functional),
             "error_norm": float(p.error_norm), "sum_of_squares": float(p.cost), "roughness": list(p.roughness)}
            for p in history[:points.value]]


class GaugesSee(ServerCase):
    """What the gauges of a design see, and the least-squares solve on it:
    the figures of `tarvesk design` and `tarvesk compare --least-squares`."""

    CURVE = [100, 150, 170, 120, 60, 90, 140]

    def test_the_design_is_the_command_lines(self):
        for gauges, sigma in (([0, 12], 0.01), ([0, 4, 6, 12], 0.05), ([6], 0.002)):
            with self.subTest(gauges=gauges, sigma=sigma):
                code, design, _ = self.server.request("POST", "/api/design",
                                                      {"curve": self.CURVE, "gauges": gauges, "sigma": sigma})
                self.assertEqual(code, 200, design)
                cli = cli_json("design", "--json", "--curve", ",".join(map(str, self.CURVE)),
                               "--gauges", ",".join(map(str, gauges)), "--sigma", str(sigma))
                for key in ("singular_values", "singular_vectors", "posterior_std", "reference", "condition"):
                    self.assertEqual(design[key], cli[key], key)
                self.assertEqual(design["design"]["gauges"], gauges)

    def test_least_squares_ends_where_compare_ends(self):
        code, design, _ = self.server.request("POST", "/api/design",
                                              {"curve": self.CURVE, "gauges": [0, 12], "solve": True})
        self.assertEqual(code, 200, design)
        with tempfile.TemporaryDirectory() as out:
            # The design's solve is compare's on the 13 free nodes.
            compare = cli_json("compare", "--least-squares", "--json", "--out", out)["least_squares"]["free"]
        self.assertEqual(design["least_squares"]["error_norm"], compare["error_norm"])
        self.assertEqual(design["least_squares"]["final_roughness"], compare["final_roughness"])
        self.assertEqual(design["least_squares"]["nit"], compare["nit"])

    def test_least_squares_by_iteration_is_the_c_apis_and_compares_on_either_problem(self):
        if "TARVESK_MODEL_LIBRARY" not in os.environ:
            self.skipTest("TARVESK_MODEL_LIBRARY does not name the model library")
        with tempfile.TemporaryDirectory() as out:
            compare = cli_json("compare", "--least-squares", "--json", "--out", out)["least_squares"]
        for gauges, problem in (([0, 12], "tied"), ([0, 12], "free"), ([0, 6, 12], "tied"), ([4], "free")):
            with self.subTest(gauges=gauges, problem=problem):
                code, design, _ = self.server.request("POST", "/api/design", {"curve": self.CURVE, "gauges": gauges,
                                                                              "solve": True, "problem": problem})
                self.assertEqual(code, 200, design)
                ls = design["least_squares"]
                self.assertEqual(ls["problem"], problem)
                history = ls["history"]
                self.assertEqual(len(history), ls["nit"] + 1)
                self.assertEqual(history[-1]["roughness"], ls["final_roughness"])
                self.assertEqual(history[-1]["error_norm"], ls["error_norm"])
                expected = c_api_history(self.CURVE, gauges, problem)
                self.assertEqual([{k: p[k] for k in expected[0]} for p in history], expected)
                if gauges == [0, 12]:
                    # compare's solve on the end gauges is this one, its history and final functional too.
                    self.assertEqual(ls["error_norm"], compare[problem]["error_norm"])
                    self.assertEqual(history, compare[problem]["history"])
                    self.assertEqual(history[-1]["fun"], compare[problem]["fun"])

    def test_each_wrong_field_is_named(self):
        good = {"curve": self.CURVE, "gauges": [0, 12], "sigma": 0.01}
        for field, change in (("gauges", {"gauges": []}), ("gauges", {"gauges": [13]}), ("gauges", {"gauges": [1, 1]}),
                              ("gauges", {"gauges": "ends"}), ("sigma", {"sigma": 0}), ("sigma", {"sigma": "0.1"}),
                              ("solve", {"solve": 1}), ("curve", {"curve": [1] * 6}),
                              ("problem", {"problem": "Tied"}), ("problem", {"problem": 1}),
                              ("curve", {"curve": [100, 150, 170, 900, 60, 90, 140]}), ("colour", {"colour": 1})):
            with self.subTest(field=field):
                code, data, _ = self.server.request("POST", "/api/design", {**good, **change})
                self.assertEqual((code, data["field"]), (400, field), data)


class Restarts(unittest.TestCase):
    """A server started again on the same port names its runs anew: a page
    or client that asks for a run of the server before gets no other run."""

    def test_a_restarted_server_knows_no_run_of_the_one_before(self):
        with Server(TARVESK) as first:
            port = first.port
            _, before, _ = first.request("POST", "/api/runs", run_body(max_calls=2))
            first.wait_finished(before["id"])
        with Server(TARVESK, port=port) as second:
            _, after, _ = second.request("POST", "/api/runs", run_body(method=5, max_calls=2))
            self.assertNotEqual(after["id"], before["id"])
            # Both are the first run of their server.
            self.assertEqual(after["id"].split("-")[1], before["id"].split("-")[1])
            for path in (f"/api/runs/{before['id']}", f"/api/runs/{before['id']}/calls.csv"):
                code, data, _ = second.request("GET", path)
                self.assertEqual(code, 404, data)
                self.assertIn("restarts", data["error"])
            code, data, _ = second.request("POST", "/api/runs/stop", {"runs": [before["id"]]})
            self.assertEqual((code, data["runs"]), (200, []))


class Streams(ServerCase):
    """Pages follow their runs over server-sent events."""

    ARGS = ("--max-runs", "1")

    def test_calls_reach_the_page_as_they_end(self):
        page = EventStream(self.server)
        try:
            _, run, _ = self.server.request("POST", "/api/runs", run_body(session=page.session, delay_ms=10))
            lags = []
            first_received = last_end = None
            while True:
                name, data, received = page.next_event()
                if name == "call":
                    self.assertEqual(data["run"], run["id"])
                    lags.append(received - data["end_time"])
                    first_received = received if first_received is None else first_received
                    last_end = data["end_time"]
                if name == "run" and data["state"] == "finished":
                    break
            self.assertEqual(len(lags), cli_call_count(1))
            lags.sort()
            print(f"event latency over {len(lags)} calls: median {1000 * statistics.median(lags):.2f} ms, "
                  f"95th percentile {1000 * lags[int(0.95 * len(lags))]:.2f} ms, max {1000 * lags[-1]:.2f} ms")
            self.assertGreater(lags[0], 0)
            # Each call is sent as it ends, not held to the run's end (the
            # run's calls take 10 ms each and more); how soon is measured in
            # bench/host_bench.py.
            self.assertLess(first_received, last_end)
            self.assertLess(lags[int(0.95 * len(lags))], 1.0)
        finally:
            page.close()

    def test_pause_step_resume_stop(self):
        page = EventStream(self.server)
        try:
            _, run, _ = self.server.request("POST", "/api/runs",
                                            run_body(session=page.session, paused=True, delay_ms=20))
            rid = run["id"]
            wait_state(self.server, rid, "paused")
            time.sleep(0.3)
            self.assertEqual(self.server.request("GET", f"/api/runs/{rid}")[1]["calls"], 0)
            for expected in (1, 2):
                code, status, _ = self.server.request("POST", f"/api/runs/{rid}/step", "")
                self.assertEqual(code, 200, status)
                time.sleep(0.3)
                self.assertEqual(self.server.request("GET", f"/api/runs/{rid}")[1]["calls"], expected)
            self.server.request("POST", f"/api/runs/{rid}/resume", "")
            time.sleep(0.3)
            self.assertGreater(self.server.request("GET", f"/api/runs/{rid}")[1]["calls"], 4)
            self.server.request("POST", f"/api/runs/{rid}/stop", "")
            done = self.server.wait_finished(rid, timeout=5)
            self.assertEqual(done["status"], "user_stopped")
            self.assertEqual(self.server.request("POST", f"/api/runs/{rid}/step", "")[0], 409)
            calls = [d for n, d, _ in self.drain(page, rid) if n == "call"]
            self.assertEqual([c["call"] for c in calls], list(range(1, done["calls"] + 1)))
        finally:
            page.close()

    def test_stop_right_after_a_step_ends_with_the_newest_status(self):
        """Stop sent as soon as a paused run's stepped call has come: the run
        ends stopped after that call, and the revisions order every status of
        it, so that the answer to the stop, given while the worker is still
        ending, is older than the event of the end wherever it arrives."""
        page = EventStream(self.server)
        try:
            _, run, _ = self.server.request("POST", "/api/runs",
                                            run_body(session=page.session, paused=True, delay_ms=20))
            rid = run["id"]
            events = []
            while not any(n == "run" and d["state"] == "paused" for n, d, _ in events):
                events.append(page.next_event())
            code, stepped, _ = self.server.request("POST", f"/api/runs/{rid}/step", "")
            self.assertEqual(code, 200, stepped)
            self.assertEqual(stepped["state"], "paused", stepped)
            while not any(n == "call" for n, _, _ in events):
                events.append(page.next_event())
            code, stopping, _ = self.server.request("POST", f"/api/runs/{rid}/stop", "")
            self.assertEqual(code, 200, stopping)
            self.assertIn(stopping["state"], ("paused", "finished"), stopping)
            events += self.drain(page, rid)

            statuses = [d for n, d, _ in events if n == "run" and d["id"] == rid]
            revisions = [d["revision"] for d in statuses]
            self.assertEqual(revisions, sorted(set(revisions)), "the events' revisions do not grow")
            end = statuses[-1]
            self.assertEqual((end["status"], end["calls"]), ("user_stopped", 1), end)
            self.assertEqual([d["call"] for n, d, _ in events if n == "call"], [1])
            for answer in (run, stepped, stopping):
                self.assertLessEqual(answer["revision"], end["revision"], answer)
                if answer["state"] != "finished":
                    self.assertLess(answer["revision"], end["revision"], answer)
            self.assertGreaterEqual(stopping["revision"], stepped["revision"])
            self.assertEqual(stopping["calls"], 1, stopping)
            # Nothing of a run changes after its end.
            self.assertEqual(self.server.request("GET", f"/api/runs/{rid}")[1], end)
            self.assertEqual(self.server.request("POST", f"/api/runs/{rid}/stop", "")[0], 409)
        finally:
            page.close()

    def drain(self, page, rid):
        events = []
        while True:
            name, data, _ = page.next_event()
            events.append((name, data, None))
            if name == "run" and data["id"] == rid and data["state"] == "finished":
                return events

    def test_one_stop_of_several_runs_starts_none_of_the_waiting(self):
        page = EventStream(self.server)
        try:
            ids = [self.server.request("POST", "/api/runs", run_body(session=page.session, delay_ms=30))[1]["id"]
                   for _ in range(3)]
            wait_state(self.server, ids[0], "running")
            code, answer, _ = self.server.request("POST", "/api/runs/stop", {"runs": ids + ["00000000-999999"]})
            self.assertEqual(code, 200, answer)
            self.assertEqual([r["id"] for r in answer["runs"]], ids)
            for rid in ids:
                self.assertEqual(self.server.wait_finished(rid, timeout=5)["status"], "user_stopped")
            self.assertEqual([self.server.request("GET", f"/api/runs/{rid}")[1]["calls"] for rid in ids[1:]], [0, 0])
            for body in ({"runs": "all"}, {"runs": [-1]}, {"runs": [1]}, {"runs": ["x" * 60]}, {}, [1]):
                code, data, _ = self.server.request("POST", "/api/runs/stop", body)
                self.assertEqual((code, data["field"]), (400, "runs"), body)
        finally:
            page.close()

    def test_closing_the_page_stops_its_runs_queued_ones_too(self):
        page = EventStream(self.server)
        _, first, _ = self.server.request("POST", "/api/runs", run_body(session=page.session, delay_ms=100))
        _, second, _ = self.server.request("POST", "/api/runs", run_body(session=page.session, delay_ms=100))
        wait_state(self.server, first["id"], "running")
        # Queued: no end yet, and its message is "" as every message that says nothing.
        queued = self.server.request("GET", f"/api/runs/{second['id']}")[1]
        self.assertEqual((queued["queue_position"], queued["status"], queued["success"], queued["message"]),
                         (1, None, None, ""), queued)
        page.close()
        for rid in (first["id"], second["id"]):
            done = self.server.wait_finished(rid, timeout=5)
            self.assertEqual(done["status"], "user_stopped", done)
            self.assertIn("page", done["message"])
        self.assertEqual(self.server.request("GET", f"/api/runs/{second['id']}")[1]["calls"], 0)


class Neighbours(ServerCase):
    """Other local processes and other sites: whatever they send, or however
    slowly they read, the page loads, and each refusal says why."""

    PAGE = SlowClients.PAGE

    def connect(self, receive_buffer=None):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.settimeout(10)
        s.connect((HOST, self.server.port))
        return s

    def head(self, first_line, *headers):
        lines = [first_line, f"Host: {HOST}:{self.server.port}", *headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def test_the_page_loads_while_trickles_oversized_bodies_and_slow_readers_are_held(self):
        chunked, oversized, readers = [], [], []
        stop = threading.Event()
        try:
            for _ in range(20):
                s = self.connect()
                s.sendall(self.head("POST /api/runs HTTP/1.1", "Content-Type: application/json",
                                    "Transfer-Encoding: chunked") + b"1\r\n{\r\n")
                chunked.append(s)
                s = self.connect()
                s.sendall(self.head("POST /api/runs HTTP/1.1", "Content-Type: application/json",
                                    "Content-Length: 100000000"))
                oversized.append(s)
                # A receive buffer of 2 KB that is never read: the answer waits in the server.
                s = self.connect(receive_buffer=2048)
                s.sendall(self.head("GET /chart.min.js HTTP/1.1") * 3)
                readers.append(s)

            def trickle():
                while not stop.wait(0.5):
                    for s in chunked + oversized:
                        try:
                            s.send(b"1\r\nx\r\n" if s in chunked else b"x")
                        except OSError:
                            pass

            trickler = threading.Thread(target=trickle)
            trickler.start()
            try:
                seconds = SlowClients.load_page(self)  # each request bounded at 5 s
                print(f"page load beside 20 chunked trickles, 20 oversized bodies, 20 slow readers: "
                      f"{1000 * seconds:.0f} ms")
            finally:
                stop.set()
                trickler.join(5)
            # A declared length over the bound is refused as soon as its head is in.
            for s in oversized:
                answer = raw_answer(s)
                self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:200])
            s = self.connect_and_send_oversized()
            answer = raw_answer(s, b"}")
            s.close()
            self.assertIn("larger than 65536 bytes", json_of(answer)["error"])
            # A chunked body that never ends is refused at the request deadline, with the reason.
            for s in chunked:
                answer = raw_answer(s, b"}")
                self.assertTrue(answer.startswith(b"HTTP/1.1 408"), answer[:200])
                self.assertIn("did not arrive whole", json_of(answer)["error"])
        finally:
            for s in chunked + oversized + readers:
                s.close()

    def connect_and_send_oversized(self):
        s = self.connect()
        s.sendall(self.head("POST /api/runs HTTP/1.1", "Content-Type: application/json",
                            "Content-Length: 10000000"))
        return s

    def test_a_chunked_body_is_read_whole_and_a_long_one_refused(self):
        body = json.dumps(run_body(max_calls=2)).encode()
        pieces = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 7]), body[i:i + 7]) for i in range(0, len(body), 7))
        s = self.connect()
        s.sendall(self.head("POST /api/runs HTTP/1.1", "Content-Type: application/json",
                            "Transfer-Encoding: chunked") + pieces + b"0\r\n\r\n")
        answer = raw_answer(s, b"}")
        s.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 201"), answer[:300])
        s = self.connect()
        s.sendall(self.head("POST /api/runs HTTP/1.1", "Content-Type: application/json",
                            "Transfer-Encoding: chunked") + b"8000\r\n" + b" " * 0x8000 + b"\r\n" +
                  b"8001\r\n" + b" " * 100)
        answer = raw_answer(s, b"}")
        s.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:300])

    def test_refusals_say_why(self):
        cookies = [f"Cookie: c{i}={'x' * 3900}" for i in range(5)]
        s = self.connect()
        s.sendall(self.head("GET / HTTP/1.1", *cookies))
        answer = raw_answer(s, b"}")
        s.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 431"), answer[:200])
        self.assertIn("16384 bytes", json_of(answer)["error"])
        code, data, _ = self.server.request("POST", "/api/runs", "--x\r\n\r\n--x--",
                                            {"Content-Type": "multipart/form-data; boundary=x"})
        self.assertEqual(code, 415, data)
        self.assertIn("application/json", data["error"])
        name = "q" * 60000
        code, data, _ = self.server.request("POST", "/api/runs", run_body(**{name: 1}))
        self.assertEqual(code, 400, data)
        self.assertLess(len(data["error"]), 300, data["error"][:300])
        self.assertLess(len(data["field"]), 100)

    def test_another_sites_event_stream_is_refused_at_once(self):
        s = self.connect()
        s.sendall(self.head("GET /api/events HTTP/1.1", "Origin: http://evil.example", "Accept: text/event-stream"))
        answer = raw_answer(s, b"}")
        self.assertTrue(answer.startswith(b"HTTP/1.1 403"), answer[:200])
        self.assertEqual(json_of(answer)["field"], "Origin")
        # The server closes the connection: it holds none of the page slots.
        s.settimeout(5)
        self.assertEqual(raw_answer(s), b"")
        s.close()

    def test_one_origin_holds_a_few_of_the_page_slots(self):
        origin = f"Origin: http://localhost:{self.server.port}"
        held, refused = [], None
        try:
            for _ in range(32):
                s = self.connect()
                s.sendall(self.head("GET /api/events HTTP/1.1", origin))
                answer = raw_answer(s, b"event: hello")
                if not answer.startswith(b"HTTP/1.1 200"):
                    refused = answer
                    s.close()
                    break
                held.append(s)
            self.assertIsNotNone(refused, "one origin took every page slot")
            self.assertTrue(refused.startswith(b"HTTP/1.1 503"), refused[:200])
            self.assertIn(b"localhost", refused)
            self.assertLess(len(held), 32)
            # The page's own streams (which carry no Origin) still open.
            EventStream(self.server, timeout=5).close()
        finally:
            for s in held:
                s.close()


class Load(unittest.TestCase):
    """50 runs at once, six times over: none lost, a bounded number at once,
    and the server's memory stops growing once it keeps as many finished
    runs as it may (the first round or two fill its arenas and caches)."""

    MAX_RUNS = 4

    def test_the_default_slots_are_the_processors_the_server_may_use(self):
        usable = sorted(os.sched_getaffinity(0))
        for count in (1, 2):
            if len(usable) < count:
                continue
            with self.subTest(processors=count), Server(TARVESK, processors=set(usable[:count])) as server:
                code, load, _ = server.request("GET", "/api/load")
                self.assertEqual(code, 200, load)
                self.assertEqual(load["max_runs"], count)

    def test_fifty_runs_at_once(self):
        counts = {m: cli_call_count(m) for m in range(7)}
        with Server(TARVESK, "--max-runs", str(self.MAX_RUNS), "--keep-runs", "60") as server:
            rss = []
            for round_ in range(6):
                ids, errors = [], []
                lock = threading.Lock()

                def submit(method):
                    try:
                        code, run, _ = server.request("POST", "/api/runs", run_body(method=method), timeout=20)
                    except OSError as e:
                        code, run = None, repr(e)
                    with lock:
                        (ids if code == 201 else errors).append(run["id"] if code == 201 else (code, run))

                threads = [threading.Thread(target=submit, args=(i % 7,)) for i in range(50)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(30)
                self.assertEqual(errors, [])
                self.assertEqual(len(ids), 50)
                deadline = time.monotonic() + 120
                while True:
                    _, listing, _ = server.request("GET", "/api/runs")
                    mine = [r for r in listing["runs"] if r["id"] in ids]
                    self.assertEqual(len(mine), 50, "a run went missing")
                    states = [r["state"] for r in mine]
                    self.assertLessEqual(states.count("running") + states.count("paused"), self.MAX_RUNS)
                    self.assertTrue(set(states) <= {"queued", "running", "finished"}, states)
                    if states.count("finished") == 50:
                        break
                    self.assertLess(time.monotonic(), deadline, "the runs did not finish in time")
                    time.sleep(0.05)
                for r in mine:
                    self.assertEqual(r["status"], "converged", r)
                    self.assertEqual(r["calls"], counts[r["method"]], r)
                rss.append(server.rss_kib())
            _, load, _ = server.request("GET", "/api/load")
            self.assertLessEqual(load["runs"], 60)
            print(f"server memory after each round of 50 runs: {', '.join(f'{k / 1024:.1f} MiB' for k in rss)}")
            self.assertLess(rss[-1] - rss[1], 12 * 1024, rss)


if __name__ == "__main__":
    TARVESK = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
