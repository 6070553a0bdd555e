// The page of tarvesk serve: the reference curve, the method and its
// parameters, and the runs, followed live over server-sent events.
"use strict";

const C = TarveskCurve;
const METHOD_COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#e67e00", "#17a2b8", "#8c564b"];
// The least-squares entry beside the seven methods: the model library's
// Levenberg-Marquardt solve on the chosen gauges, which the server runs as
// `tarvesk design --solve` and answers whole (POST /api/design).
const LS = "ls";
const LS_COLOUR = "#e377c2";
const isLeastSquares = (run) => run.status.method === LS;
const runColour = (run) => (isLeastSquares(run) ? LS_COLOUR : METHOD_COLOURS[run.status.method]);
const runLabel = (run) => (isLeastSquares(run) ? "least squares" : `method ${run.status.method}`);

// The method parameters, each with its name, label, help, default, range
// and the methods that read it, from the host's table of inputs
// (/api/config): every input that some methods read and others do not.
const PARAMETERS = [];
const RUN_OPTIONS = [
  { id: "max_calls" },
  { id: "delay_ms", label: "Delay between calls, ms", value: "20", kind: "int", min: 0, max: 5000,
    range: "0 to 5000", about: "Wait after each call to follow the curves; 0 is full speed." },
];

// A control's default, range and methods from the table of inputs as this
// server takes them (its call limit's upper end is the server's own bound).
function withTable(p) {
  const t = page.config.inputs.find((i) => i.key === p.id);
  if (!t) return p;
  p = { label: t.label, about: t.about, ...p };
  const kind = t.kind === "whole" ? "int" : "open";
  const max = t.highest;
  const range = kind === "int" ? `${t.lowest} to ${max}` : t.range;
  return { ...p, value: String(t.default), kind, min: t.lowest, max, range, methods: t.methods };
}

const page = {
  config: null,
  session: null,
  server: null,     // the instance of the server that the page follows
  curve: [100, 150, 170, 120, 60, 90, 140],
  runs: new Map(),  // id -> { status, calls: [], startedAt, frozenAt, lost }
  batch: [],        // ids started by the last Start
  starting: [],     // the last Start's methods while their runs are asked for
  chosen: false,    // the reader picked the table's tab
  selected: null,   // run whose calls the table shows
  dragging: null,   // index of the control point being dragged
  yRange: null,
  renderQueued: false,
  pending: [],      // calls that came in since the last frame
  frameQueued: false,
  follow: true,     // the table keeps its newest row in view
  lastScrollTop: 0,
  connection: "connecting",  // connected, lost or refused
  connectionReason: "",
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
      const v = decimalNumber(input.value);
      page.curve[i] = v;
      $("curve-name").value = curveName(page.curve);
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

// The name of the named curve with these values, or "custom".
function curveName(values) {
  const named = page.config.curves.find((c) => c.values.every((v, i) => v === values[i]));
  return named ? named.name : "custom";
}

function setCurve(values) {
  page.curve = values;
  $("curve-name").value = curveName(values);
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
  if (page.dragging === null) page.yRange = null;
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
  select.append(el("option", { value: LS, textContent: "LS least squares" }));
  const lsBox = el("input", { type: "checkbox", value: LS, id: "compare-ls" });
  lsBox.addEventListener("change", methodsChanged);
  const lsSwatch = el("span", { className: "swatch" });
  lsSwatch.style.background = LS_COLOUR;
  boxes.append(el("label", {}, [lsBox, lsSwatch, "LS least squares"]));
  for (const name of Object.keys(page.config.problems)) {
    $("ls-problem").append(el("option", { value: name, textContent: name }));
  }
  const aboutProblem = () => { $("ls-problem-about").textContent = page.config.problems[$("ls-problem").value]; };
  $("ls-problem").addEventListener("change", aboutProblem);
  // The seven methods' own problem first, so that the lines compare like with like.
  $("ls-problem").value = "tied";
  aboutProblem();
  select.value = "1";
  select.addEventListener("change", methodsChanged);
  $("mode-single").addEventListener("change", methodsChanged);
  $("mode-compare").addEventListener("change", methodsChanged);
  $("history-shows").addEventListener("change", () => { page.historyPicked = true; scheduleRender(); });
  $("history-x").addEventListener("change", scheduleRender);
}

function buildNumberControl(container, p) {
  const input = el("input", { type: "text", id: p.id, value: p.value, inputMode: "decimal", spellcheck: false });
  input.addEventListener("input", updateButtons);
  const row = el("div", { className: "parameter", id: `${p.id}-row` }, [
    el("label", { htmlFor: p.id, textContent: p.label }),
    input,
    el("span", { className: "range", textContent: `${p.range}, default ${p.value}` }),
    el("p", { className: "problem", id: `${p.id}-problem`, role: "alert" }),
    el("p", { className: "about", textContent: p.about }),
  ]);
  container.append(row);
}

// The methods chosen, and whether least squares is.
function chosenEntries() {
  if ($("mode-single").checked) {
    const v = $("method").value;
    return v === LS ? { methods: [], leastSquares: true } : { methods: [Number(v)], leastSquares: false };
  }
  return { methods: page.config.methods.map((m) => m.code).filter((code) => $(`compare-${code}`).checked),
           leastSquares: $("compare-ls").checked };
}
const selectedMethods = () => chosenEntries().methods;

function methodsChanged() {
  const methods = selectedMethods();
  chooseHistoryDefault();
  scheduleRender();
  $("compare-methods").classList.toggle("off", $("mode-single").checked);
  $("method").disabled = !$("mode-single").checked;
  $("ls-options").hidden = !chosenEntries().leastSquares;
  for (const p of PARAMETERS) {
    const used = methods.some((m) => p.methods.includes(m));
    $(`${p.id}-row`).classList.toggle("ignored", !used);
    $(p.id).disabled = !used;
    $(p.id).title = used ? "" : "not read by the chosen method(s)";
  }
  updateButtons();
}

// A number written in decimals (no hexadecimal, no "Infinity"), or NaN.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
function decimalNumber(text) {
  const t = text.trim();
  return DECIMAL.test(t) ? Number(t) : NaN;
}

// The value of a number control, or a reason why it has none.
function readNumber(p) {
  const text = $(p.id).value.trim();
  const v = decimalNumber(text);
  if (!Number.isFinite(v)) return { problem: `${p.label}: "${text}" is not a number.` };
  if (p.kind === "open" && !(v > 0 && v < 1)) return { problem: `${p.label}: ${text} is outside ${p.range}.` };
  if (p.kind === "int" && (!Number.isInteger(v) || v < p.min || v > p.max)) {
    return { problem: `${p.label}: ${text} is not a whole number from ${p.min} to ${p.max}.` };
  }
  return { value: v };
}

// The body of one run, or a reason why the inputs make none.
// With least squares chosen, the body of its solve too.
function runBodies() {
  const { methods, leastSquares } = chosenEntries();
  const parameters = parameterValues(methods);
  const curveProblem = C.problem(page.curve);
  if (curveProblem) return { problem: curveProblem };
  if (methods.length === 0 && !leastSquares) return { problem: "Pick at least one method to compare." };
  if (parameters.problem) return { problem: parameters.problem };
  if (leastSquares && gauges.chosen.size === 0) return { problem: "Least squares: choose at least one gauge on the reach." };
  const common = { ...parameters.values, curve: page.curve.slice(), session: page.session };
  return { bodies: methods.map((method) => ({ ...common, method })),
           leastSquares: leastSquares ? { curve: page.curve.slice(), gauges: chosenGauges(), solve: true,
                                          problem: $("ls-problem").value } : null };
}

// The parameters and run options as sent, each refused one with its
// reason shown beside it.
function parameterValues(methods) {
  const values = {};
  let problem = "";
  for (const p of [...PARAMETERS, ...RUN_OPTIONS]) {
    const r = readNumber(p);
    // A parameter no chosen method reads is sent at its default.
    const used = !p.methods || methods.some((m) => p.methods.includes(m));
    const refused = Boolean(r.problem) && used;
    $(p.id).classList.toggle("invalid", refused);
    $(`${p.id}-problem`).textContent = refused ? r.problem : "";
    if (refused && !problem) problem = r.problem;
    values[p.id] = r.problem ? Number(p.value) : r.value;
  }
  return { values, problem };
}

// ---- runs ------------------------------------------------------------------

async function post(url, body) {
  const init = { method: "POST", headers: { "Content-Type": "application/json" } };
  if (body !== undefined) init.body = JSON.stringify(body);
  let res;
  try {
    res = await fetch(url, init);
  } catch (e) {
    return { ok: false, status: 0, json: { error: "the server does not answer", field: null } };
  }
  let json = null;
  try { json = await res.json(); } catch (e) { json = { error: `HTTP ${res.status}`, field: null }; }
  return { ok: res.ok, status: res.status, json };
}

// Where the server's reason for refusing a field is shown: beside the field.
function showRefusal(answer) {
  const field = answer.field || "";
  const box = field.startsWith("curve") ? $("curve-problem") : $(`${field}-problem`);
  if (box) box.textContent = answer.error;
  $("request-problem").textContent = answer.error;
}

// Start clears the previous batch from the page at once (banners, tabs,
// links and chart lines) and shows the new runs as starting; their runs are
// asked for all at once, and each takes its place, in the order of the
// methods, when its answer comes.
async function start() {
  const { bodies, leastSquares, problem } = runBodies();
  if (problem) { $("request-problem").textContent = problem; return; }
  $("request-problem").textContent = "";
  for (const id of [...page.runs.keys()]) {
    if (page.runs.get(id).status.state === "finished" || page.runs.get(id).lost) page.runs.delete(id);
  }
  const slots = bodies.map((body) => ({ method: body.method, id: null, answered: false }));
  const solve = leastSquares ? newLeastSquaresRun(leastSquares) : null;
  if (solve) slots.push({ method: LS, id: solve.status.id, answered: true });
  page.starting = slots;
  page.selected = null;
  page.chosen = false;
  page.yRange = null;
  page.follow = true;
  page.batch = solve ? [solve.status.id] : [];
  batchChanged();
  scheduleRender();
  if (solve) solveLeastSquares(solve, leastSquares);
  await Promise.all(bodies.map(async (body, i) => {
    const r = await post("/api/runs", body);
    slots[i].answered = true;
    if (r.ok) {
      entry(r.json);
      slots[i].id = r.json.id;
    } else {
      showRefusal(r.json);
    }
    page.batch = slots.filter((s) => s.id !== null).map((s) => s.id);
    batchChanged();
  }));
  page.starting = [];
  batchChanged();
}

// The batch's runs drawn anew: banners, tabs, links, buttons and charts.
// Until the reader picks a tab, the table shows the batch's first run.
function batchChanged() {
  if (!page.chosen) page.selected = page.batch.length ? page.batch[0] : null;
  renderBanners();
  renderTable();
  updateButtons();
  scheduleCharts();
}

// The answer to a POST can arrive after the run's first events (which are
// newer), so a run is entered by whichever comes first and only newer
// statuses update it afterwards (see runStatus).
function entry(status) {
  if (!page.runs.has(status.id)) {
    page.runs.set(status.id, { status, calls: [], startedAt: null, frozenAt: null, lost: false,
                               history: { functional: [], error_norm: [] },
                               historyCost: { functional: [], error_norm: [] } });
  }
  return page.runs.get(status.id);
}

// Events arrive in order, but the answer to a command travels on its own
// connection and can come after newer events (a stop's answer, still
// paused, after the event of the run's end): a status older than the one
// shown is dropped.
function runStatus(status) {
  const run = entry(status);
  if (status.revision < run.status.revision) return;
  if (status.state !== "queued" && run.startedAt === null) {
    // The page's clock starts where the server's stands.
    run.startedAt = performance.now() - 1000 * status.elapsed_time;
  }
  run.status = status;
  run.lost = false;
  renderBanners();
  updateButtons();
  if (status.state === "finished") scheduleCharts();
}

// The points of a run's history lines, kept as its calls come in so that a
// redraw of the charts does not go through every call again.
// Two x axes: the iterations done (a method's iteration count less one, the
// least-squares solve's accepted steps) and the cost so far in flow-solve
// equivalents (page.config.costs), where the call's counts are known.
function addToHistory(run, call) {
  const done = isLeastSquares(run) ? call.iteration_count : call.iteration_count - 1;
  const cost = callCost(call);
  for (const key of ["functional", "error_norm"]) {
    if (!(call[key] > 0)) continue;
    run.history[key].push({ x: done, y: call[key] });
    if (cost !== null) run.historyCost[key].push({ x: cost, y: call[key] });
  }
}

// A method's call counts its flow solves and adjoint sweeps; a point of the
// least-squares solve comes with its cost.
function callCost(call) {
  if (Number.isFinite(call.cost)) return call.cost;
  const c = page.config.costs;
  if (!Number.isInteger(call.nfev) || !Number.isInteger(call.njev)) return null;
  return call.nfev * c.flow_solve + call.njev * c.adjoint_sweep;
}

// Calls are drawn in batches, however many came in: the rows in view, the
// banners, and (at most five times a second) the charts.
function runCall(call) {
  call.received_wall_time = wallNow() / 1000;
  page.pending.push(call);
  scheduleFrame();
}

// The events that came in together are drawn together, at once unless the
// last drawing was less than DRAW_INTERVAL_MS ago, then when that has passed.
const DRAW_INTERVAL_MS = 8;
function scheduleFrame() {
  if (page.frameQueued) return;
  page.frameQueued = true;
  const wait = (page.drawnAt || 0) + DRAW_INTERVAL_MS - performance.now();
  setTimeout(drawFrame, Math.max(0, wait));
}

// Called after the events of one read of the stream have been taken in.
function drawNowIfDue() {
  if (page.frameQueued && performance.now() - (page.drawnAt || 0) >= DRAW_INTERVAL_MS) drawFrame();
}

// The system's clock, which the worker's end_wall_time also reads.
const wallNow = () => Date.now();

function drawFrame() {
  if (!page.frameQueued) return;
  page.frameQueued = false;
  page.drawnAt = performance.now();
  const drawn = page.pending;
  page.pending = [];
  let selectedGrew = false;
  for (const call of drawn) {
    const run = page.runs.get(call.run);
    if (!run) continue;
    run.calls.push(call);
    addToHistory(run, call);
    selectedGrew = selectedGrew || call.run === page.selected;
  }
  if (selectedGrew) renderRows();
  renderBanners();
  scheduleCharts();
  // When each call reached the page, for the lag from its end in the worker.
  const now = wallNow();
  for (const call of drawn) call.drawn_wall_time = now / 1000;
}

async function command(word) {
  if (word === "stop") return stopBatch();
  const wanted = {
    pause: (s) => s.state === "running" || (s.state === "queued" && !s.paused),
    resume: (s) => s.state === "paused" || (s.state === "queued" && s.paused),
    step: (s) => s.state === "paused",
  }[word];
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (!run || run.local || !wanted(run.status)) continue;
    const r = await post(`/api/runs/${id}/${word}`);
    if (r.ok) runStatus(r.json);
    else if (r.status === 409) await refreshRun(id);
    else $("request-problem").textContent = r.json.error;
  }
}

// One stop for every run of the batch that has not ended: the server stops
// the waiting ones before the running ones, so that no slot freed by the
// stop starts a run that is being stopped.
async function stopBatch() {
  const ids = page.batch.filter((id) => {
    const r = page.runs.get(id);
    return r && !r.local && r.status.state !== "finished";
  });
  if (ids.length === 0) return;
  const r = await post("/api/runs/stop", { runs: ids });
  if (r.ok) for (const status of r.json.runs) runStatus(status);
  else $("request-problem").textContent = r.json.error;
}

async function refreshRun(id) {
  try {
    const res = await fetch(`/api/runs/${id}`, { cache: "no-store" });
    if (res.ok) runStatus(await res.json());
    else if (res.status === 404 && page.runs.has(id)) {
      markLost(page.runs.get(id), "the server no longer knows this run");
      renderBanners();
      updateButtons();
    }
  } catch (e) {
    // The connection's watch reports a lost server.
  }
}

function updateButtons() {
  const runs = page.batch.map((id) => page.runs.get(id)).filter((r) => r && !r.lost);
  const states = runs.filter((r) => !r.local).map((r) => r.status);
  const active = states.filter((s) => s.state !== "finished");
  const solving = runs.some((r) => r.local && r.status.state !== "finished");
  const connected = page.connection === "connected" && page.session !== null;
  const { problem } = page.config ? runBodies() : { problem: "loading" };
  const why = !connected ? `Not connected: ${page.connectionReason}` : problem;
  const asking = page.starting.some((s) => !s.answered);
  $("start").disabled = !connected || asking || solving || active.length > 0 || Boolean(problem);
  $("start").title = why || "Start the chosen method(s) on the reference curve";
  $("start-why").textContent = !connected ? why : "";
  $("pause").disabled = !connected || !active.some((s) => s.state === "running" || (s.state === "queued" && !s.paused));
  $("step").disabled = !connected || !active.some((s) => s.state === "paused");
  $("resume").disabled = !connected || !active.some((s) => s.state === "paused" || (s.state === "queued" && s.paused));
  $("stop").disabled = !connected || active.length === 0;
}

// ---- banners ---------------------------------------------------------------

function seconds(s) { return `${s.toFixed(s < 10 ? 2 : 1)} s`; }
const fmtShort = (v) => (Number.isFinite(v) ? v.toExponential(4) : "–");

function clock(run) {
  if (run.startedAt === null) return "";
  const until = run.frozenAt !== null ? run.frozenAt : performance.now();
  return ` · ${seconds((until - run.startedAt) / 1000)}`;
}

// The end of a run in words, by its status in the outcome vocabulary.
function headline(run) {
  const s = run.status;
  const calls = Math.max(s.calls, run.calls.length);
  switch (s.status) {
    case "converged": return "Converged: the library's stopping rule ended the run";
    case "stopped": return `Stopped by the library: ${s.message}`;
    case "call_limit": return `Call limit: no stop flag after ${calls} calls`;
    case "failed_to_start": return `Failed to start: ${s.message}`;
    case "user_stopped": return s.message ? `Stopped: ${s.message}` : "Stopped by you";
    case "time_limit": return `Killed: the wall-time limit of ${page.config.time_limit_seconds} s was reached`;
    case "worker_failed": return `Worker failed: ${s.message}`;
    case "library_not_loaded": return `Library not loaded: ${s.message}`;
  }
  return s.status;
}

// Final functional and error norm, iterations, flow solves and adjoint sweeps.
function figures(run) {
  const s = run.status;
  const result = s.result || {};
  const last = run.calls[run.calls.length - 1];
  const units = page.config.units;
  // A finished run's result says whether a functional was computed (null:
  // none, the run failed to start); a running one shows its last call's.
  const fun = s.result ? result.fun : last ? last.functional : NaN;
  const norm = result.error_norm != null ? result.error_norm : last ? last.error_norm : NaN;
  const calls = Math.max(s.calls, run.calls.length);
  const count = (n) => (n === null || n === undefined ? "–" : String(n));
  const nfev = result.nfev != null ? result.nfev : last ? last.nfev : null;
  const njev = result.njev != null ? result.njev : last ? last.njev : null;
  const cost = callCost({ nfev, njev });
  const funText = fun === null ? "none" : `${fmtShort(fun)} ${units.functional}`;
  return `J ${funText} · E ${fmtShort(norm)} ${units.error_norm} · ` +
         `${calls} call${calls === 1 ? "" : "s"} · ${count(nfev)} flow solves · ${count(njev)} adjoint sweeps` +
         (cost === null ? "" : ` · cost ${cost.toFixed(1)} ${page.config.costs.unit}`) +
         (s.state === "finished" ? ` · ${seconds(s.elapsed_time)}` : clock(run));
}

function bannerText(run) {
  const s = run.status;
  if (isLeastSquares(run)) return leastSquaresText(run);
  if (run.lost) return [`Lost with the server after call ${run.calls.length}: ${run.lostReason}`, figures(run)];
  switch (s.state) {
    case "queued":
      return [`Waiting in the queue, position ${s.queue_position}` +
              (s.paused ? " (will start paused)" : ""), "all run slots are busy"];
    case "running":
      return ["Running", figures(run)];
    case "paused":
      return [`Paused after call ${Math.max(s.calls, run.calls.length)}`, figures(run)];
  }
  return [headline(run), figures(run)];
}

// A banner's parts are made once; afterwards only the texts that changed
// are written.
function bannerParts(banner) {
  if (!banner.firstChild) {
    banner.append(el("span", { className: "swatch" }), el("strong"), el("span", { className: "short" }),
                  el("span", { className: "flag" }), el("span", { className: "text" }),
                  el("span", { className: "counts" }), el("span", { className: "warnings" }));
    // Several runs show one line each: a click shows this one whole, another hides it again.
    banner.addEventListener("click", () => {
      if ($("banners").classList.contains("compact")) banner.classList.toggle("expanded");
    });
  }
  const [swatch, name, short, flag, text, counts, warnings] = banner.children;
  return { swatch, name, short, flag, text, counts, warnings };
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function startingText(method) {
  const m = page.config.methods.find((x) => x.code === method);
  return `Method ${method}${m ? ` (${m.name})` : ""}: starting…`;
}

function renderBanners() {
  const box = $("banners");
  const ids = page.batch.filter((id) => page.runs.has(id));
  // The runs asked for and not yet answered keep their place as "starting".
  const slots = page.starting.length ? page.starting.filter((s) => (s.id !== null ? page.runs.has(s.id) : !s.answered))
    : ids.map((id) => ({ id }));
  const key = slots.map((s) => (s.id !== null ? s.id : `starting-${s.method}`)).join(",");
  box.classList.toggle("compact", slots.length > 1);
  if (box.dataset.ids !== key) {
    box.replaceChildren(...slots.map((s) => (s.id !== null ? el("div", { id: `banner-${s.id}` })
      : el("div", { className: "banner queued starting", textContent: startingText(s.method) }))));
    box.dataset.ids = key;
  }
  for (const id of ids) {
    const run = page.runs.get(id);
    const [text, counts] = bannerText(run);
    const finished = run.status.state === "finished";
    const cls = run.lost ? "lost" : finished ? run.status.status : run.status.state;
    const warnings = finished && run.status.result ? run.status.result.warnings || [] : [];
    const banner = $(`banner-${id}`);
    const parts = bannerParts(banner);
    banner.classList.remove(...[...banner.classList].filter((c) => c !== "banner" && c !== "expanded" && c !== cls));
    banner.classList.add("banner", cls);
    parts.swatch.style.background = runColour(run);
    setText(parts.name, isLeastSquares(run) ? `${leastSquaresName(run)}: `
      : `Method ${run.status.method} (${run.status.method_name}): `);
    // One line: the outcome's first words; the whole text is the banner's title.
    setText(parts.short, text.split(":")[0]);
    setText(parts.flag, warnings.length ? ` · ${warnings.length} warning${warnings.length > 1 ? "s" : ""}` : "");
    if (banner.title !== `${text}\n${counts}`) banner.title = `${text}\n${counts}`;
    setText(parts.text, text);
    setText(parts.counts, counts);
    const warningKey = warnings.join("\n");
    if (parts.warnings.dataset.key !== warningKey) {
      parts.warnings.dataset.key = warningKey;
      parts.warnings.replaceChildren(...warnings.map((w) => el("span", { className: "warning",
                                                                         textContent: `Warning: ${w}` })));
    }
    banner.dataset.state = run.lost ? "lost" : run.status.state;
    banner.dataset.status = run.status.status || "";
    const result = run.status.result;
    banner.dataset.errorNorm = result && Number.isFinite(result.error_norm) ? String(result.error_norm) : "";
  }
}

// ---- least squares -----------------------------------------------------------
// A solve is the page's own entry: it has no library calls, and its points
// (the start and each accepted step) stand in the table and the charts
// where a method's calls stand.

let leastSquaresCount = 0;
function newLeastSquaresRun(body) {
  const id = `least-squares-${++leastSquaresCount}`;
  const run = entry({ id, method: LS, method_name: "least squares", state: "running", status: "", revision: 0,
                      calls: 0, elapsed_time: 0 });
  run.local = true;
  run.request = body;
  run.startedAt = performance.now();
  return run;
}

async function solveLeastSquares(run, body) {
  const r = await post("/api/design", body);
  run.frozenAt = performance.now();
  const status = { ...run.status, state: "finished", revision: run.status.revision + 1,
                   elapsed_time: (run.frozenAt - run.startedAt) / 1000 };
  const ls = r.ok ? r.json.least_squares : null;
  if (!ls) {
    run.status = { ...status, status: "failed_to_start", message: r.json.error || "the answer holds no solve" };
  } else {
    ls.history.forEach((p, i) => {
      const call = { run: run.status.id, call: null, iteration_count: p.nit, functional: p.fun,
                     error_norm: p.error_norm, stop_flag: i === ls.history.length - 1 ? 1 : 0,
                     cost: p.solve_equivalents,
                     // The host value at each control point's node.
                     points: Array.from({ length: C.POINTS }, (_, k) => ({ x: C.pointKm(k),
                                                                             y: C.nToHost(p.roughness[2 * k]) })) };
      run.calls.push(call);
      addToHistory(run, call);
    });
    const last = ls.history[ls.history.length - 1];
    // The steps tried and refused after the last accepted one cost flow
    // solves and Jacobians that the solve's totals count and no point of
    // its history does: the line by cost goes on, at the last point's
    // values, to the totals, where the banner's cost stands.
    const total = leastSquaresCost(ls);
    if (last && total > last.solve_equivalents) {
      for (const [key, value] of [["functional", last.fun], ["error_norm", last.error_norm]]) {
        if (value > 0) run.historyCost[key].push({ x: total, y: value });
      }
    }
    run.answerUrl = URL.createObjectURL(new Blob([JSON.stringify(r.json, null, 2)], { type: "application/json" }));
    run.status = { ...status, status: ls.success ? "converged" : "stopped", message: ls.message,
                   result: { fun: last ? last.fun : NaN, error_norm: ls.error_norm, nit: ls.nit, nfev: ls.nfev,
                             njev: ls.njev, final_roughness: ls.final_roughness } };
  }
  renderBanners();
  renderTable();
  updateButtons();
  scheduleCharts();
}

// A solve's whole work in flow-solve equivalents: its flow solves and
// Jacobians, those of the trials after its last accepted step included.
const leastSquaresCost = (r) => r.nfev * page.config.costs.flow_solve + r.njev * page.config.costs.jacobian;

const gaugeList = (list) => list.map((j) => C.nodeKm(j).toFixed(1)).join(", ");
const endGauges = (list) => list.length === 2 && list[0] === 0 && list[1] === C.NODES - 1;

function leastSquaresName(run) {
  return `Least squares (${run.request.problem} problem, gauges at ${gaugeList(run.request.gauges)} km)`;
}

// J of a solve on other gauges than the two ends is the functional of its own gauges.
function leastSquaresText(run) {
  const s = run.status;
  const about = `Levenberg-Marquardt on the ${problemText(run.request.problem)}, gauges at ` +
                `${gaugeList(run.request.gauges)} km, every level`;
  if (s.state !== "finished") return ["Solving", about];
  if (s.status === "failed_to_start") return [`Failed: ${s.message}`, about];
  const r = s.result;
  const units = page.config.units;
  const costs = page.config.costs;
  const cost = leastSquaresCost(r);
  const j = endGauges(run.request.gauges) ? "J" : "J of its gauges";
  return [`${s.status === "converged" ? "Converged" : "Not converged"}: ${s.message}`,
          `${j} ${fmtShort(r.fun)} ${units.functional} · E ${fmtShort(r.error_norm)} ${units.error_norm} · ` +
          `${r.nit} iterations · ${r.njev} Jacobians · ${r.nfev} flow solves · cost ${cost.toFixed(1)} ${costs.unit} · ` +
          `${seconds(s.elapsed_time)}`];
}

// ---- table -----------------------------------------------------------------
// Only the rows in view are in the page: a tab of thousands of calls costs
// what a screenful does.

const ROW_HEIGHT = 20;
const fmtReal = (v) => v.toExponential(9);
const fmtHost = (v) => v.toFixed(4);

function callRow(call) {
  // A point of the least-squares solve is no library call.
  const odd = (call.call === null ? call.iteration_count : call.call) % 2 === 1 ? " odd" : "";
  return el("tr", { className: `call${call.stop_flag ? " stopped" : ""}${odd}` }, [
    el("td", { textContent: call.call === null ? "–" : String(call.call) }),
    el("td", { textContent: String(call.iteration_count) }),
    el("td", { className: "functional", textContent: fmtReal(call.functional) }),
    el("td", { className: "error-norm", textContent: fmtReal(call.error_norm) }),
    el("td", { className: "stop", textContent: String(call.stop_flag) }),
    ...call.points.map(({ y }, i) => el("td", { className: `y${i + 1}`, textContent: fmtHost(y) })),
  ]);
}

function setSpacer(row, rows) {
  row.firstChild.style.height = `${rows * ROW_HEIGHT}px`;
}

function spacerRow() {
  return el("tr", { className: "spacer" }, [el("td", { colSpan: 12 })]);
}

// The rows in view, between two spacers that stand for the rows above and
// below. Rows already in the page stay: only those that come into view are
// made (laying out a row's text is what costs).
function renderRows() {
  const run = page.runs.get(page.selected);
  const calls = run ? run.calls : [];
  const scroll = $("table-scroll");
  const view = Math.max(1, Math.ceil(page.tableHeight / ROW_HEIGHT) + 2);
  const bottom = Math.max(0, calls.length - view);
  const first = page.follow ? bottom : Math.min(bottom, Math.max(0, Math.floor(scroll.scrollTop / ROW_HEIGHT) - 1));
  const last = Math.min(calls.length, first + view);
  const body = $("calls").tBodies[0];
  let shown = page.shownRows;
  if (!shown || shown.calls !== calls || last <= shown.first || first >= shown.last) {
    shown = { calls, first, last, top: spacerRow(), bottom: spacerRow() };
    const rows = [];
    for (let i = first; i < last; ++i) rows.push(callRow(calls[i]));
    body.replaceChildren(shown.top, ...rows, shown.bottom);
  } else {
    for (; shown.first < first; ++shown.first) shown.top.nextSibling.remove();
    for (; shown.last > last; --shown.last) shown.bottom.previousSibling.remove();
    const above = [];
    for (let i = first; i < shown.first; ++i) above.push(callRow(calls[i]));
    shown.top.after(...above);
    const below = [];
    for (let i = shown.last; i < last; ++i) below.push(callRow(calls[i]));
    shown.bottom.before(...below);
    shown.first = first;
    shown.last = last;
  }
  page.shownRows = shown;
  setSpacer(shown.top, first);
  setSpacer(shown.bottom, calls.length - last);
  if (page.follow) scroll.scrollTop = calls.length * ROW_HEIGHT + ROW_HEIGHT;
}

// The table stops following the newest row when the reader scrolls up, and
// follows it again once scrolled to the bottom. A scroll event can come
// after more rows were added, so it is the direction that counts.
function tableScrolled() {
  const scroll = $("table-scroll");
  const top = scroll.scrollTop;
  const atBottom = top + scroll.clientHeight >= scroll.scrollHeight - ROW_HEIGHT;
  page.follow = atBottom || (page.follow && top >= page.lastScrollTop - 1);
  page.lastScrollTop = top;
  renderRows();
}

function renderTable() {
  const tabs = $("run-tabs");
  tabs.replaceChildren();
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (!run) continue;
    const label = runLabel(run);
    const b = el("button", { type: "button", textContent: label[0].toUpperCase() + label.slice(1),
                             className: id === page.selected ? "selected" : "" });
    b.style.color = runColour(run);
    b.addEventListener("click", () => { page.selected = id; page.chosen = true; page.follow = true; renderTable(); });
    tabs.append(b);
  }
  const downloads = $("downloads");
  downloads.replaceChildren();
  const selected = page.runs.get(page.selected);
  if (selected && selected.local) {
    if (selected.answerUrl) {
      downloads.append("The solve:", el("a", { href: selected.answerUrl, textContent: "JSON",
                                                download: `tarvesk-least-squares-${selected.request.problem}.json` }));
    }
  } else if (page.selected !== null) {
    downloads.append("Table of calls:",
      el("a", { href: `/api/runs/${page.selected}/calls.csv`, textContent: "CSV", download: "" }),
      el("a", { href: `/api/runs/${page.selected}/calls.json`, textContent: "JSON", download: "" }));
  }
  renderRows();
}

// ---- charts ----------------------------------------------------------------

// The two problems of the reach (page.config.problems). The seven methods
// solve the tied one, as the library projects the ends; the least-squares
// solve either.
const problemText = (name) => `${name} problem (${page.config.problems[name]})`;

let roughnessChart = null;
let historyChart = null;

// A marker on every point of a short line, on every k-th of a long one, so
// that a dashed line stays dashed. The markers are a dataset of their own:
// options the charts must work out point by point cost more than the points.
const MARKERS_PER_LINE = 25;
function thinned(points) {
  const every = Math.max(1, Math.ceil(points.length / MARKERS_PER_LINE));
  return points.filter((p, i) => i % every === 0 || i === points.length - 1);
}

function makeCharts() {
  Chart.defaults.font.size = 12;
  Chart.defaults.animation = false;
  const units = page.config.units;
  const legend = { labels: { boxWidth: 10, padding: 6, filter: (item, data) => {
    const d = data.datasets[item.datasetIndex];
    return !d || (!d.hideInLegend && d.data.length > 0);
  } } };
  // The history's legend names the methods by colour and the quantities by line style.
  const historyLegend = { labels: { ...legend.labels, generateLabels: (chart) => [
    ...Chart.defaults.plugins.legend.labels.generateLabels(chart),
    ...HISTORY_STYLES.filter((q) => historyShows(q.key) && chart.data.datasets.length > 0).map((q) => ({
      text: `${q.style}: ${q.name}`, fillStyle: "rgba(0,0,0,0)", strokeStyle: "#444", lineWidth: 1.5,
      lineDash: q.dash, hidden: false })),
  ] } };
  const title = (text) => ({ display: true, text, align: "start", padding: { top: 2, bottom: 4 } });
  // The heading names the problem the seven methods solve; one line, so the plot keeps its height.
  roughnessChart = new Chart($("roughness-chart"), {
    type: "line",
    data: { datasets: [] },
    options: {
      maintainAspectRatio: false,
      parsing: false,
      interaction: { mode: "nearest", intersect: false },
      plugins: {
        legend,
        title: title(`Roughness, ${problemText("tied")}`),
        tooltip: {
          // The points one can drag and the runs' curves; the reference's nodes are the black line.
          filter: (item) => item.datasetIndex !== 0 && !item.dataset.hideInLegend,
          callbacks: { label: (ctx) =>
            `${ctx.dataset.label}: ${ctx.parsed.x.toFixed(2)} km, y ${ctx.parsed.y.toFixed(3)}, ` +
            `n ${C.hostToN(ctx.parsed.y).toFixed(5)}` } },
      },
      scales: {
        x: { type: "linear", min: 0, max: 20, title: { display: true, text: "km along the reach" },
             ticks: { stepSize: 2.5 } },
        // The host range ends on its step, and the roughness axis shows its
        // own round values only: no end label falls on its neighbour.
        y: { type: "linear", position: "left", title: { display: true, text: "host value y" } },
        n: { type: "linear", position: "right", grid: { drawOnChartArea: false },
             title: { display: true, text: `n (${units.roughness})` },
             ticks: { includeBounds: false, callback: (v) => Number(v).toFixed(4) } },
      },
    },
  });
  // Powers of ten; an axis that spans less than two of them labels its
  // other ticks too.
  const logTicks = { callback: (v, i, ticks) => {
    if (powerOfTen(v)) return `1e${Math.round(Math.log10(v))}`;
    return ticks.filter((t) => powerOfTen(t.value)).length < 2 ? Number(v).toPrecision(2) : "";
  } };
  historyChart = new Chart($("history-chart"), {
    type: "line",
    data: { datasets: [] },
    options: {
      maintainAspectRatio: false,
      parsing: false,
      normalized: true,  // each line's iterations grow
      plugins: { legend: historyLegend, title: { display: false },  // the box's own heading, beside its choices
                 tooltip: { filter: (item) => !item.dataset.markers },
                 // Long histories are drawn from at most 200 points per line, their shape kept.
                 decimation: { enabled: true, algorithm: "lttb", samples: 200, threshold: 200 } },
      scales: {
        x: { type: "linear", title: { display: true, text: "iterations done (iteration count − 1)" },
             min: 0, suggestedMax: 10 },
        j: { type: "logarithmic", position: "left", title: { display: true, text: `functional J (${units.functional})` },
             ticks: logTicks },
        e: { type: "logarithmic", position: "right", grid: { drawOnChartArea: false },
             title: { display: true, text: `error norm E (${units.error_norm})` }, ticks: logTicks },
      },
    },
  });
  const canvas = $("roughness-chart");
  canvas.addEventListener("pointerdown", dragStart);
  canvas.addEventListener("pointermove", dragMove);
  canvas.addEventListener("pointerup", dragEnd);
  canvas.addEventListener("pointercancel", dragEnd);
}

// What the history chart shows: J, E or both, each in its own line style.
const HISTORY_STYLES = [
  { key: "functional", name: "functional J", style: "dashed", dash: [6, 4] },
  { key: "error_norm", name: "error norm E", style: "solid", dash: [] },
];
function historyShows(key) {
  const shown = $("history-shows").value;
  return shown === "both" || shown === key;
}

// Compare mode shows E alone by default, one method both; a choice of the
// user's own stays.
function chooseHistoryDefault() {
  if (!page.historyPicked) $("history-shows").value = $("mode-single").checked ? "both" : "error_norm";
}

function powerOfTen(v) {
  const e = Math.round(Math.log10(v));
  return Math.abs(v / Math.pow(10, e) - 1) < 1e-9;
}

// The curve being edited is drawn in the next frame.
function scheduleRender() {
  if (page.renderQueued) return;
  page.renderQueued = true;
  requestAnimationFrame(() => { page.renderQueued = false; renderCharts(); });
}

// The runs' data is drawn at most every CHART_INTERVAL_MS.
const CHART_INTERVAL_MS = 500;
function scheduleCharts() {
  if (page.chartTimer) return;
  const wait = Math.max(0, CHART_INTERVAL_MS - (performance.now() - (page.chartsDrawnAt || 0)));
  page.chartTimer = setTimeout(() => { page.chartTimer = null; scheduleRender(); }, wait);
}

// The host range to draw and its tick step: both ends on the step, so that
// no end tick is drawn beside a round one.
function fitRange(values) {
  const finite = values.filter(Number.isFinite);
  if (finite.length === 0) return { min: 0, max: 200, step: 20 };
  let lo = Math.min(...finite), hi = Math.max(...finite);
  const pad = Math.max(10, 0.12 * (hi - lo));
  lo -= pad;
  hi += pad;
  const step = [10, 20, 25, 50, 100, 200, 250, 500].find((s) => (hi - lo) / s <= 10) || 1000;
  return { min: Math.floor(lo / step) * step, max: Math.ceil(hi / step) * step, step };
}

// The roughness a run stands at: once it has ended, the task's 13 nodes
// (its result's final_roughness); while it runs, the record's points 2..6,
// which are its nodes 2..10. The record's two end points are extrapolated
// from the nodes nearest them and are not the task's nodes 0 and 12, so
// they are not drawn as its curve.
function runCurve(run, last) {
  const result = run.status.result;
  const nodes = result && Array.isArray(result.final_roughness) ? result.final_roughness : null;
  if (nodes && nodes.length === 13) return nodes.map((n, j) => ({ x: C.nodeKm(j), y: C.nToHost(n) }));
  return last.points.slice(1, 6).map(({ y }, i) => ({ x: C.pointKm(i + 1), y }));
}

function renderCharts() {
  if (!roughnessChart) return;
  page.chartsDrawnAt = performance.now();
  const nodes = C.nodes(page.curve);
  const datasets = [
    { label: "reference (13 nodes)", borderColor: "#222", backgroundColor: "#222",
      borderWidth: 2, pointRadius: 2.5, data: nodes.map((y, j) => ({ x: C.nodeKm(j), y })) },
    { label: "control points", showLine: false, pointRadius: 7, pointHoverRadius: 9,
      borderColor: "#222", backgroundColor: "rgba(255,255,255,0.7)", borderWidth: 2,
      data: page.curve.map((y, i) => ({ x: C.pointKm(i), y })) },
  ];
  const history = [];
  const values = [...nodes, ...page.curve];
  const byCost = $("history-x").value === "cost";
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (!run) continue;
    const colour = runColour(run);
    const name = runLabel(run);
    const last = run.calls[run.calls.length - 1];
    if (!last) continue;
    const curve = runCurve(run, last);
    values.push(...curve.map((p) => p.y));
    // A run keeps its datasets, which the charts then update rather than build anew.
    if (!run.datasets) {
      run.datasets = {
        curve: { label: name, borderColor: colour, backgroundColor: colour,
                 borderWidth: 2, pointRadius: 3, data: [] },
        errorNorm: { label: name, yAxisID: "e", borderColor: colour, backgroundColor: colour,
                     borderWidth: 2, pointRadius: 0, data: [] },
        functional: { label: `${name} J`, yAxisID: "j", hideInLegend: true, borderColor: colour,
                      backgroundColor: colour, borderWidth: 1.5, borderDash: [6, 4], pointRadius: 0, data: [] },
        errorMarks: { label: `${name} E markers`, yAxisID: "e", hideInLegend: true, markers: true,
                      showLine: false, borderColor: colour, backgroundColor: colour, pointRadius: 2, data: [] },
        functionalMarks: { label: `${name} J markers`, yAxisID: "j", hideInLegend: true, markers: true,
                           showLine: false, borderColor: colour, backgroundColor: colour, pointRadius: 1.5, data: [] },
      };
    }
    const lines = byCost ? run.historyCost : run.history;
    run.datasets.errorNorm.data = lines.error_norm;
    run.datasets.functional.data = lines.functional;
    run.datasets.curve.data = curve;
    // Several runs: the history's legend names them; this one keeps the reference's line.
    run.datasets.curve.hideInLegend = page.batch.length > 1;
    run.datasets.errorMarks.data = thinned(lines.error_norm);
    run.datasets.functionalMarks.data = thinned(lines.functional);
    datasets.push(run.datasets.curve);
    if (historyShows("error_norm")) history.push(run.datasets.errorNorm, run.datasets.errorMarks);
    if (historyShows("functional")) {
      // Alone, J names the method in the legend.
      run.datasets.functional.hideInLegend = historyShows("error_norm");
      history.push(run.datasets.functional, run.datasets.functionalMarks);
    }
  }
  for (const limit of [C.LOWEST_HOST, C.HIGHEST_HOST]) {
    datasets.push({ label: "reachable limit", hideInLegend: true, borderColor: "#b3261e", borderDash: [3, 3],
                    borderWidth: 1, pointRadius: 0, data: [{ x: 0, y: limit }, { x: 20, y: limit }] });
  }
  // While a point is dragged the range only grows, so that the point stays
  // under the pointer and on the chart.
  const fit = fitRange(values);
  page.yRange = page.dragging === null || !page.yRange ? fit
    : { min: Math.min(fit.min, page.yRange.min), max: Math.max(fit.max, page.yRange.max),
        step: Math.max(fit.step, page.yRange.step) };
  const y = roughnessChart.options.scales.y;
  y.min = page.yRange.min;
  y.max = page.yRange.max;
  y.ticks.stepSize = page.yRange.step;
  roughnessChart.options.scales.n.min = C.hostToN(y.min);
  roughnessChart.options.scales.n.max = C.hostToN(y.max);
  // Markers at the ends of the plot are drawn whole, over its edge.
  for (const d of [...datasets, ...history]) d.clip = false;
  // The heading names the problems solved: the methods' and a least-squares solve's on the other.
  const other = page.batch.map((id) => page.runs.get(id))
    .find((r) => r && isLeastSquares(r) && r.request.problem !== "tied");
  roughnessChart.options.plugins.title.text = `Roughness, ${problemText("tied")}` +
    (other ? `; least squares: ${other.request.problem} problem` : "");
  roughnessChart.data.datasets = datasets;
  roughnessChart.update("none");
  historyChart.options.scales.j.display = historyShows("functional") ? "auto" : false;
  historyChart.options.scales.e.display = historyShows("error_norm") ? "auto" : false;
  historyChart.options.scales.e.grid.drawOnChartArea = !historyShows("functional");
  setText($("history-title"), { both: "J and E", error_norm: "Error norm E",
    functional: "Functional J" }[$("history-shows").value] + (byCost ? " by cost" : " by iteration"));
  const costs = page.config.costs;
  historyChart.options.scales.x.title.text = byCost
    ? `cost so far (${costs.unit}: a flow solve ${costs.flow_solve}, an adjoint sweep ${costs.adjoint_sweep}, ` +
      `a Jacobian ${costs.jacobian})`
    : "iterations done (iteration count − 1; least squares: accepted steps)";
  historyChart.data.datasets = history;
  historyChart.update("none");
}

// Dragging a control point: the nearest one within reach of the pointer
// follows it vertically, rounded to 0.1 host units, kept in the reachable
// range and on the chart.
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
  const scale = roughnessChart.scales.y;
  const raw = scale.getValueForPixel(e.offsetY);
  const lo = Math.max(C.LOWEST_HOST, scale.min), hi = Math.min(C.HIGHEST_HOST, scale.max);
  const y = Math.round(Math.min(Math.max(raw, lo), hi) * 10) / 10;
  page.curve[page.dragging] = y;
  $(`point-${page.dragging + 1}`).value = String(y);
  $("curve-name").value = curveName(page.curve);
  curveChanged(false);
}

function dragEnd(e) {
  if (page.dragging === null) return;
  page.dragging = null;
  e.target.style.cursor = "";
  page.yRange = null;
  scheduleRender();
}

// ---- what the gauges see ---------------------------------------------------
// The design of the chosen gauges at the reference, as `tarvesk design`
// works it out: the singular values of the residuals' Jacobian, its leading
// and trailing singular vectors along the reach, and the estimate +- 2
// posterior standard deviations for the depth noise chosen (clipped to the
// roughness range); with the least-squares solve, its estimate instead.

const gauges = { chosen: new Set([0, C.NODES - 1]), charts: null, design: null };
const ROUGHNESS_RANGE = [C.LOWEST_N, C.HIGHEST_N];

const chosenGauges = () => [...gauges.chosen].sort((a, b) => a - b);

// The reach drawn as a strip with its 13 nodes, where a click puts a gauge
// on the nearest node or takes it away. The nodes are buttons, so that the
// keyboard reaches them too. Both strips (the least-squares entry's and
// the panel's) show the one set of gauges.
function buildReachStrip(strip, prefix) {
  const river = el("div", { className: "river" });
  strip.append(river);
  for (let j = 0; j < C.NODES; ++j) {
    const km = C.nodeKm(j).toFixed(1);
    const b = el("button", { type: "button", id: `${prefix}${j}`, className: "node", title: `node ${j}, ${km} km` },
                 [el("span", { className: "mark" }), el("span", { className: "km", textContent: j % 2 === 0 ? km : "" })]);
    b.style.left = `${(100 * j) / (C.NODES - 1)}%`;
    b.setAttribute("aria-label", `gauge at node ${j}, ${km} km`);
    b.addEventListener("click", (e) => { e.stopPropagation(); toggleGauge(j); });
    strip.append(b);
  }
  // A click on the river between nodes takes the nearest node.
  strip.addEventListener("click", (e) => {
    const box = river.getBoundingClientRect();
    const j = Math.round(((e.clientX - box.left) / box.width) * (C.NODES - 1));
    if (j >= 0 && j < C.NODES) toggleGauge(j);
  });
}

function toggleGauge(j) {
  if (gauges.chosen.has(j)) gauges.chosen.delete(j); else gauges.chosen.add(j);
  showGauges();
  updateButtons();
}

function buildGaugePanel() {
  buildReachStrip($("gauge-reach"), "gauge-");
  buildReachStrip($("ls-reach"), "ls-gauge-");
  showGauges();
  $("gauges-open").addEventListener("click", () => {
    $("gauges-panel").showModal();
    if (!gauges.charts) makeGaugeCharts();
    askDesign(false);
  });
  $("gauges-close").addEventListener("click", () => $("gauges-panel").close());
  $("gauges-show").addEventListener("click", () => askDesign(false));
  $("least-squares").addEventListener("click", () => askDesign(true));
}

function showGauges() {
  for (const prefix of ["gauge-", "ls-gauge-"]) {
    for (let j = 0; j < C.NODES; ++j) {
      const b = $(`${prefix}${j}`);
      b.classList.toggle("on", gauges.chosen.has(j));
      b.setAttribute("aria-pressed", String(gauges.chosen.has(j)));
    }
  }
  const list = chosenGauges();
  $("ls-gauges").textContent = list.length ? `Gauges at ${gaugeList(list)} km, every level; click the reach to ` +
    "add or take away one." : "No gauge: click the reach to put one.";
}

async function askDesign(solve) {
  const sigma = decimalNumber($("gauge-sigma").value);
  const problem = C.problem(page.curve) ||
    (gauges.chosen.size === 0 ? "Choose at least one gauge." : "") ||
    (!(sigma > 0 && sigma <= 1) ? `Depth noise: "${$("gauge-sigma").value}" is not a number of metres above 0, at most 1.` : "");
  $("gauges-problem").textContent = problem;
  if (problem) return;
  $("gauges-summary").textContent = solve ? "Solving…" : "Working out the design…";
  const r = await post("/api/design", { curve: page.curve.slice(), gauges: chosenGauges(), sigma, solve,
                                        problem: $("ls-problem").value });
  if (!r.ok) {
    $("gauges-problem").textContent = r.json.error;
    $("gauges-summary").textContent = "";
    return;
  }
  gauges.design = r.json;
  renderDesign();
}

function makeGaugeCharts() {
  const common = (title) => ({ maintainAspectRatio: false, parsing: false, animation: false,
    plugins: { title: { display: true, text: title, align: "start", padding: { top: 2, bottom: 4 } },
               legend: { labels: { boxWidth: 10, padding: 6 } } } });
  const km = { type: "linear", min: 0, max: 20, title: { display: true, text: "km along the reach" },
               ticks: { stepSize: 2.5, callback: (v) => Number(v).toFixed(1) } };
  gauges.charts = {
    singular: new Chart($("singular-chart"), { type: "line", data: { datasets: [] }, options: { ...common(
      "Singular values of the gauges' Jacobian"), scales: {
      x: { type: "linear", min: 1, max: C.NODES, ticks: { stepSize: 1 }, title: { display: true, text: "index" } },
      y: { type: "logarithmic", title: { display: true, text: "singular value" } } } } }),
    vectors: new Chart($("vectors-chart"), { type: "line", data: { datasets: [] }, options: { ...common(
      "What the gauges see best, and least"), scales: { x: km,
      y: { type: "linear", title: { display: true, text: "singular vector" } } } } }),
    band: new Chart($("band-chart"), { type: "line", data: { datasets: [] }, options: { ...common(
      "Estimate ± 2 posterior standard deviations"), scales: { x: km,
      y: { type: "linear", min: ROUGHNESS_RANGE[0], max: ROUGHNESS_RANGE[1],
           title: { display: true, text: `n (${page.config.units.roughness})` } } } } }),
  };
}

function renderDesign() {
  const d = gauges.design;
  if (!d || !gauges.charts) return;
  const along = (values) => values.map((v, j) => ({ x: C.nodeKm(j), y: v }));
  const sv = d.singular_values;
  gauges.charts.singular.data.datasets = [{ label: "singular values", borderColor: "#1f5fa8", backgroundColor: "#1f5fa8",
    pointRadius: 3, clip: false, data: sv.map((v, i) => ({ x: i + 1, y: v })) }];
  const vectors = d.singular_vectors;
  gauges.charts.vectors.data.datasets = [
    { label: `leading (σ ${sv[0].toExponential(3)})`, borderColor: "#1e7a3c", backgroundColor: "#1e7a3c", pointRadius: 2,
      clip: false, data: along(vectors[0]) },
    { label: `trailing (σ ${sv[sv.length - 1].toExponential(3)})`, borderColor: "#b3261e", backgroundColor: "#b3261e",
      pointRadius: 2, clip: false, data: along(vectors[vectors.length - 1]) },
  ];
  const ls = d.least_squares;
  const centre = ls && ls.final_roughness ? ls.final_roughness : d.reference;
  const clip = (v) => Math.min(ROUGHNESS_RANGE[1], Math.max(ROUGHNESS_RANGE[0], v));
  gauges.charts.band.data.datasets = [
    { label: "reference", borderColor: "#222", backgroundColor: "#222", pointRadius: 2, clip: false, data: along(d.reference) },
    { label: ls ? "least-squares estimate" : "estimate (the reference)", borderColor: "#1f5fa8", backgroundColor: "#1f5fa8",
      pointRadius: 0, borderDash: [2, 2], data: along(centre) },
    { label: "− 2 sd", borderColor: "#9467bd", pointRadius: 0, borderDash: [5, 4],
      data: along(centre.map((c, j) => clip(c - 2 * d.posterior_std[j]))) },
    { label: "+ 2 sd", borderColor: "#9467bd", backgroundColor: "rgba(148,103,189,0.15)", pointRadius: 0,
      borderDash: [5, 4], fill: "-1", data: along(centre.map((c, j) => clip(c + 2 * d.posterior_std[j]))) },
  ];
  for (const c of Object.values(gauges.charts)) c.update("none");
  const km = d.design.gauges.map((j) => C.nodeKm(j).toFixed(1)).join(", ");
  $("gauges-summary").textContent = `Gauges at ${km} km, every level: ${d.design.residuals} depths. ` +
    `Singular values from ${sv[0].toExponential(4)} to ${sv[sv.length - 1].toExponential(4)} ` +
    `(condition ${d.condition.toExponential(3)}); depth noise ${d.posterior_noise} m.`;
  $("least-squares-result").textContent = ls
    ? `Least squares (Levenberg-Marquardt) on the ${problemText(ls.problem)}: ${ls.success ? "converged" : "not converged"}, ${ls.message}; ` +
      `error norm E ${ls.error_norm.toExponential(6)} ${page.config.units.error_norm}, sum of squares S ` +
      `${ls.history[ls.history.length - 1].sum_of_squares.toExponential(4)} m^2, ` +
      `${ls.nit} iterations, ${ls.njev} solves with the Jacobian, ${ls.nfev} further solves.`
    : "";
  $("least-squares-result").dataset.errorNorm = ls ? String(ls.error_norm) : "";
}

// ---- connection ------------------------------------------------------------
// The page reads its event stream itself, so that it sees the server's
// reason for refusing it, and watches it: the server writes at least every
// half second, and a stream that has ended, or said nothing for
// LOST_AFTER_MS, means the server is lost. Once the stream has ended the page
// tries again every second.

const LOST_AFTER_MS = 1800;
const GIVE_UP_MS = 10000;
const RETRY_MS = 1000;

function setConnection(state, reason) {
  page.connection = state;
  page.connectionReason = reason;
  const shown = { connecting: "connecting…", connected: "connected",
                  lost: `server lost: ${reason}; trying again every second`,
                  refused: `refused: ${reason}; trying again every second` }[state];
  $("connection").textContent = shown;
  $("connection").classList.toggle("lost", state === "lost" || state === "refused");
  updateButtons();
}

function markLost(run, why) {
  if (run.status.state === "finished") return;
  run.lost = true;
  run.lostReason = why;
  if (run.frozenAt === null) run.frozenAt = performance.now();
}

function serverLost(reason) {
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (run && !run.local) markLost(run, reason);
  }
  setConnection("lost", reason);
  renderBanners();
}

function dispatchEvent(block) {
  let name = null, data = "";
  for (const line of block.split("\n")) {
    if (line.startsWith("event: ")) name = line.slice(7);
    else if (line.startsWith("data: ")) data += line.slice(6);
  }
  if (name === "hello") {
    const hello = JSON.parse(data);
    page.session = hello.session;
    if (page.server !== null && hello.server !== page.server) serverRestarted();
    page.server = hello.server;
    setConnection("connected", "");
    reclaimRuns();
  } else if (name === "run") {
    runStatus(JSON.parse(data));
    pollLoad();
  } else if (name === "call") {
    runCall(JSON.parse(data));
  }
}

// A server started anew knows none of the runs of the one before (run
// names carry the server's instance): those not finished are unknown now.
function serverRestarted() {
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (!run || run.local || run.status.state === "finished") continue;
    markLost(run, "the server was restarted: this run ended with the server that ran it");
    run.ofEarlierServer = true;
  }
  renderBanners();
  updateButtons();
}

// After a reconnection: the runs of the lost stream were stopped by the
// server when it noticed, or are gone with a server that was restarted.
function reclaimRuns() {
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (run && !run.local && run.status.state !== "finished" && !run.ofEarlierServer) refreshRun(id);
  }
}

// A stream that has said nothing for LOST_AFTER_MS shows the server as
// lost; should it speak again the page goes on with it (its runs were never
// stopped). After GIVE_UP_MS of silence the page drops the stream and
// connects anew.
async function readStream(res, abort) {
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const silence = `no word from the server for ${LOST_AFTER_MS / 1000} s`;
  let buffer = "";
  let last = performance.now();
  let lastTick = last;
  let silent = false;
  // A page that was busy (its timers late) has not missed the server's words.
  const watch = setInterval(() => {
    const now = performance.now();
    if (now - lastTick > 600) last = now;
    lastTick = now;
    if (!silent && now - last > LOST_AFTER_MS) {
      silent = true;
      serverLost(silence);
    }
    if (now - last > GIVE_UP_MS) abort.abort();
  }, 200);
  try {
    while (true) {
      const { value, done } = await reader.read();
      if (done) return "the server ended the event stream";
      last = performance.now();
      if (silent) {
        silent = false;
        serverBack();
      }
      buffer += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        dispatchEvent(buffer.slice(0, end));
        buffer = buffer.slice(end + 2);
      }
      drawNowIfDue();
    }
  } catch (e) {
    return abort.signal.aborted ? `no word from the server for ${GIVE_UP_MS / 1000} s`
      : "the connection to the server broke";
  } finally {
    clearInterval(watch);
  }
}

// The same stream speaks again: the session and its runs are as they were.
function serverBack() {
  for (const id of page.batch) {
    const run = page.runs.get(id);
    if (run && run.lost) {
      run.lost = false;
      run.frozenAt = null;
    }
  }
  setConnection("connected", "");
  renderBanners();
}

async function connect() {
  const abort = new AbortController();
  page.closeStream = () => abort.abort();
  let res;
  try {
    res = await fetch("/api/events", { cache: "no-store", signal: abort.signal });
  } catch (e) {
    serverLost(page.connection === "connecting" ? "the server does not answer" : page.connectionReason ||
               "the server does not answer");
    setTimeout(connect, RETRY_MS);
    return;
  }
  if (!res.ok) {
    let reason = `HTTP status ${res.status}`;
    try { reason = (await res.json()).error || reason; } catch (e) { /* the status says it */ }
    page.session = null;
    setConnection("refused", reason);
    setTimeout(connect, RETRY_MS);
    return;
  }
  const why = await readStream(res, abort);
  if (page.leaving) return;
  page.session = null;
  serverLost(why);
  setTimeout(connect, RETRY_MS);
}

async function pollLoad() {
  try {
    const res = await fetch("/api/load", { cache: "no-store" });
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
  for (const t of page.config.inputs) if (t.methods.length > 0) PARAMETERS.push({ id: t.key });
  for (const list of [PARAMETERS, RUN_OPTIONS]) list.forEach((p, i) => { list[i] = withTable(p); });
  for (const p of PARAMETERS) buildNumberControl($("parameter-list"), p);
  for (const p of RUN_OPTIONS) buildNumberControl($("run-options"), p);
  buildMethodControls();
  buildCurveControls();
  $("start").addEventListener("click", start);
  for (const word of ["pause", "step", "resume", "stop"]) $(word).addEventListener("click", () => command(word));
  $("table-scroll").addEventListener("scroll", tableScrolled, { passive: true });
  page.tableHeight = $("table-scroll").clientHeight;
  new ResizeObserver(() => { page.tableHeight = $("table-scroll").clientHeight; renderRows(); })
    .observe($("table-scroll"));
  makeCharts();
  buildGaugePanel();
  methodsChanged();
  renderCharts();
  // Leaving the page ends the stream at once, and with it the page's runs.
  window.addEventListener("pagehide", () => { page.leaving = true; if (page.closeStream) page.closeStream(); });
  // A page brought back from the browser's cache follows the server again.
  window.addEventListener("pageshow", (e) => { if (e.persisted) { page.leaving = false; connect(); } });
  connect();
  pollLoad();
  setInterval(pollLoad, 1000);
  setInterval(tickBanners, 500);
}

main();
