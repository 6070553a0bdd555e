"""The page in a real browser: headless Chromium drives it as a person would.

Usage: browser_test.py TARVESK SCREENSHOT_DIR
Exits 77 (skipped) when no Chromium or chromedriver can be found; set
TARVESK_CHROMIUM and TARVESK_CHROMEDRIVER to point at them elsewhere."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from serve_fixture import EventStream, Server, cli_records  # noqa: E402

SKIP = 77


def find_browser():
    chromium = os.environ.get("TARVESK_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = os.environ.get("TARVESK_CHROMEDRIVER") or shutil.which("chromedriver")
    return chromium, driver


def start_browser(chromium, driver_path, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "--disable-backgrounding-occluded-windows",
                f"--user-data-dir={profile}", "--window-size=1500,1100"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver_path), options=options)


# Wraps the page's fetch once: the answer to the next Stop is handed to the
# page only after the banner of run arguments[0] shows its end (at most 5 s
# later); window.heldStopAnswer then names the state that answer gave.
HOLD_STOP_ANSWER = """
const runId = arguments[0];
const realFetch = window.fetch;
window.heldStopAnswer = null;
window.fetch = async (url, init) => {
  const res = await realFetch(url, init);
  if (!String(url).endsWith("/api/runs/stop")) return res;
  window.fetch = realFetch;
  const until = performance.now() + 5000;
  const ended = () => document.getElementById(`banner-${runId}`)?.dataset.status === "user_stopped";
  while (!ended() && performance.now() < until) await new Promise((r) => setTimeout(r, 20));
  const json = res.json.bind(res);
  res.json = async () => {
    const answer = await json();
    // After the page's own handling of the answer, which follows this promise.
    setTimeout(() => { window.heldStopAnswer = answer.runs[0].state; }, 0);
    return answer;
  };
  return res;
};
"""


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def reference_nodes(curve):
    """Node values of the uniform cubic through the points, end points
    doubled, evaluated from its segment coefficients at t = 0 and 1/2."""
    p = [curve[0]] + list(curve) + [curve[-1]]
    nodes = []
    for s in range(1, 7):
        p0, p1, p2, p3 = p[s - 1], p[s], p[s + 1], p[s + 2]
        a = ((3 * p1 - p0) - 3 * p2) + p3
        b = ((2 * p0 - 5 * p1) + 4 * p2) - p3
        c = -p0 + p2
        d = 2 * p1
        nodes.append(d / 2)
        t = 0.5
        nodes.append((((t ** 3) * a + (t ** 2) * b) + t * c + d) / 2)
    nodes.append(curve[-1])
    return nodes


def cli_last_record(tarvesk, method, curve):
    return cli_records(tarvesk, "--method", str(method), "--curve", ",".join(curve))[-1]


def last_row(browser):
    return browser.execute_script(
        "const rows = document.querySelectorAll('#calls tbody tr.call');"
        "return rows.length ? [...rows[rows.length - 1].cells].map(c => c.textContent) : [];")


def assert_row_is_record(row, record, label):
    """The row shows the record to the digits shown: 10 significant digits
    of the functional and the error norm, 4 decimals of the host values."""
    assert int(row[0]) == record["call"], (label, row[0], record["call"])
    assert int(row[1]) == record["iteration_count"], (label, row[1])
    assert float(row[2]) == float(f"{record['functional']:.9e}"), (label, row[2], record["functional"])
    assert float(row[3]) == float(f"{record['error_norm']:.9e}"), (label, row[3], record["error_norm"])
    assert int(row[4]) == record["stop_flag"], (label, row[4])
    assert row[5:12] == [f"{p['y']:.4f}" for p in record["points"]], (label, row[5:12], record["points"])


def banner(browser, run_id):
    return browser.execute_script(
        "const b = document.getElementById('banner-' + arguments[0]);"
        "return b ? {state: b.dataset.state, status: b.dataset.status, text: b.textContent} : null;", run_id)


def batch_ids(browser):
    return browser.execute_script(
        "return [...document.querySelectorAll('#banners .banner[id^=\"banner-\"]')].map(b => b.id.slice(7));")


def starting_banners(browser):
    return browser.execute_script("return document.querySelectorAll('#banners .banner.starting').length;")


def start_batch(browser, count):
    """Clicks Start and returns the ids of the runs it started, once the
    page shows a banner for each: runs of this Start, never the banners a
    previous one left."""
    from selenium.webdriver.common.by import By
    before = set(batch_ids(browser))
    browser.find_element(By.ID, "start").click()
    return wait_for(lambda: (lambda b: b if len(b) == count and not set(b) & before else None)(batch_ids(browser)),
                    10, f"{count} new banners")


def call_count(browser, run_id):
    """Calls of this run that have reached the page."""
    return browser.execute_script("return page.runs.get(arguments[0]).calls.length;", run_id)


def assert_calls_complete(browser, run_id):
    """Every call of a finished run is on the page once, in order: 1 to the
    count the server gives."""
    numbers, total = browser.execute_script(
        "const r = page.runs.get(arguments[0]); return [r.calls.map(c => c.call), r.status.calls];", run_id)
    assert total > 0 and numbers == list(range(1, total + 1)), (run_id, total, numbers[:5], len(numbers))


# What a previous batch (runs arguments[0]) left on the page two frames
# after Start: tabs, download links, and chart lines not of the new runs.
PREVIOUS_BATCH_LEFT = """
const [old, done] = arguments;
requestAnimationFrame(() => requestAnimationFrame(() => {
  const left = [];
  const ours = new Set(page.batch.flatMap((id) => Object.values(page.runs.get(id)?.datasets || {})));
  for (const id of ["roughness-chart", "history-chart"]) {
    for (const d of Chart.getChart(document.getElementById(id)).data.datasets) {
      if (String(d.label).startsWith("method") && !ours.has(d)) left.push(`${id}: ${d.label}`);
    }
  }
  for (const b of document.querySelectorAll("#run-tabs button")) {
    if (!page.batch.some((id) => b.textContent === `Method ${page.runs.get(id).status.method}`)) left.push(`tab ${b.textContent}`);
  }
  for (const a of document.querySelectorAll("#downloads a")) {
    if (old.some((id) => a.href.includes(`/api/runs/${id}/`))) left.push(`link ${a.href}`);
  }
  done(left);
}));"""


# The page's main elements: no two may overlap, each chart's canvas stays
# inside its box, the page never scrolls sideways, the banners never scroll
# inside their box (several runs: one line each), no two tick labels of an
# axis collide, the end control points are drawn whole, and the history's
# legend names its line styles. Returns the problems found, the plot areas
# and the rows of the table that are in view without scrolling.
LAYOUT = """
const names = ["header", "#controls", ".toolbar", "#banners", "#roughness-chart", "#history-title",
               "#history-choice", "#history-chart", "#table-head", "#table-scroll"];
const boxes = names.map((n) => [n, document.querySelector(n).getBoundingClientRect()])
  .filter(([, r]) => r.width > 0 && r.height > 0);
const problems = [];
for (let i = 0; i < boxes.length; ++i) {
  for (let j = i + 1; j < boxes.length; ++j) {
    const [a, r] = boxes[i], [b, q] = boxes[j];
    const w = Math.min(r.right, q.right) - Math.max(r.left, q.left);
    const h = Math.min(r.bottom, q.bottom) - Math.max(r.top, q.top);
    if (w > 0.5 && h > 0.5) problems.push(`${a} overlaps ${b} by ${w.toFixed(0)} x ${h.toFixed(0)} px`);
  }
}
for (const id of ["roughness-chart", "history-chart"]) {
  const c = document.getElementById(id).getBoundingClientRect();
  const box = document.getElementById(id).closest(".chart-box").getBoundingClientRect();
  if (c.left < box.left - 0.5 || c.right > box.right + 0.5 || c.top < box.top - 0.5 || c.bottom > box.bottom + 0.5) {
    problems.push(`${id} is drawn outside its box`);
  }
}
const table = document.getElementById("table-scroll");
if (table.scrollWidth > table.clientWidth + 1) problems.push(`the table is ${table.scrollWidth - table.clientWidth} px too wide`);
const page = document.scrollingElement;
if (page.scrollWidth > window.innerWidth + 1) problems.push(`the page scrolls sideways by ${page.scrollWidth - window.innerWidth} px`);
const bannerBox = document.getElementById("banners");
if (bannerBox.scrollHeight > bannerBox.clientHeight + 1) problems.push("the banners scroll inside their box");
const compact = bannerBox.classList.contains("compact");
for (const b of bannerBox.querySelectorAll(".banner")) {
  const r = b.getBoundingClientRect();
  const line = parseFloat(getComputedStyle(b).lineHeight) || 18;
  if (compact && !b.classList.contains("expanded") && r.height > 1.6 * line + 8) {
    problems.push(`${b.id} takes ${r.height.toFixed(0)} px: more than one line`);
  }
}
// Tick labels of an axis: each pair of neighbours apart by at least the labels' extent.
for (const id of ["roughness-chart", "history-chart"]) {
  const chart = Chart.getChart(document.getElementById(id));
  for (const scale of Object.values(chart.scales)) {
    if (!scale.options.display || !scale._labelItems) continue;
    const vertical = scale.axis !== "x";
    const items = scale._labelItems.filter((l) => String(l.label) !== "");
    const ctx = chart.ctx;
    for (let i = 1; i < items.length; ++i) {
      const [a, b] = [items[i - 1], items[i]];
      const gap = vertical ? Math.abs(a.translation[1] - b.translation[1])
                           : Math.abs(a.translation[0] - b.translation[0]);
      ctx.font = a.font.string;
      const need = vertical ? a.font.lineHeight
        : (ctx.measureText(String(a.label)).width + ctx.measureText(String(b.label)).width) / 2 + 2;
      if (gap < need - 0.5) problems.push(`${id} axis ${scale.id}: labels ${a.label} and ${b.label} collide`);
    }
  }
}
// The first and last control points: the outer edge of their marker is drawn, beyond the plot area.
{
  const chart = Chart.getChart(document.getElementById("roughness-chart"));
  const points = chart.getDatasetMeta(1).data;
  const ctx = chart.canvas.getContext("2d");
  const ratio = chart.currentDevicePixelRatio;
  for (const [p, side] of [[points[0], -1], [points[points.length - 1], 1]]) {
    const x = p.x + side * p.options.radius;
    const pixel = ctx.getImageData(Math.round(x * ratio), Math.round(p.y * ratio), 1, 1).data;
    if (pixel[3] < 128 || pixel[0] > 128) {
      problems.push(`the control point at ${side < 0 ? "0" : "20"} km is cut at the plot's edge ` +
                    `(pixel ${[...pixel].join("/")} at ${x.toFixed(1)}, ${p.y.toFixed(1)})`);
    }
  }
}
// The history's heading is the box's own, one line beside or above its choices.
{
  const title = document.getElementById("history-title").getBoundingClientRect();
  const box = document.getElementById("history-chart").closest(".chart-box").getBoundingClientRect();
  if (title.height > 1.6 * 15 || title.left < box.left || title.right > box.right) {
    problems.push(`the history's heading takes ${title.width.toFixed(0)} x ${title.height.toFixed(0)} px`);
  }
}
// Each chart's heading is one line drawn whole, within its chart's width.
for (const id of ["roughness-chart", "history-chart"]) {
  const chart = Chart.getChart(document.getElementById(id));
  const title = chart.options.plugins.title;
  if (!title.display) continue;
  chart.ctx.font = Chart.helpers.toFont(title.font).string;
  const need = chart.ctx.measureText(String(title.text)).width + 2 * Chart.helpers.toPadding(title.padding).left;
  if (Array.isArray(title.text) || need > chart.width + 0.5) {
    problems.push(`${id}: the heading "${title.text}" needs ${need.toFixed(0)} px of ${chart.width}`);
  }
}
const history = Chart.getChart(document.getElementById("history-chart"));
const legend = history.legend.legendItems.map((i) => i.text);
const rows = [...document.querySelectorAll("#calls tbody tr:not(.spacer)")].filter((tr) => {
  const r = tr.getBoundingClientRect(), t = table.getBoundingClientRect();
  return r.height > 0 && r.top >= t.top - 0.5 && r.bottom <= Math.min(t.bottom, window.innerHeight) + 0.5;
}).length;
const areas = ["roughness-chart", "history-chart"].map((id) => {
  const a = Chart.getChart(document.getElementById(id)).chartArea;
  return [id, Math.round(a.right - a.left), Math.round(a.bottom - a.top)];
});
return [problems, areas, rows, legend];
"""

SCREENS = ((800, 1000), (1280, 720), (1366, 768), (1920, 1080), (390, 844))
# Laptops and a desktop: the table shows at least this many rows with nothing scrolled.
ROWS_IN_VIEW = {(1280, 720): 8, (1366, 768): 8, (1920, 1080): 8}


def set_viewport(browser, width, height):
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    # Two frames: the resize, then the charts' redraw at the new size.
    browser.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));")


def check_layout(browser, shots, label, laptop_plot_height=200):
    """The layout facts at each screen size, with a screenshot of each. With
    seven runs a laptop's screen (768 px high or less) gives the banners and
    at least eight rows of the table their room first: the plots there keep
    laptop_plot_height."""
    shows = browser.execute_script("return document.getElementById('history-shows').value;")
    styles = {"both": ["dashed: functional J", "solid: error norm E"], "error_norm": ["solid: error norm E"],
              "functional": ["dashed: functional J"]}[shows]
    for width, height in SCREENS:
        set_viewport(browser, width, height)
        browser.execute_script("document.getElementById('views').scrollTop = 0; window.scrollTo(0, 0);")
        problems, areas, rows, legend = browser.execute_script(LAYOUT)
        name = f"serve-{label}-{width}x{height}.png"
        browser.save_screenshot(os.path.join(shots, name))
        if width < 800:
            # A phone shows the controls first: the charts and the table are below them.
            browser.execute_script("document.getElementById('views').scrollIntoView();")
            browser.save_screenshot(os.path.join(shots, name.replace(".png", "-views.png")))
            browser.execute_script("window.scrollTo(0, 0);")
        print(f"{name}: plot areas {', '.join(f'{i} {w}x{h}' for i, w, h in areas)}; {rows} table rows in view")
        assert not problems, (width, height, problems)
        least = (300, 200 if height > 768 else laptop_plot_height)
        if width < 800:
            least = (200, 150)  # a phone: two axes beside a plot of 200 px
        for chart, w, h in areas:
            assert w >= least[0] and h >= least[1], (width, height, chart, w, h)
        assert rows >= ROWS_IN_VIEW.get((width, height), 0), (width, height, rows)
        assert all(s in legend for s in styles), (width, height, legend)
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def lags_ms(browser, ids):
    """Milliseconds from each call's end in its worker to the frame that put
    it on the page, for the runs named."""
    return browser.execute_script(
        "return arguments[0].flatMap(id => page.runs.get(id).calls.map("
        "c => 1000 * (c.drawn_wall_time - c.end_wall_time)));", ids)


# The first run of the batch made a tab of 5,000 calls (its own calls
# repeated); the milliseconds from a click on its tab, from the second, to
# the frame after it is drawn.
TAB_OF_5000_CALLS = """
const done = arguments[0];
const [big, other] = page.batch;
const run = page.runs.get(big);
const calls = run.calls.slice(0, run.status.calls);
run.calls = Array.from({ length: 5000 }, (_, i) => ({ ...calls[i % calls.length], call: i + 1 }));
const tabs = document.querySelectorAll("#run-tabs button");
tabs[1].click();
requestAnimationFrame(() => {
  const start = performance.now();
  tabs[0].click();
  requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
});"""


# A page that keeps up draws a call within tens of milliseconds of its end;
# one that falls behind (a table laid out row by row) lags by seconds.
LAG_BOUND_MS = 5000


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


# The least-squares solve's lines as the charts hold them once drawn: error
# norm and functional of the history chart, the roughness chart's line, and
# the history's legend.
LEAST_SQUARES_LINES = """
const done = arguments[0];
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
  const of = (id, label) => Chart.getChart(document.getElementById(id)).data.datasets.find((d) => d.label === label);
  const points = (d) => (d ? d.data.map((p) => [p.x, p.y]) : null);
  const history = Chart.getChart(document.getElementById("history-chart"));
  done([points(of("history-chart", "least squares")), points(of("history-chart", "least squares J")),
        points(of("roughness-chart", "least squares")), history.legend.legendItems.map((i) => i.text)]);
}, 600)));"""


def select_methods(browser, methods, least_squares=False):
    from selenium.webdriver.common.by import By
    browser.find_element(By.ID, "mode-compare").click()
    for code in [*range(7), "ls"]:
        box = browser.find_element(By.ID, f"compare-{code}")
        if box.is_selected() != (code in methods or (code == "ls" and least_squares)):
            box.click()


def run_batch(browser, count, timeout=120):
    ids = start_batch(browser, count)
    for run_id in ids:
        wait_for(lambda: banner(browser, run_id)["state"] == "finished", timeout, f"run {run_id}")
    return ids


class ForeignSite:
    """A page of another origin (another port of 127.0.0.1) that opens six
    event streams to the server, as a site the student visits might."""

    def __init__(self, port):
        import http.server
        import threading
        page = ("<!doctype html><title>elsewhere</title><script>window.streams = [1, 2, 3, 4, 5, 6].map(() => "
                f"new EventSource('http://127.0.0.1:{port}/api/events'));</script>").encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1})
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(5)


def main():
    tarvesk, shots = sys.argv[1], sys.argv[2]
    chromium, driver_path = find_browser()
    if not chromium or not driver_path:
        print("SKIPPED: no Chromium or chromedriver found (install chromium and chromium-driver, "
              "or set TARVESK_CHROMIUM and TARVESK_CHROMEDRIVER)")
        return SKIP
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("SKIPPED: python3-selenium is not installed")
        return SKIP
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    os.makedirs(shots, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="tarvesk-chromium-")
    server = Server(tarvesk, "--max-runs", "4")
    browser = None
    try:
        browser = start_browser(chromium, driver_path, profile)
        browser.set_page_load_timeout(20)
        browser.get(server.url)
        wait_for(lambda: browser.find_element(By.ID, "connection").text == "connected", 10, "the event stream")

        # Drag control point 4 upwards by 60 px.
        canvas = browser.find_element(By.ID, "roughness-chart")
        before = float(browser.find_element(By.ID, "point-4").get_attribute("value"))
        x, y, width, height = browser.execute_script(
            "const c = Chart.getChart(arguments[0]); const p = c.getDatasetMeta(1).data[3];"
            "const r = arguments[0].getBoundingClientRect(); return [p.x, p.y, r.width, r.height];", canvas)
        ActionChains(browser).move_to_element_with_offset(canvas, x - width / 2, y - height / 2) \
            .click_and_hold().move_by_offset(0, -30).move_by_offset(0, -30).release().perform()
        after = float(browser.find_element(By.ID, "point-4").get_attribute("value"))
        assert after > before + 5, f"the drag moved point 4 from {before} to {after}"
        assert Select(browser.find_element(By.ID, "curve-name")).first_selected_option.text.startswith("custom")
        curve = [browser.find_element(By.ID, f"point-{i}").get_attribute("value") for i in range(1, 8)]
        drawn = browser.execute_script(
            "return Chart.getChart(arguments[0]).data.datasets[0].data.map(p => [p.x, p.y]);", canvas)
        expected = reference_nodes([float(v) for v in curve])
        assert len(drawn) == 13
        for j, ((km, value), want) in enumerate(zip(drawn, expected)):
            assert abs(km - j * 1.66666667) < 1e-9, (j, km)
            assert abs(value - want) < 1e-9, (j, value, want)
        # Raising point 4 by d lowers nodes 3 and 9 by d/16 and raises 5 and 7 by 9d/16 relative to the
        # unchanged neighbours' midpoints.
        d = after - before
        base = reference_nodes([float(v) for v in curve[:3]] + [before] + [float(v) for v in curve[4:]])
        for node, share in ((3, -1 / 16), (5, 9 / 16), (7, 9 / 16), (9, -1 / 16)):
            assert abs((drawn[node][1] - base[node]) - share * d) < 1e-9, (node, drawn[node][1], base[node])

        # Point 1 (index 0) dragged far above the chart stays on it: the range grows under it.
        top_before = browser.execute_script("return Chart.getChart(arguments[0]).scales.y.max;", canvas)
        x1, y1 = browser.execute_script(
            "const p = Chart.getChart(arguments[0]).getDatasetMeta(1).data[0]; return [p.x, p.y];", canvas)
        chain = ActionChains(browser).move_to_element_with_offset(canvas, x1 - width / 2, y1 - height / 2)
        chain.click_and_hold()
        for _ in range(int((y1 - 2) // 20)):  # up to the canvas's top edge, above the plot area
            chain.move_by_offset(0, -20)
        chain.perform()
        inside, top_during = browser.execute_script(
            "const c = Chart.getChart(arguments[0]); const p = c.getDatasetMeta(1).data[0]; const a = c.chartArea;"
            "return [p.y >= a.top - 0.5 && p.y <= a.bottom + 0.5, c.scales.y.max];", canvas)
        ActionChains(browser).release().perform()
        assert inside, "the dragged point 1 left the chart"
        assert top_during > top_before, ("the range did not grow under the dragged point", top_before, top_during)
        # The runs below start from the named curve, whatever the drags made of it.
        Select(browser.find_element(By.ID, "curve-name")).select_by_value("varied")
        curve = [browser.find_element(By.ID, f"point-{i}").get_attribute("value") for i in range(1, 8)]

        # A refused parameter shows its reason beside it.
        curvature = browser.find_element(By.ID, "curvature")
        curvature.clear()
        curvature.send_keys("1")
        reason = browser.find_element(By.ID, "curvature-problem")
        assert reason.is_displayed() and "outside" in reason.text, reason.text
        curvature.clear()
        curvature.send_keys("0x0.8")
        assert "not a number" in reason.text, reason.text
        curvature.clear()
        curvature.send_keys("0.9")
        assert reason.text == "" and browser.find_element(By.ID, "start").is_enabled()

        # Values outside the reachable range are refused, with the reason shown.
        point2 = browser.find_element(By.ID, "point-2")
        point2.clear()
        point2.send_keys("900")
        problem = browser.find_element(By.ID, "curve-problem").text
        assert "outside the reachable range" in problem, problem
        assert not browser.find_element(By.ID, "start").is_enabled()
        # Just above the bound, the roughness is shown with the digits that put it outside.
        point2.clear()
        point2.send_keys("756.5")
        problem = browser.find_element(By.ID, "curve-problem").text
        assert "roughness 0.1000003," in problem, problem
        point2.clear()
        point2.send_keys("0x20")
        assert "not a number" in browser.find_element(By.ID, "curve-problem").text
        point2.clear()
        point2.send_keys(curve[1])
        assert browser.find_element(By.ID, "curve-problem").text == ""

        # Method 1 alone, to its stop; the last row equals the command line's last record.
        Select(browser.find_element(By.ID, "method")).select_by_value("1")
        assert not browser.find_element(By.ID, "history").is_enabled(), "method 1 ignores the history depth"
        assert browser.find_element(By.ID, "curvature").is_enabled()
        delay = browser.find_element(By.ID, "delay_ms")
        delay.clear()
        delay.send_keys("2")
        ids = start_batch(browser, 1)
        done = wait_for(lambda: (lambda b: b if b and b["state"] == "finished" else None)(banner(browser, ids[0])),
                        60, "the banner of method 1")
        assert done["status"] == "converged", done
        assert "Converged" in done["text"] and "flow solves" in done["text"], done["text"]
        record = cli_last_record(tarvesk, 1, curve)
        assert record["stop_flag"] == 1
        assert_row_is_record(last_row(browser), record, "method 1")
        browser.save_screenshot(os.path.join(shots, "serve-method-1.png"))
        # One run: the layout at every screen size.
        check_layout(browser, shots, "single")
        # The roughness chart's heading names the problem the methods solve.
        heading = browser.execute_script(
            "return Chart.getChart(document.getElementById('roughness-chart')).options.plugins.title.text;")
        assert "tied problem (nodes 0 and 12 follow 1 and 11)" in heading, heading

        # Compare mode: methods 0, 1 and 2 at once, each to its stop.
        browser.find_element(By.ID, "mode-compare").click()
        for code in range(7):
            box = browser.find_element(By.ID, f"compare-{code}")
            if box.is_selected() != (code in (0, 1, 2)):
                box.click()
        assert browser.find_element(By.ID, "history").is_enabled(), "method 2 reads the history depth"
        # Start shows the new runs as starting at once: the previous run's banner is gone.
        before = batch_ids(browser)
        browser.find_element(By.ID, "start").click()
        shown = browser.execute_script(
            "return [document.querySelectorAll('#banners .banner').length,"
            " [...document.querySelectorAll('#banners .banner[id^=\"banner-\"]')].map(b => b.id.slice(7))];")
        assert not set(shown[1]) & set(before), ("a previous run's banner stayed after Start", shown, before)
        assert shown[0] == 3, ("Start showed no banner for each new run", shown)
        left = browser.execute_async_script(PREVIOUS_BATCH_LEFT, before)
        assert left == [], ("the previous batch stayed on the page after Start", left)
        ids = wait_for(lambda: (lambda b: b if len(b) == 3 and not set(b) & set(before) else None)(batch_ids(browser)),
                       10, "three new banners")
        assert starting_banners(browser) == 0
        for run_id in ids:
            wait_for(lambda: banner(browser, run_id)["state"] == "finished", 90, f"run {run_id}")
            assert banner(browser, run_id)["status"] == "converged", banner(browser, run_id)
        colours = browser.execute_script(
            "return Chart.getChart(document.getElementById('history-chart')).data.datasets.map(d => d.borderColor);")
        assert len(set(colours)) == 3, colours
        legend = browser.execute_script(
            "return Chart.getChart(document.getElementById('history-chart')).legend.legendItems.map(i => i.text);")
        # Several methods: the error norm alone by default, its line style named.
        assert legend == ["method 0", "method 1", "method 2", "solid: error norm E"], legend
        tabs = browser.find_elements(By.CSS_SELECTOR, "#run-tabs button")
        assert [t.text for t in tabs] == ["Method 0", "Method 1", "Method 2"]
        for index, method in enumerate((0, 1, 2)):
            browser.find_elements(By.CSS_SELECTOR, "#run-tabs button")[index].click()
            assert_row_is_record(last_row(browser), cli_last_record(tarvesk, method, curve), f"method {method}")
        browser.execute_script("document.getElementById('controls').scrollTop = 0;")
        browser.save_screenshot(os.path.join(shots, "serve.png"))

        # Each method alone at full speed, then all seven at once: every call
        # reaches the page, once and in order, and the table follows the
        # newest. How soon is measured by bench/host_bench.py; here the
        # bound is one only a page that falls behind by seconds misses.
        delay.clear()
        delay.send_keys("0")
        figures = []
        for method in range(7):
            select_methods(browser, [method])
            ids = run_batch(browser, 1)
            assert_calls_complete(browser, ids[0])
            assert last_row(browser)[0] == str(call_count(browser, ids[0])), (method, last_row(browser))
            figures.append((f"method {method}", lags_ms(browser, ids)))
        # The seven and least squares: the compare mode's screenshots show all eight.
        select_methods(browser, list(range(7)), least_squares=True)
        ids = run_batch(browser, 8)
        ids = [run_id for run_id in ids if not run_id.startswith("least-squares")]
        assert len(ids) == 7, ids
        for run_id in ids:
            assert_calls_complete(browser, run_id)
        figures.append(("all seven at once", lags_ms(browser, ids)))
        for label, lags in figures:
            print(f"lag from a call's end to the page, {label}: {len(lags)} calls, median "
                  f"{percentile(lags, 0.5):.1f} ms, 95th percentile {percentile(lags, 0.95):.1f} ms, "
                  f"max {max(lags):.1f} ms")
            assert percentile(lags, 0.95) < LAG_BOUND_MS, (label, percentile(lags, 0.95), LAG_BOUND_MS)

        # Seven banners: the layout at three screen sizes.
        check_layout(browser, shots, "seven", laptop_plot_height=160)
        # A compact banner shows its whole text when clicked, and one line again at the next click.
        first = browser.find_element(By.ID, f"banner-{ids[0]}")
        text = first.find_element(By.CSS_SELECTOR, ".text")
        assert not text.is_displayed()
        first.click()
        assert text.is_displayed() and "Converged" in text.text, text.text
        first.click()
        assert not text.is_displayed()
        # Both quantities at once: each named by its line style.
        Select(browser.find_element(By.ID, "history-shows")).select_by_value("both")
        wait_for(lambda: "dashed: functional J" in browser.execute_script(
            "return Chart.getChart(document.getElementById('history-chart')).legend.legendItems.map(i => i.text);"),
            5, "the legend of both quantities")
        check_layout(browser, shots, "seven-both", laptop_plot_height=160)
        Select(browser.find_element(By.ID, "history-shows")).select_by_value("error_norm")

        # What the gauges see: the panel's singular values are `tarvesk design`'s for the gauges
        # clicked, and its least-squares solve ends where `tarvesk compare --least-squares` ends
        # the solve on free nodes.
        browser.find_element(By.ID, "gauges-open").click()
        wait_for(lambda: browser.execute_script("return gauges.design !== null;"), 30, "the design of the end gauges")
        browser.find_element(By.ID, "gauge-6").click()
        browser.find_element(By.ID, "gauges-show").click()
        wait_for(lambda: browser.execute_script("return gauges.design.design.gauges.length === 3;"), 30,
                 "the design of three gauges")
        shown = browser.execute_script("return Chart.getChart(document.getElementById('singular-chart'))"
                                       ".data.datasets[0].data.map(p => p.y);")
        design = json.loads(subprocess.run([tarvesk, "design", "--json", "--curve", ",".join(curve), "--gauges",
                                            "0,6,12", "--sigma", "0.01"], capture_output=True, text=True,
                                           timeout=120, check=True).stdout)
        assert shown == design["singular_values"], (shown, design["singular_values"])
        browser.find_element(By.ID, "gauge-6").click()
        Select(browser.find_element(By.ID, "ls-problem")).select_by_value("free")
        browser.find_element(By.ID, "least-squares").click()
        solved = wait_for(lambda: browser.find_element(By.ID, "least-squares-result").get_attribute("data-error-norm"),
                          60, "the least-squares solve")
        with tempfile.TemporaryDirectory() as out:
            compare = json.loads(subprocess.run([tarvesk, "compare", "--least-squares", "--json", "--out", out],
                                                capture_output=True, text=True, timeout=300, check=True).stdout)
        free = compare["least_squares"]["free"]  # the solve on the 13 free nodes, as the design's
        assert float(solved) == free["error_norm"], (solved, free)
        result = browser.find_element(By.ID, "least-squares-result").text
        assert "on the free problem (all 13 nodes free)" in result and "tied" not in result, result
        browser.save_screenshot(os.path.join(shots, "serve-gauges.png"))
        browser.find_element(By.ID, "gauges-close").click()

        # Least squares beside a method, on the tied problem of the two end gauges: its banner's error norm
        # is compare's, its points (the start and each accepted step) are the lines of the history chart by
        # iteration and by cost, the rows of its tab, and its final roughness the roughness chart's line.
        select_methods(browser, [1], least_squares=True)
        Select(browser.find_element(By.ID, "ls-problem")).select_by_value("tied")
        # A click on the river beside node 6 puts a gauge there; its button takes it away again.
        strip = browser.find_element(By.ID, "ls-reach")
        river = strip.find_element(By.CSS_SELECTOR, ".river")
        beside = river.size["width"] * (6.3 / 12 - 0.5)
        ActionChains(browser).move_to_element_with_offset(river, beside, 0).click().perform()
        node6 = browser.find_element(By.ID, "ls-gauge-6")
        assert node6.get_attribute("aria-pressed") == "true", "a click on the reach put no gauge at node 6"
        assert "10.0" in browser.find_element(By.ID, "ls-gauges").text
        node6.click()
        assert node6.get_attribute("aria-pressed") == "false"
        tied = compare["least_squares"]["tied"]
        ids = run_batch(browser, 2)
        solve = next(run_id for run_id in ids if run_id.startswith("least-squares"))
        shown = banner(browser, solve)
        assert shown["status"] == "converged" and "tied problem" in shown["text"], shown
        norm = browser.execute_script(f"return document.getElementById('banner-{solve}').dataset.errorNorm;")
        assert float(norm) == tied["error_norm"], (norm, tied["error_norm"])
        lines = LEAST_SQUARES_LINES
        Select(browser.find_element(By.ID, "history-shows")).select_by_value("both")
        # By cost the lines go on from the last accepted step to the solve's totals (the trials refused after
        # it), where the banner's cost stands.
        final = tied["history"][-1]
        assert tied["solve_equivalents"] > final["solve_equivalents"], (tied["solve_equivalents"], final)
        for axis, x, to_totals in (("iterations", "nit", False), ("cost", "solve_equivalents", True)):
            Select(browser.find_element(By.ID, "history-x")).select_by_value(axis)
            wait_for(lambda: browser.execute_async_script(lines)[0], 5, f"the least-squares lines by {axis}")
            error_norm, functional, roughness, legend = browser.execute_async_script(lines)
            for drawn, key in ((error_norm, "error_norm"), (functional, "fun")):
                points = [[p[x], p[key]] for p in tied["history"]]
                if to_totals:
                    # The page adds up the totals from the configuration's costs: the same sum, to rounding.
                    end = drawn.pop()
                    assert abs(end[0] - tied["solve_equivalents"]) < 1e-9 and end[1] == final[key], (axis, key, end)
                assert drawn == points, (axis, key, drawn)
            assert "least squares" in legend, legend
        assert f"cost {tied['solve_equivalents']:.1f}" in shown["text"], shown
        assert len(roughness) == 13
        for (km, y), n in zip(roughness, tied["final_roughness"]):
            assert abs(y - (n - 0.015) / 0.00011236) < 1e-9, (km, y, n)
        browser.save_screenshot(os.path.join(shots, "serve-least-squares.png"))
        Select(browser.find_element(By.ID, "history-x")).select_by_value("iterations")
        Select(browser.find_element(By.ID, "history-shows")).select_by_value("error_norm")
        tabs = browser.find_elements(By.CSS_SELECTOR, "#run-tabs button")
        assert [t.text for t in tabs][-1] == "Least squares", [t.text for t in tabs]
        tabs[-1].click()
        row = last_row(browser)
        final = tied["history"][-1]
        assert row[:2] == ["–", str(final["nit"])] and row[4] == "1", row
        assert float(row[3]) == float(f"{final['error_norm']:.9e}"), (row, final)

        # A tab of 5,000 calls (the first run's calls repeated) shows its
        # newest row at once, and only the rows in view are in the page.
        switch_ms = browser.execute_async_script(TAB_OF_5000_CALLS)
        print(f"switching to a tab of 5000 calls: {switch_ms:.1f} ms")
        assert last_row(browser)[0] == "5000", last_row(browser)
        rows_in_page = browser.execute_script("return document.querySelectorAll('#calls tbody tr.call').length;")
        assert 0 < rows_in_page < 200, rows_in_page
        browser.find_element(By.ID, "mode-single").click()

        # A run's warnings are on its banner: high ends, five calls, and the
        # error norm has grown from its start.
        for i, value in enumerate(("740", "300", "100", "100", "100", "300", "740"), start=1):
            field = browser.find_element(By.ID, f"point-{i}")
            field.clear()
            field.send_keys(value)
        limit = browser.find_element(By.ID, "max_calls")
        limit.clear()
        limit.send_keys("5")
        (warned,) = run_batch(browser, 1)
        shown = banner(browser, warned)
        assert shown["status"] == "call_limit", shown
        assert "Warning: ended farther from the reference than it started" in shown["text"], shown
        limit.clear()
        limit.send_keys("5000")
        Select(browser.find_element(By.ID, "curve-name")).select_by_value("varied")

        # Pause, then one step: exactly one more call, and the run holds again.
        browser.find_element(By.ID, "mode-single").click()
        delay.clear()
        delay.send_keys("150")
        ids = start_batch(browser, 1)
        rows = lambda: call_count(browser, ids[0])  # noqa: E731
        wait_for(lambda: rows() >= 3, 20, "three calls")
        browser.find_element(By.ID, "pause").click()
        wait_for(lambda: banner(browser, ids[0])["state"] == "paused", 5, "the paused banner")
        time.sleep(0.5)
        held = rows()
        time.sleep(0.6)
        assert rows() == held, "a paused run went on calling"
        browser.find_element(By.ID, "step").click()
        wait_for(lambda: rows() == held + 1, 5, "the stepped call")
        time.sleep(0.6)
        assert rows() == held + 1, "a step made more than one call"
        assert last_row(browser)[0] == str(held + 1)
        assert banner(browser, ids[0])["state"] == "paused"
        browser.save_screenshot(os.path.join(shots, "serve-paused.png"))
        # The answer to Stop is given while the worker is still ending (the run
        # still paused), and on a loaded machine it can reach the page after
        # the event of the run's end. Here the page gets that answer only once
        # the end is shown, so that the late answer always comes last.
        browser.execute_script(HOLD_STOP_ANSWER, ids[0])
        browser.find_element(By.ID, "stop").click()
        wait_for(lambda: banner(browser, ids[0])["status"] == "user_stopped", 5, "the stopped banner")
        held_answer = wait_for(lambda: browser.execute_script("return window.heldStopAnswer;"), 10,
                               "the held answer to Stop")
        print("the answer to Stop, handed over after the end was shown, said:", held_answer)
        time.sleep(0.2)
        assert banner(browser, ids[0])["status"] == "user_stopped", ("a late answer undid the end", banner(browser, ids[0]))
        assert browser.find_element(By.ID, "start").is_enabled()
        assert not browser.find_element(By.ID, "stop").is_enabled()

        # A page that goes away takes its runs with it.
        ids = start_batch(browser, 1)
        wait_for(lambda: rows() >= 2, 20, "two calls")
        browser.get("about:blank")
        run = server.wait_finished(ids[0], timeout=10)
        assert run["status"] == "user_stopped" and "page" in (run["message"] or ""), run

        errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, errors

        # The 33rd page gets the server's own reason, and connects once a page closes.
        others = [EventStream(server) for _ in range(32)]
        try:
            browser.get(server.url)
            wait_for(lambda: "too many pages are open on this server"
                     in browser.find_element(By.ID, "connection").text, 10, "the server's reason")
            assert not browser.find_element(By.ID, "start").is_enabled()
            assert "too many pages" in browser.find_element(By.ID, "start-why").text
        finally:
            for other in others:
                other.close()
        wait_for(lambda: browser.find_element(By.ID, "connection").text == "connected", 10, "the connection")

        # A server that dies is shown as lost within 2 s: clocks stopped,
        # controls disabled, the reason given; the page reconnects to the
        # server started again on the same port.
        delay = browser.find_element(By.ID, "delay_ms")
        delay.clear()
        delay.send_keys("100")
        Select(browser.find_element(By.ID, "method")).select_by_value("1")
        ids = start_batch(browser, 1)
        wait_for(lambda: rows() >= 2, 20, "two calls")
        # A server that stops answering (here: stopped by a signal) is shown
        # as lost, and the page goes on with it when it speaks again.
        os.kill(server.process.pid, signal.SIGSTOP)
        try:
            wait_for(lambda: "server lost" in browser.find_element(By.ID, "connection").text, 3, "the silent server")
            assert banner(browser, ids[0])["state"] == "lost", banner(browser, ids[0])
            assert not browser.find_element(By.ID, "stop").is_enabled()
        finally:
            os.kill(server.process.pid, signal.SIGCONT)
        wait_for(lambda: browser.find_element(By.ID, "connection").text == "connected", 5, "the server's next word")
        held = rows()
        wait_for(lambda: rows() > held, 5, "the run going on")
        assert banner(browser, ids[0])["state"] == "running", banner(browser, ids[0])
        assert browser.find_element(By.ID, "stop").is_enabled()
        server.process.kill()
        killed = time.monotonic()
        wait_for(lambda: "server lost" in browser.find_element(By.ID, "connection").text, 2, "the lost server")
        print(f"the page showed the lost server after {1000 * (time.monotonic() - killed):.0f} ms")
        shown = banner(browser, ids[0])
        assert shown["state"] == "lost", shown
        held_rows = rows()
        for button in ("start", "pause", "step", "resume", "stop"):
            assert not browser.find_element(By.ID, button).is_enabled(), button
        time.sleep(1.1)
        assert banner(browser, ids[0])["text"] == shown["text"], "the clock of a lost run went on"
        browser.save_screenshot(os.path.join(shots, "serve-lost.png"))
        server.stop()
        # Another client starts the first run of the new server before the
        # page is back: the page's own run is unknown there, never that one.
        server = Server(tarvesk, "--max-runs", "4", port=server.port)
        _, other, _ = server.request("POST", "/api/runs", {
            "curve": [float(v) for v in curve], "method": 5, "curvature": 0.9, "forcing": 0.5, "history": 5,
            "inner": 10, "max_calls": 5000, "delay_ms": 0})
        server.wait_finished(other["id"])
        wait_for(lambda: browser.find_element(By.ID, "connection").text == "connected", 10, "the reconnection")
        assert browser.find_element(By.ID, "start").is_enabled()
        shown = wait_for(lambda: (lambda b: b if "restarted" in b["text"] else None)(banner(browser, ids[0])), 5,
                         "the restarted server's word on the run")
        assert shown["state"] == "lost" and "Method 1" in shown["text"], shown
        assert "Method 5" not in shown["text"] and "Converged" not in shown["text"], shown
        assert browser.execute_script("return page.runs.get(arguments[0]).calls.length;", ids[0]) == held_rows
        links = [a.get_attribute("href") for a in browser.find_elements(By.CSS_SELECTOR, "a[href*='/api/runs/']")]
        assert links and all(ids[0] in link for link in links) and not any(other["id"] in link for link in links), links
        # Another site's page opens event streams to the server: each is refused at once and the
        # browser gives up on it, so that the site holds none of the 32 page slots.
        other_site = ForeignSite(server.port)
        try:
            browser.get(other_site.url)
            wait_for(lambda: browser.execute_script(
                "return window.streams && window.streams.every(s => s.readyState === EventSource.CLOSED);"),
                10, "the other site's streams to be refused")
            pages = []
            try:
                for _ in range(32):
                    pages.append(EventStream(server, timeout=5))
            finally:
                for p in pages:
                    p.close()
        finally:
            other_site.stop()
        print("browser test passed; screenshots in", shots)
        return 0
    except BaseException:
        if browser is not None:
            browser.save_screenshot(os.path.join(shots, "serve-failure.png"))
            for entry in browser.get_log("browser"):
                print("browser:", entry["level"], entry["message"])
            print("failure screenshot:", os.path.join(shots, "serve-failure.png"))
        raise
    finally:
        if browser is not None:
            browser.quit()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
