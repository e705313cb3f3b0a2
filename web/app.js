// The page of kvx ui: it shows what the server reads and sends what the
// person asks. Every check, read and write happens in kvx; the page never
// decides whether a value is right.
"use strict";

const state = { lang: "en", view: "identity", menuPath: ["root_menu"], you: false, operator: null };
const $ = (id) => document.getElementById(id);

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") e.className = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

async function api(path, body) {
  const sep = path.includes("?") ? "&" : "?";
  const init = body === undefined ? {} : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const res = await fetch(path + sep + "lang=" + state.lang, init);
  let data = null;
  try { data = mentioned(await res.json(), state.lang); } catch (e) { data = { error: res.status + " " + res.statusText }; }
  return { status: res.status, data };
}

function showError(text) { $("error").textContent = text || ""; }

function translate() {
  document.documentElement.lang = state.lang === "kt" ? "ja-Latn" : state.lang;
  for (const e of document.querySelectorAll("[data-w]")) e.textContent = say(e.dataset.w, state.lang);
  $("operator-name").placeholder = say("your-name", state.lang);
  $("claim").textContent = say("take-control", state.lang);
  $("release").textContent = say("release", state.lang);
  showHolder();
}

// Who operates the instrument: this page, another, or nobody yet.
function showHolder() {
  const t = $("holder-text");
  if (state.you) t.textContent = say("you-operate", state.lang, state.operator);
  else if (state.operator) t.textContent = say("held-by", state.lang, state.operator);
  else t.textContent = say("nobody-holds", state.lang);
  $("claim").hidden = state.you || !!state.operator;
  $("operator-name").hidden = state.you || !!state.operator;
  $("release").hidden = !state.you;
  document.body.classList.toggle("operator", state.you);
}

async function refreshState() {
  const r = await api("/api/state");
  if (r.status !== 200) return;
  const changed = r.data.you !== state.you || r.data.operator !== state.operator;
  state.you = r.data.you;
  state.operator = r.data.operator;
  $("device").textContent = r.data.device;
  showHolder();
  if (changed && state.view === "menu") loadMenu();
}

async function claim() {
  const r = await api("/api/claim", { name: $("operator-name").value.trim() });
  if (r.status === 200) { state.you = r.data.you; state.operator = r.data.operator; }
  else if (r.data.operator) { state.you = false; state.operator = r.data.operator; }
  showHolder();
  if (state.view === "menu") loadMenu();
}

async function release() {
  await api("/api/release", {});
  await refreshState();
  if (state.view === "menu") loadMenu();
}

function show(view) {
  state.view = view;
  for (const b of document.querySelectorAll("nav button[data-view]")) b.classList.toggle("active", b.dataset.view === view);
  for (const v of ["identity", "menu", "trend", "sets"]) $("view-" + v).hidden = v !== view;
  showError("");
  if (view === "identity") loadIdentity();
  if (view === "menu") loadMenu();
  if (view === "trend") loadTrendChoice();
}

// ---- the instrument

function valueCells(v) {
  return [
    el("td", { class: "value" + (v.valid ? "" : " invalid"), "data-testid": "value-" + v.variable }, v.display,
       v.valid ? null : el("span", { class: "mark" }, say("not-valid", state.lang))),
    el("td", { class: "unit" }, v.unit || ""),
  ];
}

async function loadIdentity() {
  const r = await api("/api/identity");
  if (r.status !== 200) return showError(r.data.error);
  $("summary").textContent = r.data.summary;
  const t = $("identity");
  t.replaceChildren(el("tr", {}, el("th", {}, say("label", state.lang)), el("th", {}, say("value", state.lang)), el("th", {}, say("unit", state.lang))));
  for (const v of r.data.variables) t.append(el("tr", {}, el("td", {}, v.label), ...valueCells(v)));
  $("status-byte").textContent = r.data.statusByte === null ? "" : say("status-byte", state.lang, r.data.statusByte.toString(16).toUpperCase().padStart(2, "0"));
  $("status-bits").replaceChildren(...r.data.status.map((b) =>
    el("li", { class: b.set ? "set" : "", "data-bit": String(b.bit), "data-set": String(b.set) }, (b.set ? "● " : "○ ") + say("status-" + b.bit, state.lang))));
  const c = $("commands");
  if (!r.data.commands.length) {
    c.replaceChildren(el("tr", {}, el("td", {}, say("no-commands", state.lang))));
  } else {
    c.replaceChildren(el("tr", {}, el("th", {}, say("command", state.lang)), el("th", {}, say("code", state.lang)), el("th", {}, say("answer", state.lang))),
      ...r.data.commands.slice().reverse().map((x) => el("tr", {}, el("td", {}, x.command + " " + x.name), el("td", {}, String(x.code)),
        el("td", { class: x.class === "error" ? "error" : "" }, x.classText + ": " + x.text))));
  }
}

// ---- the menu tree, one level at a time, its values read when shown

async function loadMenu() {
  const name = state.menuPath[state.menuPath.length - 1];
  const r = await api("/api/menu?name=" + encodeURIComponent(name));
  if (r.status !== 200) return showError(r.data.error);
  showError("");
  const crumbs = $("crumbs");
  crumbs.replaceChildren();
  state.menuPath.forEach((m, i) => {
    const last = i === state.menuPath.length - 1;
    crumbs.append(el("button", { type: "button", onclick: () => { state.menuPath = state.menuPath.slice(0, i + 1); loadMenu(); } },
      last ? r.data.label : (state.crumbLabels && state.crumbLabels[i]) || m), last ? "" : " › ");
  });
  state.crumbLabels = (state.crumbLabels || []).slice(0, state.menuPath.length - 1).concat([r.data.label]);
  const t = $("menu");
  t.replaceChildren();
  for (const e of r.data.entries) {
    if (e.menu) {
      t.append(el("tr", {}, el("td", { colspan: 4 },
        el("button", { type: "button", class: "link", "data-menu": e.menu, onclick: () => { state.menuPath.push(e.menu); loadMenu(); } }, "▸ " + e.label))));
    } else if (e.variable) {
      t.append(variableRow(e));
    } else if (e.method) {
      const run = e.valid && state.you
        ? el("button", { type: "button", class: "link", "data-method": e.method, onclick: () => startMethod(e.method, e.label) }, "⚙ " + e.label)
        : el("span", { class: e.valid ? "" : "invalid" }, "⚙ " + e.label);
      t.append(el("tr", {}, el("td", { colspan: 4 }, run, " (" + say("method", state.lang) + ")",
        e.valid ? null : el("span", { class: "mark" }, say("not-valid", state.lang)))));
    }
  }
}

function variableRow(v) {
  const row = el("tr", { "data-variable": v.variable });
  const action = el("td");
  if (v.writable && state.you) {
    action.append(el("button", { type: "button", "data-edit": v.variable, onclick: () => editInPlace(row, v) }, say("edit", state.lang)));
  }
  row.append(el("td", {}, v.label), ...valueCells(v), action);
  return row;
}

// A value edited where it stands: sent to kvx, which checks it as kvx write
// does; its refusal comes back as one line shown at the field. A right value
// is written only after a second, explicit confirmation.
function editInPlace(row, v) {
  const cell = row.children[1];
  const input = el("input", { "data-input": v.variable, value: v.value === null ? "" : String(v.display), size: 16 });
  const refusal = el("span", { class: "refusal", "data-refusal": v.variable, role: "alert" });
  const accepts = el("span", { class: "accepts" }, v.accepts || "");
  const buttons = el("span");
  const cancel = el("button", { type: "button", onclick: () => loadMenu() }, say("cancel", state.lang));
  const write = el("button", { type: "button", "data-write": v.variable, onclick: () => {
    refusal.textContent = "";
    buttons.replaceChildren(say("confirm-write", state.lang, input.value) + " ",
      el("button", { type: "button", "data-confirm": v.variable, onclick: () => send(v, input.value, refusal, buttons, write, cancel) }, say("confirm", state.lang)),
      " ", cancel);
  } }, say("write", state.lang));
  buttons.append(write, " ", cancel);
  cell.replaceChildren(input, accepts, buttons, refusal);
  input.focus();
}

async function send(v, text, refusal, buttons, write, cancel) {
  const r = await api("/api/write", { name: v.variable, value: text });
  if (r.status === 422) {
    refusal.textContent = r.data.refused;
    buttons.replaceChildren(write, " ", cancel);
    return;
  }
  if (r.status !== 200) {
    refusal.textContent = r.data.error;
    buttons.replaceChildren(write, " ", cancel);
    return;
  }
  const lines = [];
  for (const w of r.data.written) lines.push(say("written", state.lang, w.label, w.display + (w.unit ? " " + w.unit : "")));
  for (const n of r.data.notWritten) lines.push(say("not-written", state.lang, n));
  if (r.data.refreshed.length) lines.push(say("read-again", state.lang, r.data.refreshed.map((x) => x.label + " " + x.display).join(", ")));
  for (const c of r.data.commands) if (c.class !== "success") lines.push(c.command + " " + c.name + ": " + c.code + " " + c.text);
  await loadMenu();
  $("menu-message").textContent = lines.join(" · ");
}


// ---- methods as dialogs: kvx runs the method; the page shows what it
// shows and sends back what the operator answers. Abort, closing the dialog
// or the tab, or a lost connection take the method's abort path in kvx.

const method = { id: null, source: null, ended: false };

async function startMethod(name, label) {
  const r = await api("/api/method/start", { name });
  if (r.status !== 200) { $("menu-message").textContent = r.data.refused || r.data.error; return; }
  method.id = r.data.id;
  method.ended = false;
  $("method-title").textContent = label;
  $("method-body").replaceChildren();
  $("method-table").replaceChildren();
  $("method-rejected").textContent = "";
  $("method-log").replaceChildren();
  $("method-abort").hidden = false;
  $("method-close").hidden = true;
  $("method").showModal();
  const src = new EventSource("/api/method/events?id=" + method.id);
  method.source = src;
  src.onmessage = (ev) => methodEvent(mentioned(JSON.parse(ev.data), state.lang));
  src.onerror = () => {
    if (method.source !== src || method.ended) return;
    src.close();
    method.source = null;
    $("method-rejected").textContent = say("lost", state.lang);
  };
}

function answer(text) {
  $("method-rejected").textContent = "";
  return api("/api/method/answer?id=" + method.id, { text });
}

async function abortMethod() {
  if (method.id && !method.ended) await api("/api/method/answer?id=" + method.id, { abort: true });
}

function methodEvent(e) {
  const body = $("method-body");
  const log = $("method-log");
  switch (e.type) {
    case "message": {
      const parts = [el("pre", { class: "method-text", "data-testid": "method-message" }, e.text)];
      if (e.live) parts.push(el("p", { class: "accepts" }, say("live", state.lang, e.refresh)));
      else parts.push(el("button", { type: "button", "data-answer": "ok", onclick: () => answer("ok") }, say("ok", state.lang)));
      body.replaceChildren(...parts);
      break;
    }
    case "prompt": {
      const input = el("input", { "data-testid": "method-input", size: 16 });
      const form = el("form", { onsubmit: (ev) => { ev.preventDefault(); answer(input.value); } },
        el("pre", { class: "method-text" }, e.text),
        el("p", {}, e.label + (e.unit ? " [" + e.unit + "]" : "") + " — " + say("now", state.lang) + ": " + e.current),
        e.accepted ? el("p", { class: "accepts" }, say("accepts", state.lang) + " " + e.accepted) : null,
        input, " ", el("button", { type: "submit", "data-answer": "value" }, say("ok", state.lang)),
        " ", el("button", { type: "button", onclick: () => answer("?") }, say("help", state.lang)));
      body.replaceChildren(form);
      input.focus();
      break;
    }
    case "list":
      body.replaceChildren(el("pre", { class: "method-text" }, e.text),
        ...e.options.map((o, i) => el("button", { type: "button", class: "option", "data-option": String(i), onclick: () => answer(String(i)) }, o)));
      break;
    case "rejected": $("method-rejected").textContent = e.reason; break;
    case "help": body.append(el("p", { class: "accepts" }, e.text)); break;
    case "table": {
      // The table stays above the questions that edit it.
      const t = el("table", { class: "values method-table", "data-testid": "method-table" }, el("tr", {}, ...e.columns.map((c) => el("th", {}, c))),
        ...e.rows.map((r) => el("tr", { class: r[0] === e.current ? "current" : "" }, ...r.map((c) => el("td", {}, c)))));
      $("method-table").replaceChildren(el("h3", {}, e.title), el("div", { class: "scroll" }, t));
      break;
    }
    case "command": log.append(el("li", {}, e.command + " " + e.name + (e.write ? " ✎" : ""))); break;
    case "response": if (e.kind !== "success") log.append(el("li", { class: e.kind === "error" ? "error" : "" }, e.command + " " + e.name + ": " + e.code + " " + e.text)); break;
    case "end": {
      method.ended = true;
      if (method.source) method.source.close();
      method.source = null;
      const lines = [el("p", { "data-testid": "method-outcome", "data-outcome": e.outcome }, say("outcome-" + e.outcome, state.lang) + (e.reason ? " " + e.reason : ""))];
      if (e.changes && e.changes.length) {
        lines.push(el("p", {}, say("changes", state.lang, "")),
          el("ul", {}, ...e.changes.map((c) => el("li", {}, c.command + " " + c.name + ": " + c.code + " " + c.text + " — " +
            say(c.confirmed ? "confirmed" : "refused", state.lang) + (c.abortPath ? " (" + say("abort-path", state.lang) + ")" : "")))));
      } else {
        lines.push(el("p", {}, say("no-changes", state.lang)));
      }
      body.replaceChildren(...lines);
      $("method-abort").hidden = true;
      $("method-close").hidden = false;
      break;
    }
  }
}


// ---- parameter sets: kvx reads, compares and writes; the page hands the
// files over.

function saveFile(name, text) {
  const a = el("a", { href: URL.createObjectURL(new Blob([text], { type: "application/json" })), download: name });
  document.body.append(a);
  a.click();
  a.remove();
}

async function uploadSet() {
  $("set-upload-done").textContent = "…";
  const res = await fetch("/api/set/upload?lang=" + state.lang);
  if (res.status !== 200) { $("set-upload-done").textContent = ""; $("set-refusal").textContent = (await res.json()).error; return; }
  const name = (res.headers.get("Content-Disposition") || "").match(/filename="([^"]+)"/)?.[1] || "set.json";
  saveFile(name, await res.text());
  $("set-upload-done").textContent = say("set-uploaded", state.lang, name);
}

async function chosenSet() {
  const f = $("set-file").files[0];
  if (!f) { $("set-refusal").textContent = say("set-no-file", state.lang); return null; }
  return { name: f.name, text: await f.text() };
}

async function postSet(path, text) {
  const res = await fetch(path + "?lang=" + state.lang, { method: "POST", headers: { "Content-Type": "application/json" }, body: text });
  return { status: res.status, data: mentioned(await res.json(), state.lang) };
}

// The file's offline tree, its menus folded, each value with its unit and
// validity.
async function offlineMenu() {
  $("set-refusal").textContent = "";
  const f = await chosenSet();
  if (!f) return;
  const r = await postSet("/api/set/offline-menu", f.text);
  if (r.status !== 200) { $("set-result").replaceChildren(); $("set-refusal").textContent = r.data.refused || r.data.error; return; }
  const node = (m, depth) => {
    const box = el("details", { "data-offline-menu": m.menu, open: depth < 1 }, el("summary", {}, m.label));
    const t = el("table", { class: "values" });
    for (const e of m.entries || []) {
      if (e.menu && e.entries) box.append(node(e, depth + 1));
      else if (e.variable) t.append(el("tr", { "data-offline-variable": e.variable }, el("td", {}, e.label), ...valueCells({ ...e, display: e.unit && e.display.endsWith(" " + e.unit) ? e.display.slice(0, -e.unit.length - 1) : e.display })));
    }
    if (t.children.length) box.append(t);
    return box;
  };
  $("set-result").replaceChildren(node(r.data, 0));
}

async function compareSet() {
  $("set-refusal").textContent = "";
  const f = await chosenSet();
  if (!f) return;
  $("set-result").replaceChildren("…");
  const r = await postSet("/api/set/compare", f.text);
  if (r.status !== 200) { $("set-result").replaceChildren(); $("set-refusal").textContent = r.data.refused || r.data.error; return; }
  const shown = (v, valid) => (v === null ? say("set-absent", state.lang) : v + (valid ? "" : " [" + say("not-valid", state.lang) + "]"));
  const table = (rows) => {
    const t = el("table", { class: "values" }, el("tr", {}, el("th", {}, say("label", state.lang)), el("th", {}, say("set-in-file", state.lang) + ": " + f.name), el("th", {}, say("set-in-instrument", state.lang))));
    let menu = null;
    for (const d of rows) {
      if (d.menu !== menu) { t.append(el("tr", {}, el("th", { colspan: 3, class: "group" }, d.menu))); menu = d.menu; }
      t.append(el("tr", { "data-difference": d.variable }, el("td", {}, d.label + " (" + d.variable + ")"),
        el("td", { class: d.fileValid ? "" : "invalid" }, shown(d.file, d.fileValid)),
        el("td", { class: d.instrumentValid ? "" : "invalid" }, shown(d.instrument, d.instrumentValid))));
    }
    return t;
  };
  const compared = r.data.differences.filter((d) => d.compared);
  const apart = r.data.differences.filter((d) => !d.compared);
  const parts = [el("p", { "data-testid": "set-differing" }, r.data.differing ? say("set-differing", state.lang, r.data.differing) : say("set-equal", state.lang))];
  if (compared.length) parts.push(table(compared));
  if (apart.length) parts.push(el("p", {}, say("set-not-compared", state.lang)), table(apart));
  $("set-result").replaceChildren(...parts);
}

async function downloadSet() {
  $("set-refusal").textContent = "";
  const f = await chosenSet();
  if (!f) return;
  $("set-confirm").replaceChildren(say("set-confirm", state.lang, f.name) + " ",
    el("button", { type: "button", id: "set-confirm-yes", onclick: async () => {
      $("set-confirm").replaceChildren();
      $("set-result").replaceChildren("…");
      const r = await postSet("/api/set/download", f.text);
      if (r.status !== 200) { $("set-result").replaceChildren(); $("set-refusal").textContent = r.data.refused || r.data.error; return; }
      const d = r.data;
      const list = (xs) => (xs.length ? xs.join(", ") : say("none", state.lang));
      const lines = [el("p", { "data-testid": "set-written" }, say("set-written", state.lang, d.written, d.commands)),
        el("p", {}, say("set-written-values", state.lang, list(d.writtenVariables)))];
      if (d.notWritten.length) lines.push(el("p", { class: "error" }, say("set-not-written", state.lang, list(d.notWritten))));
      if (d.failure) lines.push(el("p", { class: "error" }, say("set-stopped", state.lang, d.failure)));
      if (d.unchanged.length) lines.push(el("p", {}, say("set-unchanged", state.lang, d.unchanged.length)));
      if (d.skippedNotValid.length) lines.push(el("p", {}, say("set-skipped", state.lang, list(d.skippedNotValid))));
      for (const x of d.differ) lines.push(el("p", { class: "error" }, x.variable + ": " + x.instrument));
      if (d.backup) lines.push(el("button", { type: "button", class: "link", "data-backup": d.backupName, onclick: () => saveFile(d.backupName, d.backup) }, say("set-backup", state.lang) + " (" + d.backupName + ")"));
      $("set-result").replaceChildren(...lines);
    } }, say("confirm", state.lang)),
    " ", el("button", { type: "button", onclick: () => $("set-confirm").replaceChildren() }, say("cancel", state.lang)));
}

// ---- trends

const trend = { source: null, paused: false, vars: [], t: [], series: [], plots: [] };

async function loadTrendChoice() {
  if (trend.source) return;
  const r = await api("/api/observed");
  if (r.status !== 200) return showError(r.data.error);
  const box = $("trend-choice");
  box.replaceChildren(el("legend", {}, say("trend-choose", state.lang)));
  r.data.variables.forEach((v, i) => box.append(el("label", {},
    el("input", { type: "checkbox", value: v.variable, "data-trend": v.variable, checked: i < 2 }), " " + v.label)));
}

function startTrend() {
  const names = [...document.querySelectorAll("#trend-choice input:checked")].map((c) => c.value);
  if (!names.length) { $("trend-message").textContent = say("trend-none", state.lang); return; }
  stopTrend();
  trend.t = []; trend.series = []; trend.plots = []; trend.paused = false;
  $("plots").replaceChildren();
  const src = new EventSource("/api/trend?names=" + encodeURIComponent(names.join(",")) + "&lang=" + state.lang);
  trend.source = src;
  src.addEventListener("meta", (ev) => {
    const m = mentioned(JSON.parse(ev.data), state.lang);
    trend.vars = m.variables;
    trend.series = m.variables.map(() => []);
    // One plot per unit: variables in the same unit share an axis.
    const units = [...new Set(m.variables.map((v) => v.unit || ""))];
    trend.plots = units.map((unit) => {
      const members = m.variables.map((v, i) => ((v.unit || "") === unit ? i : -1)).filter((i) => i >= 0);
      const opts = {
        width: Math.min(1000, $("plots").clientWidth || 900), height: 220,
        title: unit ? unit : "",
        series: [{ label: say("time", state.lang) }, ...members.map((i, k) => ({ label: m.variables[i].label, stroke: ["#0b5fa5", "#c0392b", "#1e7a34", "#8e44ad"][k % 4], width: 2 }))],
        axes: [{}, { label: unit }],
        scales: { x: { time: true } },
      };
      const div = el("div", { class: "plot", "data-unit": unit });
      $("plots").append(div);
      return { members, plot: new uPlot(opts, [[], ...members.map(() => [])], div) };
    });
  });
  src.addEventListener("sample", (ev) => {
    const s = JSON.parse(ev.data);
    trend.t.push(s.t);
    trend.vars.forEach((v, i) => trend.series[i].push(typeof s.values[v.variable] === "number" ? s.values[v.variable] : null));
    $("trend-count").textContent = say("trend-points", state.lang, trend.t.length);
    $("trend-message").textContent = s.failed.join("; ");
    if (!trend.paused) draw();
  });
  src.onerror = () => { if (trend.source === src && src.readyState === EventSource.CLOSED) $("trend-message").textContent = say("lost", state.lang); };
  $("trend-pause").disabled = false;
  $("trend-pause").textContent = say("trend-pause", state.lang);
}

function draw() {
  for (const p of trend.plots) p.plot.setData([trend.t, ...p.members.map((i) => trend.series[i])]);
}

function stopTrend() {
  if (trend.source) trend.source.close();
  trend.source = null;
}

function pauseTrend() {
  trend.paused = !trend.paused;
  $("trend-pause").textContent = say(trend.paused ? "trend-resume" : "trend-pause", state.lang);
  if (!trend.paused) draw();
}

function zoomReset() {
  for (const p of trend.plots) p.plot.setScale("x", { min: trend.t[0], max: trend.t[trend.t.length - 1] });
}

function exportCsv() {
  const head = [say("time", state.lang), ...trend.vars.map((v) => v.variable + (v.unit ? " [" + v.unit + "]" : ""))];
  const quote = (x) => (/[",\n]/.test(x) ? '"' + x.replace(/"/g, '""') + '"' : x);
  const lines = [head.map(quote).join(",")];
  trend.t.forEach((t, k) => lines.push([new Date(t * 1000).toISOString(), ...trend.series.map((s) => (s[k] === null ? "" : String(s[k])))].join(",")));
  const a = el("a", { href: URL.createObjectURL(new Blob([lines.join("\n") + "\n"], { type: "text/csv" })), download: "trend.csv" });
  document.body.append(a);
  a.click();
  a.remove();
}

// ---- start

document.addEventListener("DOMContentLoaded", async () => {
  const saved = localStorage.getItem("kvx-lang");
  for (const b of document.querySelectorAll("nav button[data-view]")) b.addEventListener("click", () => show(b.dataset.view));
  $("claim").addEventListener("click", claim);
  $("release").addEventListener("click", release);
  $("trend-start").addEventListener("click", startTrend);
  $("trend-pause").addEventListener("click", pauseTrend);
  $("trend-zoom-reset").addEventListener("click", zoomReset);
  $("trend-csv").addEventListener("click", exportCsv);
  $("method-abort").addEventListener("click", abortMethod);
  $("set-upload").addEventListener("click", uploadSet);
  $("set-compare").addEventListener("click", compareSet);
  $("set-offline").addEventListener("click", offlineMenu);
  $("set-download").addEventListener("click", downloadSet);
  $("set-print").addEventListener("click", () => window.print());
  $("method-close").addEventListener("click", () => $("method").close());
  // Escape closes the dialog: before the method's end, that is an abort.
  $("method").addEventListener("close", () => { abortMethod(); if (state.view === "menu") loadMenu(); });
  $("lang").addEventListener("change", () => {
    state.lang = $("lang").value;
    localStorage.setItem("kvx-lang", state.lang);
    translate();
    show(state.view);
  });
  const r = await api("/api/state");
  if (r.status === 200) {
    state.lang = saved || r.data.lang;
    state.you = r.data.you;
    state.operator = r.data.operator;
    $("device").textContent = r.data.device;
  }
  $("lang").value = state.lang;
  translate();
  show(["menu", "trend", "sets"].includes(location.hash.slice(1)) ? location.hash.slice(1) : "identity");
  setInterval(refreshState, 3000);
});
