// The page of tarvesk serve: the reference curve, the method and its
// parameters, and the runs, followed live over server-sent events.
"use strict";

const C = TarveskCurve;
const METHOD_COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#e67e00", "#17a2b8", "#8c564b"];

// The page's words for each input; its default, range and the methods that
// read it come from the host's table of inputs (/api/config, see withTable).
const PARAMETERS = [
  { id: "curvature", label: "Curvature constant c",
    about: "Line-search curvature test: smaller asks for a step nearer the line's minimum." },
  { id: "forcing", label: "Forcing limit f",
    about: "Truncated Newton: bound on the forcing term; smaller is a more exact Newton step." },
  { id: "history", label: "History depth", about: "Quasi-Newton: correction pairs that build the direction." },
  { id: "inner", label: "Inner step limit", about: "Parallel-gradient search: bound on its inner steps per iteration." },
];
const RUN_OPTIONS = [
  { id: "max_calls", label: "Call limit", about: "Host calls after which the page gives up on a run." },
  { id: "delay_ms", label: "Delay between calls, ms", value: "20", kind: "int", min: 0, max: 5000,
    range: "0 to 5000", about: "Wait after each call to follow the curves; 0 is full speed." },
];

// A control's default, range and methods from the table of inputs; the
// call limit's upper end is the server's own bound.
function withTable(p) {
  const t = page.config.inputs.find((i) => i.key === p.id);
  if (!t) return p;
  const kind = t.kind === "whole" ? "int" : "open";
  const max = p.id === "max_calls" ? Math.min(t.highest, page.config.max_call_limit) : t.highest;
  const range = kind === "int" ? `${t.lowest} to ${max}` : t.range;
  return { ...p, value: String(t.default), kind, min: t.lowest, max, range, methods: t.methods };
}

const page = {
  config: null,
  session: null,
  curve: [100, 150, 170, 120, 60, 90, 140],
  runs: new Map(),  // id -> { status, calls: [], startedAt }
  batch: [],        // ids started by the last Start
  selected: null,   // run whose calls the table shows
  dragging: null,   // index of the control point being dragged
  yRange: null,
  renderQueued: false,
};

const $ = (id) => document.getElementById(id);
const el = (tag, props = {}, children = []) => {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
};

// ---- reference curve -------------------------------------------------------

function buildCurveControls() {
  const select = $("curve-name");
  for (const c of page.config.curves) select.append(el("option", { value: c.name, textContent: c.name }));
  select.append(el("option", { value: "custom", textContent: "custom (edited)" }));
  select.addEventListener("change", () => {
    const named = page.config.curves.find((c) => c.name === select.value);
    if (named) setCurve(named.values.slice());
  });
  const body = document.querySelector("#points tbody");
  for (let i = 0; i < C.POINTS; ++i) {
    const input = el("input", { type: "text", id: `point-${i + 1}`, inputMode: "decimal", spellcheck: false });
    input.addEventListener("input", () => {
      const v = input.value.trim() === "" ? NaN : Number(input.value);
      page.curve[i] = v;
      $("curve-name").value = "custom";
      curveChanged(false);
    });
    body.append(el("tr", {}, [
      el("td", { textContent: String(i + 1) }),
      el("td", { textContent: C.pointKm(i).toFixed(2) }),
      el("td", {}, [input]),
      el("td", { id: `point-n-${i + 1}` }),
    ]));
  }
  $("host-range").textContent = `${C.LOWEST_HOST.toFixed(1)} to ${C.HIGHEST_HOST.toFixed(1)}`;
  setCurve(page.config.curves[0].values.slice());
}

function setCurve(values) {
  page.curve = values;
  const named = page.config.curves.find((c) => c.values.every((v, i) => v === values[i]));
  $("curve-name").value = named ? named.name : "custom";
  curveChanged(true);
}

function curveChanged(rewriteInputs) {
  const named = page.config.curves.find((c) => c.name === $("curve-name").value);
  $("curve-about").textContent = named ? named.about : "Your own curve.";
  for (let i = 0; i < C.POINTS; ++i) {
    const input = $(`point-${i + 1}`);
    const v = page.curve[i];
    if (rewriteInputs) input.value = String(v);
    const ok = Number.isFinite(v) && C.hostToN(v) >= C.LOWEST_N && C.hostToN(v) <= C.HIGHEST_N;
    input.classList.toggle("invalid", !ok);
    $(`point-n-${i + 1}`).textContent = Number.isFinite(v) ? C.hostToN(v).toFixed(5) : "–";
  }
  $("curve-problem").textContent = C.problem(page.curve);
  if (!page.dragging) page.yRange = null;
  updateButtons();
  scheduleRender();
}

// ---- method, parameters, run options --------------------------------------

function buildMethodControls() {
  const select = $("method");
  const boxes = $("compare-methods");
  for (const m of page.config.methods) {
    select.append(el("option", { value: String(m.code), textContent: `${m.code} ${m.name}` }));
    const box = el("input", { type: "checkbox", value: String(m.code), id: `compare-${m.code}`,
                              checked: m.code <= 2 });
    box.addEventListener("change", methodsChanged);
    boxes.append(el("label", {}, [box, el("span", { className: "swatch" }), `${m.code} ${m.name}`]));
    boxes.lastChild.querySelector(".swatch").style.background = METHOD_COLOURS[m.code];
  }
  select.value = "1";
  select.addEventListener("change", methodsChanged);
  $("mode-single").addEventListener("change", methodsChanged);
  $("mode-compare").addEventListener("change", methodsChanged);
}

function buildNumberControl(container, p) {
  const input = el("input", { type: "text", id: p.id, value: p.value, inputMode: "decimal", spellcheck: false });
  input.addEventListener("input", updateButtons);
  const row = el("div", { className: "parameter", id: `${p.id}-row` }, [
    el("label", { htmlFor: p.id, textContent: p.label }),
    input,
    el("span", { className: "range", textContent: `${p.range}, default ${p.value}` }),
    el("p", { className: "about", textContent: p.about }),
  ]);
  container.append(row);
}

function selectedMethods() {
  if ($("mode-single").checked) return [Number($("method").value)];
  return page.config.methods.map((m) => m.code).filter((code) => $(`compare-${code}`).checked);
}

function methodsChanged() {
  const methods = selectedMethods();
  $("compare-methods").classList.toggle("off", $("mode-single").checked);
  $("method").disabled = !$("mode-single").checked;
  for (const p of PARAMETERS) {
    const used = methods.some((m) => p.methods.includes(m));
    $(`${p.id}-row`).classList.toggle("ignored", !used);
    $(p.id).disabled = !used;
    $(p.id).title = used ? "" : "not read by the chosen method(s)";
  }
  updateButtons();
}

// The value of a number control, or a reason why it has none.
function readNumber(p) {
  const text = $(p.id).value.trim();
  const v = Number(text);
  if (text === "" || !Number.isFinite(v)) return { problem: `${p.label}: "${text}" is not a number.` };
  if (p.kind === "open" && !(v > 0 && v < 1)) return { problem: `${p.label}: ${text} is outside ${p.range}.` };
  if (p.kind === "int" && (!Number.isInteger(v) || v < p.min || v > p.max)) {
    return { problem: `${p.label}: ${text} is not a whole number from ${p.min} to ${p.max}.` };
  }
  return { value: v };
}

// The body of one run, or a reason why the inputs make none.
function runBodies() {
  const curveProblem = C.problem(page.curve);
  if (curveProblem) return { problem: curveProblem };
  const methods = selectedMethods();
  if (methods.length === 0) return { problem: "Pick at least one method to compare." };
  const common = { curve: page.curve.slice(), session: page.session };
  for (const p of [...PARAMETERS, ...RUN_OPTIONS]) {
    const r = readNumber(p);
    $(p.id).classList.toggle("invalid", Boolean(r.problem));
    // A parameter no chosen method reads is sent at its default.
    const used = !p.methods || methods.some((m) => p.methods.includes(m));
    if (r.problem && used) return { problem: r.problem };
    common[p.id] = r.problem ? Number(p.value) : r.value;
  }
  return { bodies: methods.map((method) => ({ ...common, method })) };
}

// ---- runs ------------------------------------------------------------------

async function post(url, body) {
  const init = { method: "POST", headers: { "Content-Type": "application/json" } };
  if (body !== undefined) init.body = JSON.stringify(body);
  const res = await fetch(url, init);
  let json = null;
  try { json = await res.json(); } catch (e) { json = { error: `HTTP ${res.status}` }; }
  return { ok: res.ok, status: res.status, json };
}

async function start() {
  const { bodies, problem } = runBodies();
  if (problem) { $("request-problem").textContent = problem; return; }
  $("request-problem").textContent = "";
  for (const id of [...page.runs.keys()]) {
    if (page.runs.get(id).status.state === "finished") page.runs.delete(id);
  }
  page.batch = [];
  page.selected = null;
  page.yRange = null;
  for (const body of bodies) {
    const r = await post("/api/runs", body);
    if (!r.ok) {
      $("request-problem").textContent = r.json.error;
      break;
    }
    addRun(r.json);
  }
  renderTable(true);
  updateButtons();
}

// The answer to a POST can arrive after the run's first events (which are
// newer), so a run is entered by whichever comes first and only newer
// statuses update it afterwards (see runStatus).
function entry(status) {
  if (!page.runs.has(status.id)) page.runs.set(status.id, { status, calls: [], startedAt: null });
  return page.runs.get(status.id);
}

function addRun(status) {
  entry(status);
  page.batch.push(status.id);
  if (page.selected === null) page.selected = status.id;
  renderBanners();
  updateButtons();
  scheduleRender();
}

// Events arrive in order, but the answer to a command travels on its own
// connection and can come after newer events (a stop's answer, still
// paused, after the event of the run's end): a status older than the one
// shown is dropped.
function runStatus(status) {
  const run = entry(status);
  if (status.revision < run.status.revision) return;
  if (run.status.state === "queued" && status.state !== "queued") run.startedAt = performance.now();
  if (status.state !== "queued" && run.startedAt === null) run.startedAt = performance.now();
  run.status = status;
  renderBanners();
  updateButtons();
}

function runCall(call) {
  const run = page.runs.get(call.run);
  if (!run) return;
  run.calls.push(call);
  if (call.run === page.selected) appendRow(call);
  scheduleRender();
  renderBanners();
}

async function command(word) {
  const wanted = {
    pause: (s) => s.state === "running" || (s.state === "queued" && !s.paused),
    resume: (s) => s.state === "paused" || (s.state === "queued" && s.paused),
    step: (s) => s.state === "paused",
    stop: (s) => s.state !== "finished",
  }[word];
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (!run || !wanted(run.status)) continue;
    const r = await post(`/api/runs/${id}/${word}`);
    if (r.ok) runStatus(r.json);
    else if (r.status !== 409) $("request-problem").textContent = r.json.error;
  }
}

function updateButtons() {
  const states = page.batch.map((id) => page.runs.get(id)).filter(Boolean).map((r) => r.status);
  const active = states.filter((s) => s.state !== "finished");
  const { problem } = page.config ? runBodies() : { problem: "loading" };
  $("start").disabled = !page.session || active.length > 0 || Boolean(problem);
  $("start").title = problem || "Start the chosen method(s) on the reference curve";
  $("pause").disabled = !active.some((s) => s.state === "running" || (s.state === "queued" && !s.paused));
  $("step").disabled = !active.some((s) => s.state === "paused");
  $("resume").disabled = !active.some((s) => s.state === "paused" || (s.state === "queued" && s.paused));
  $("stop").disabled = active.length === 0;
}

// ---- banners ---------------------------------------------------------------

function seconds(s) { return `${s.toFixed(s < 10 ? 2 : 1)} s`; }

function bannerText(run) {
  const s = run.status;
  const calls = Math.max(s.calls, run.calls.length);
  const last = run.calls[run.calls.length - 1];
  switch (s.state) {
    case "queued":
      return [`Waiting in the queue, position ${s.queue_position}` +
              (s.paused ? " (will start paused)" : ""), "all run slots are busy"];
    case "running":
      return ["Running", `call ${calls}` + (run.startedAt ? ` · ${seconds((performance.now() - run.startedAt) / 1000)}` : "")];
    case "paused":
      return [`Paused after call ${calls}`, "Step makes one more call, Resume goes on"];
  }
  const counts = `${calls} call${calls === 1 ? "" : "s"} · iteration count ${last ? last.iteration_count : 0} · wall time ${seconds(s.wall_seconds)}`;
  switch (s.outcome) {
    case "converged": return ["Converged: the stop flag is set and there is no message", counts];
    case "failed": return [`Stopped with the library's message: ${s.message}`, counts];
    case "call_limit": return [`Call limit: no stop flag after ${calls} calls`, counts];
    case "stopped": return [`Stopped${s.message ? ": " + s.message : " by you"}`, counts];
    case "time_limit": return [`Killed: the wall-time limit of ${page.config.time_limit_seconds} s was reached`, counts];
    case "crashed": return [`Failed: ${s.message}`, counts];
    case "no_library": return [`Failed: ${s.message}`, counts];
  }
  return [s.outcome, counts];
}

function renderBanners() {
  const box = $("banners");
  box.replaceChildren();
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (!run) continue;
    const [text, counts] = bannerText(run);
    const cls = run.status.state === "finished" ? run.status.outcome : run.status.state;
    const swatch = el("span", { className: "swatch" });
    swatch.style.background = METHOD_COLOURS[run.status.method];
    box.append(el("div", { className: `banner ${cls}`, id: `banner-${id}` }, [
      swatch,
      el("strong", { textContent: `Method ${run.status.method} (${run.status.method_name}): ` }),
      el("span", { className: "text", textContent: text }),
      el("span", { className: "counts", textContent: counts }),
    ]));
    box.lastChild.dataset.state = run.status.state;
    box.lastChild.dataset.outcome = run.status.outcome || "";
  }
}

// ---- table -----------------------------------------------------------------

const fmtReal = (v) => v.toExponential(9);
const fmtHost = (v) => v.toFixed(4);

function appendRow(call) {
  const tr = el("tr", { className: call.stop_flag ? "stopped" : "" }, [
    el("td", { textContent: String(call.call) }),
    el("td", { textContent: String(call.iteration_count) }),
    el("td", { className: "functional", textContent: fmtReal(call.functional) }),
    el("td", { className: "error-norm", textContent: fmtReal(call.error_norm) }),
    el("td", { className: "stop", textContent: String(call.stop_flag) }),
    ...call.points.map(({ y }, i) => el("td", { className: `y${i + 1}`, textContent: fmtHost(y) })),
  ]);
  $("calls").tBodies[0].append(tr);
  const scroll = $("table-scroll");
  scroll.scrollTop = scroll.scrollHeight;
}

function renderTable() {
  const tabs = $("run-tabs");
  tabs.replaceChildren();
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (!run) continue;
    const b = el("button", { type: "button", textContent: `Method ${run.status.method}`,
                             className: id === page.selected ? "selected" : "" });
    b.style.color = METHOD_COLOURS[run.status.method];
    b.addEventListener("click", () => { page.selected = id; renderTable(); });
    tabs.append(b);
  }
  const downloads = $("downloads");
  downloads.replaceChildren();
  if (page.selected !== null) {
    downloads.append("Table of calls:",
      el("a", { href: `/api/runs/${page.selected}/calls.csv`, textContent: "CSV", download: "" }),
      el("a", { href: `/api/runs/${page.selected}/calls.json`, textContent: "JSON", download: "" }));
  }
  $("calls").tBodies[0].replaceChildren();
  const run = page.runs.get(page.selected);
  if (run) for (const call of run.calls) appendRow(call);
}

// ---- charts ----------------------------------------------------------------

let roughnessChart = null;
let historyChart = null;

function makeCharts() {
  Chart.defaults.font.size = 12;
  Chart.defaults.animation = false;
  const legend = { labels: { boxWidth: 14, filter: (item, data) => !data.datasets[item.datasetIndex].hideInLegend } };
  roughnessChart = new Chart($("roughness-chart"), {
    type: "line",
    data: { datasets: [] },
    options: {
      maintainAspectRatio: false,
      parsing: false,
      interaction: { mode: "nearest", intersect: false },
      plugins: {
        legend,
        title: { display: true, text: "Roughness along the reach: reference and current" },
        tooltip: { callbacks: { label: (ctx) =>
          `${ctx.dataset.label}: ${ctx.parsed.x.toFixed(2)} km, y ${ctx.parsed.y.toFixed(3)}, ` +
          `n ${C.hostToN(ctx.parsed.y).toFixed(5)}` } },
      },
      scales: {
        x: { type: "linear", min: 0, max: 20, title: { display: true, text: "km along the reach" },
             ticks: { stepSize: 2.5 } },
        y: { type: "linear", position: "left", title: { display: true, text: "host value y" } },
        n: { type: "linear", position: "right", grid: { drawOnChartArea: false },
             title: { display: true, text: "roughness n (s/m^(1/3))" },
             ticks: { callback: (v) => Number(v).toFixed(4) } },
      },
    },
  });
  historyChart = new Chart($("history-chart"), {
    type: "line",
    data: { datasets: [] },
    options: {
      maintainAspectRatio: false,
      parsing: false,
      plugins: { legend, title: { display: true, text: "Functional and error norm per iteration" } },
      scales: {
        x: { type: "linear", title: { display: true, text: "iterations done (iteration count − 1)" },
             min: 0, suggestedMax: 10 },
        y: { type: "logarithmic", title: { display: true, text: "functional (dashed), error norm (solid)" },
             ticks: { callback: (v) => (powerOfTen(v) ? `1e${Math.round(Math.log10(v))}` : "") } },
      },
    },
  });
  const canvas = $("roughness-chart");
  canvas.addEventListener("pointerdown", dragStart);
  canvas.addEventListener("pointermove", dragMove);
  canvas.addEventListener("pointerup", dragEnd);
  canvas.addEventListener("pointercancel", dragEnd);
}

function powerOfTen(v) {
  const e = Math.round(Math.log10(v));
  return Math.abs(v / Math.pow(10, e) - 1) < 1e-9;
}

function scheduleRender() {
  if (page.renderQueued) return;
  page.renderQueued = true;
  requestAnimationFrame(() => { page.renderQueued = false; renderCharts(); });
}

function fitRange(values) {
  const finite = values.filter(Number.isFinite);
  if (finite.length === 0) return { min: 0, max: 200 };
  let lo = Math.min(...finite), hi = Math.max(...finite);
  const pad = Math.max(10, 0.12 * (hi - lo));
  return { min: Math.floor((lo - pad) / 20) * 20, max: Math.ceil((hi + pad) / 20) * 20 };
}

function renderCharts() {
  if (!roughnessChart) return;
  const nodes = C.nodes(page.curve);
  const datasets = [
    { label: "reference, 13 nodes as the library interpolates it", borderColor: "#222", backgroundColor: "#222",
      borderWidth: 2, pointRadius: 2.5, data: nodes.map((y, j) => ({ x: C.nodeKm(j), y })) },
    { label: "control points (drag)", showLine: false, pointRadius: 7, pointHoverRadius: 9,
      borderColor: "#222", backgroundColor: "rgba(255,255,255,0.7)", borderWidth: 2,
      data: page.curve.map((y, i) => ({ x: C.pointKm(i), y })) },
  ];
  const history = [];
  const values = [...nodes, ...page.curve];
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (!run) continue;
    const colour = METHOD_COLOURS[run.status.method];
    const last = run.calls[run.calls.length - 1];
    if (last) {
      values.push(...last.points.map((p) => p.y));
      datasets.push({ label: `method ${run.status.method}, call ${last.call}`, borderColor: colour,
        backgroundColor: colour, borderWidth: 2, pointRadius: 3,
        data: last.points.map(({ y }, i) => ({ x: C.pointKm(i), y })) });
    }
    const points = (key) => run.calls.filter((c) => c[key] > 0).map((c) => ({ x: c.iteration_count - 1, y: c[key] }));
    history.push({ label: `method ${run.status.method} error norm`, borderColor: colour, backgroundColor: colour,
                   borderWidth: 2, pointRadius: 1.5, data: points("error_norm") });
    history.push({ label: `method ${run.status.method} functional`, borderColor: colour, backgroundColor: colour,
                   borderWidth: 1.5, borderDash: [5, 4], pointRadius: 1, data: points("functional") });
  }
  for (const limit of [C.LOWEST_HOST, C.HIGHEST_HOST]) {
    datasets.push({ label: "reachable limit", hideInLegend: true, borderColor: "#b3261e", borderDash: [3, 3],
                    borderWidth: 1, pointRadius: 0, data: [{ x: 0, y: limit }, { x: 20, y: limit }] });
  }
  if (!page.yRange || page.dragging === null) {
    const fit = fitRange(values);
    page.yRange = page.dragging === null ? fit
      : { min: Math.min(fit.min, page.yRange.min), max: Math.max(fit.max, page.yRange.max) };
  }
  const y = roughnessChart.options.scales.y;
  y.min = page.yRange.min;
  y.max = page.yRange.max;
  roughnessChart.options.scales.n.min = C.hostToN(y.min);
  roughnessChart.options.scales.n.max = C.hostToN(y.max);
  roughnessChart.data.datasets = datasets;
  roughnessChart.update("none");
  historyChart.data.datasets = history;
  historyChart.update("none");
}

// Dragging a control point: the nearest one within reach of the pointer
// follows it vertically, rounded to 0.1 host units, kept in the reachable range.
function dragStart(e) {
  const meta = roughnessChart.getDatasetMeta(1);
  let best = null, bestDistance = 16;
  meta.data.forEach((p, i) => {
    const d = Math.hypot(p.x - e.offsetX, p.y - e.offsetY);
    if (d < bestDistance) { best = i; bestDistance = d; }
  });
  if (best === null) return;
  page.dragging = best;
  e.target.setPointerCapture(e.pointerId);
  e.target.style.cursor = "grabbing";
  e.preventDefault();
}

function dragMove(e) {
  if (page.dragging === null) return;
  const raw = roughnessChart.scales.y.getValueForPixel(e.offsetY);
  const y = Math.round(Math.min(Math.max(raw, C.LOWEST_HOST), C.HIGHEST_HOST) * 10) / 10;
  page.curve[page.dragging] = y;
  $(`point-${page.dragging + 1}`).value = String(y);
  $("curve-name").value = "custom";
  curveChanged(false);
}

function dragEnd(e) {
  if (page.dragging === null) return;
  page.dragging = null;
  e.target.style.cursor = "";
  page.yRange = null;
  scheduleRender();
}

// ---- connection ------------------------------------------------------------

function connect() {
  const events = new EventSource("/api/events");
  events.addEventListener("hello", (e) => {
    page.session = JSON.parse(e.data).session;
    $("connection").textContent = "connected";
    updateButtons();
  });
  events.addEventListener("run", (e) => {
    runStatus(JSON.parse(e.data));
    pollLoad();
  });
  events.addEventListener("call", (e) => runCall(JSON.parse(e.data)));
  // Leaving the page ends the stream at once, and with it the page's runs.
  window.addEventListener("pagehide", () => events.close());
  events.addEventListener("error", () => {
    // The server stops a page's runs when its stream ends, so a new stream
    // could not take them over: say so instead of reconnecting.
    events.close();
    page.session = null;
    $("connection").textContent = "connection lost: reload the page";
    $("connection").classList.add("lost");
    updateButtons();
  });
}

async function pollLoad() {
  try {
    const res = await fetch("/api/load");
    const load = await res.json();
    $("load").textContent = `server: ${load.running} of ${load.max_runs} run slots busy, ${load.queued} waiting`;
  } catch (e) {
    $("load").textContent = "";
  }
}

function tickBanners() {
  if (page.batch.some((id) => { const r = page.runs.get(id); return r && r.status.state !== "finished"; })) {
    renderBanners();
  }
}

async function main() {
  page.config = await (await fetch("/api/config")).json();
  for (const list of [PARAMETERS, RUN_OPTIONS]) list.forEach((p, i) => { list[i] = withTable(p); });
  for (const p of PARAMETERS) buildNumberControl($("parameter-list"), p);
  for (const p of RUN_OPTIONS) buildNumberControl($("run-options"), p);
  buildMethodControls();
  buildCurveControls();
  $("start").addEventListener("click", start);
  for (const word of ["pause", "step", "resume", "stop"]) $(word).addEventListener("click", () => command(word));
  makeCharts();
  methodsChanged();
  renderCharts();
  connect();
  pollLoad();
  setInterval(pollLoad, 1000);
  setInterval(tickBanners, 500);
}

main();
