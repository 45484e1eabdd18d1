// The local dashboard: link a PC, see its figures, projects and play sessions, and control it
// when its user allows that.
import { api, runCommand, failureText, linkFailureText } from "./api.js";
import { lineChart } from "./chart.js";
import { el, replace, bytes, duration, relativeTime, refreshRelativeTimes } from "./dom.js";
import { LiveSession } from "./live.js";

const POLL_MS = 3000;
const $ = (id) => document.getElementById(id);

let machines = [];
let selected = null;          // machine id shown in detail
let shownRemote = "";         // the remote description the control panel was built for
let live = null;              // the open LiveSession
let projectSort = { key: "last_commit_at", dir: -1 };

// ---- link ---------------------------------------------------------------------------------

// "abcd efgh", "ABCD-EFGH", "abcdefgh" all become "ABCD-EFGH"; other lengths stay as typed.
export function normalizeCode(typed) {
  const c = typed.toUpperCase().replace(/[\s-]+/g, "");
  return c.length === 8 ? c.slice(0, 4) + "-" + c.slice(4) : c;
}

function setupLink() {
  const code = $("link-code");
  const fromAddress = new URLSearchParams(location.search).get("code");
  if (fromAddress) code.value = normalizeCode(fromAddress);
  code.addEventListener("blur", () => { code.value = normalizeCode(code.value); });
  $("link-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const notice = $("link-notice");
    const typed = normalizeCode(code.value);
    if (!/^[A-Z0-9]{4}-[A-Z0-9]{4}$/.test(typed)) {
      notice.className = "error";
      notice.textContent = "A code has eight letters and digits, as the PC shows it (ABCD-EFGH).";
      return;
    }
    try {
      const r = await api("POST", "/admin/confirm", { user_code: typed, name: $("link-name").value.trim() });
      notice.className = "notice";
      notice.textContent = "Linked. The PC shows its new name within a few seconds.";
      code.value = "";
      $("link-name").value = "";
      if (location.search) history.replaceState(null, "", "/");
      select(r.machine_id);
      await refresh();
    } catch (err) {
      notice.className = "error";
      notice.textContent = linkFailureText(err);
    }
  });
}

// ---- machines -----------------------------------------------------------------------------

function str(v) { return typeof v === "string" ? v : ""; }
function num(v) { return typeof v === "number" && isFinite(v) ? v : undefined; }
function obj(v) { return v && typeof v === "object" && !Array.isArray(v) ? v : {}; }
function list(v) { return Array.isArray(v) ? v : []; }

function select(id) {
  if (selected === id) return;
  if (live) { live.end("The session was left when another PC was chosen."); live = null; }
  selected = id;
  shownRemote = "";
  history.replaceState(null, "", location.pathname + location.search + (id ? "#" + encodeURIComponent(id) : ""));
}

function renderList() {
  const box = $("machine-list");
  if (machines.length === 0) {
    replace(box, el("p", {}, "No PC has asked to be linked yet. Start the agent on it and type the code it shows."));
    return;
  }
  const rows = machines.map((m) => {
    const s = obj(m.sample);
    const state = m.linked ? "linked" : m.user_code ? "waiting for its code" : "not linked (code expired)";
    const cpu = num(s.cpu);
    return el("tr", { class: m.machine_id === selected ? "selected" : "", dataset: { id: str(m.machine_id) },
      onclick: () => { select(m.machine_id); render(); refreshSamples(); } },
      el("td", {}, el("a", { href: "#" + encodeURIComponent(str(m.machine_id)), class: "machine-name" }, str(m.name) || "(no name)")),
      el("td", {}, state),
      el("td", {}, str(m.agent_version)),
      el("td", {}, relativeTime(str(m.last_report_at))),
      el("td", { class: "num" }, cpu === undefined ? "" : cpu.toFixed(1) + " %"));
  });
  replace(box, el("table", { class: "list" },
    el("thead", {}, el("tr", {}, ["Name", "Link", "Agent", "Last report", "CPU"].map((h) => el("th", {}, h)))),
    el("tbody", {}, rows)));
}

function specsView(specs) {
  const sp = obj(specs);
  const rows = [];
  const add = (k, v) => { if (v !== undefined && v !== "") rows.push(el("dt", {}, k), el("dd", {}, v)); };
  add("Host name", str(sp.hostname));
  add("Operating system", str(sp.os));
  add("Processor", str(sp.cpu));
  const cores = num(sp.cores), threads = num(sp.threads);
  if (cores !== undefined || threads !== undefined) {
    add("Cores / threads", `${cores ?? "?"} / ${threads ?? "?"}`);
  }
  if (num(sp.mem_total) !== undefined) add("Memory", bytes(sp.mem_total));
  add("Board", str(sp.board));
  for (const g of list(sp.gpus)) {
    const gg = obj(g);
    const extra = [num(gg.mem_total) !== undefined ? bytes(gg.mem_total) : "", str(gg.driver) ? "driver " + str(gg.driver) : ""]
      .filter(Boolean).join(", ");
    add("Graphics", str(gg.name) + (extra ? " (" + extra + ")" : ""));
  }
  for (const d of list(sp.disks)) add("Disk " + str(obj(d).name), bytes(num(obj(d).total)));
  const net = obj(sp.net);
  if (str(net.mac)) add("Network card", [str(net.iface), str(net.mac), str(net.broadcast) && "broadcast " + str(net.broadcast)].filter(Boolean).join(", "));
  if (rows.length === 0) return el("p", { class: "muted" }, "The PC has not sent its specifications yet.");
  return el("dl", { class: "specs" }, rows);
}

// ---- figures ------------------------------------------------------------------------------

let history_ = [];

async function refreshSamples() {
  if (!selected) return;
  try {
    const id = selected;
    const h = await api("GET", "/admin/machines/" + encodeURIComponent(id) + "/samples");
    if (id !== selected) return;
    history_ = list(h).map((e) => [Date.parse(str(obj(e).at)), obj(obj(e).sample)]).filter(([t]) => isFinite(t));
    renderFigures();
  } catch { /* the next poll tries again */ }
}

function renderFigures() {
  const box = $("figures");
  if (!box) return;
  if (history_.length === 0) {
    replace(box, el("p", { class: "muted" }, "No samples yet."));
    return;
  }
  const now = Math.max(Date.now(), history_[history_.length - 1][0]);
  // The charts span the kept history: at least a minute, at most ten.
  const windowMs = Math.min(Math.max(now - history_[0][0], 60000), 600000);
  const series = (f) => history_.map(([t, s]) => [t, f(s)]).filter(([, v]) => v !== undefined);
  const last = history_[history_.length - 1][1];
  const fig = (title, id, value, chart) => el("figure", { class: "figure", id }, el("figcaption", {}, title, el("span", { class: "value" }, value)), chart);
  const pct = (v) => (v === undefined ? "–" : v.toFixed(1) + " %");
  const memPct = (s) => (num(s.mem_used) !== undefined && num(s.mem_total) ? (s.mem_used / s.mem_total) * 100 : undefined);
  const gpu = (s) => num(obj(list(s.gpus)[0]).util);
  const figures = [
    fig("CPU", "fig-cpu", pct(num(last.cpu)), lineChart([{ points: series((s) => num(s.cpu)), cls: "c1" }], { max: 100, nowMs: now, windowMs, label: "CPU load" })),
    fig("Memory", "fig-mem", num(last.mem_used) !== undefined ? bytes(last.mem_used) + " of " + bytes(last.mem_total) : "–",
      lineChart([{ points: series(memPct), cls: "c2" }], { max: 100, nowMs: now, windowMs, label: "memory in use" })),
  ];
  if (list(last.gpus).length || history_.some(([, s]) => gpu(s) !== undefined)) {
    figures.push(fig("GPU", "fig-gpu", pct(gpu(last)), lineChart([{ points: series(gpu), cls: "c3" }], { max: 100, nowMs: now, windowMs, label: "GPU load" })));
  }
  figures.push(fig("Network", "fig-net",
    num(last.net_down) !== undefined ? "↓ " + bytes(last.net_down) + "/s ↑ " + bytes(last.net_up) + "/s" : "–",
    lineChart([{ points: series((s) => num(s.net_down)), cls: "c1" }, { points: series((s) => num(s.net_up)), cls: "c4" }], { nowMs: now, windowMs, label: "network" })));
  for (const d of list(last.disks)) {
    const name = str(obj(d).name);
    const use = (s) => {
      const x = obj(list(s.disks).find((e) => str(obj(e).name) === name));
      return num(x.used) !== undefined && num(x.total) ? (x.used / x.total) * 100 : undefined;
    };
    figures.push(fig("Disk " + name, "", bytes(num(obj(d).used)) + " of " + bytes(num(obj(d).total)),
      lineChart([{ points: series(use), cls: "c2" }], { max: 100, nowMs: now, windowMs, label: "disk " + name + " in use" })));
  }
  if (num(last.uptime) !== undefined) figures.push(el("p", { class: "uptime" }, "Up for " + duration(last.uptime)));
  replace(box, figures);
}

// ---- projects and play sessions -----------------------------------------------------------

const COLUMNS = [
  { key: "name", title: "Name" },
  { key: "path", title: "Path" },
  { key: "branch", title: "Branch" },
  { key: "last_commit_message", title: "Last commit" },
  { key: "last_commit_at", title: "Age" },
  { key: "unpushed", title: "Unpushed", num: true },
  { key: "dirty", title: "Uncommitted", num: true },
  { key: "github", title: "GitHub" },
  { key: "claude_made", title: "Claude" },
];

function compare(a, b, key) {
  const x = a[key], y = b[key];
  if (x === y) return 0;
  if (x === undefined || x === null) return 1;
  if (y === undefined || y === null) return -1;
  if (typeof x === "number" && typeof y === "number") return x - y;
  if (typeof x === "boolean") return (x ? 1 : 0) - (y ? 1 : 0);
  return String(x).localeCompare(String(y));
}

function projectsView(repos) {
  const all = list(repos).map(obj);
  if (all.length === 0) return el("p", { class: "muted" }, "No projects reported yet.");
  const filter = ($("projects-filter")?.value || "").trim().toLowerCase();
  const rs = filter ? all.filter((r) => ["name", "path", "branch", "github"].some((k) => str(r[k]).toLowerCase().includes(filter))) : all;
  replace($("projects-count"), filter ? `${rs.length} of ${all.length}` : `${all.length} project${all.length === 1 ? "" : "s"}`);
  const { key, dir } = projectSort;
  const sorted = rs.slice().sort((a, b) => {
    const c = compare(a, b, key);
    // Missing values stay last whichever way the table is sorted.
    if (a[key] === undefined || a[key] === null || b[key] === undefined || b[key] === null) return c;
    return c * dir;
  });
  const head = COLUMNS.map((c) => el("th", { class: "sortable" + (c.key === key ? " sorted" : ""), "aria-sort": c.key === key ? (dir > 0 ? "ascending" : "descending") : "none",
    dataset: { key: c.key },
    onclick: () => {
      projectSort = { key: c.key, dir: c.key === key ? -dir : (c.key === "last_commit_at" ? -1 : 1) };
      replace($("projects"), projectsView(repos));
    } }, c.title, c.key === key ? (dir > 0 ? " ▲" : " ▼") : ""));
  const rows = sorted.map((r) => {
    const gh = str(r.github);
    const ghCell = /^[A-Za-z0-9_.-]+\/[A-Za-z0-9_.-]+$/.test(gh)
      ? el("a", { href: "https://github.com/" + gh, rel: "noopener noreferrer", target: "_blank" }, gh)
      : gh;
    const claude = [r.claude_made ? "worked here" : "", num(r.claude_branches) ? r.claude_branches + " branch" + (r.claude_branches === 1 ? "" : "es") : ""]
      .filter(Boolean).join(", ");
    return el("tr", {},
      el("td", {}, str(r.name)),
      el("td", { class: "path" }, str(r.path)),
      el("td", {}, str(r.branch) || (str(r.head_sha) ? str(r.head_sha).slice(0, 8) : "")),
      el("td", {}, str(r.last_commit_message)),
      el("td", {}, str(r.last_commit_at) ? relativeTime(str(r.last_commit_at)) : ""),
      el("td", { class: "num" }, num(r.unpushed) ?? "?"),
      el("td", { class: "num" }, num(r.dirty) ?? "?"),
      el("td", {}, ghCell),
      el("td", {}, claude));
  });
  return el("table", { class: "list projects", id: "projects-table" }, el("thead", {}, el("tr", {}, head)), el("tbody", {}, rows));
}

function sessionsView(sessions) {
  const ss = list(sessions).map(obj).sort((a, b) => String(b.started_at).localeCompare(String(a.started_at)));
  if (ss.length === 0) return el("p", { class: "muted" }, "No play sessions yet.");
  return el("ul", { class: "sessions" }, ss.map((s) => el("li", {},
    el("strong", {}, str(s.name)), " ", el("span", { class: "muted" }, "(" + str(s.source) + ")"), " — ",
    duration(num(s.seconds)), s.open ? " so far, playing now" : "", ", started ", relativeTime(str(s.started_at)))));
}

// ---- remote control -----------------------------------------------------------------------

// A line in the command log that follows one command to its answer.
function logCommand(kind, args, describe = (r) => "") {
  const state = el("span", { class: "state" }, "sending");
  const line = el("li", { class: "command", dataset: { kind } }, el("code", {}, kind), " ", state);
  const log = $("command-log");
  if (log) log.prepend(line);
  return runCommand(selected, kind, args, (c) => {
    line.dataset.state = c.state;
    if (c.state !== "finished") { state.textContent = c.state; return; }
    if (c.ok) {
      state.textContent = "done" + (describe(obj(c.result)) ? ": " + describe(obj(c.result)) : "");
      line.classList.add("ok");
    } else {
      state.textContent = "failed: " + failureText(c);
      line.classList.add("failed");
    }
  }).catch((e) => {
    state.textContent = "failed: " + e.message;
    line.classList.add("failed");
    return { state: "failed", ok: false, result: { message: e.message } };
  });
}

function remoteView(m) {
  const sp = obj(m.specs);
  if (!sp.remote) return el("p", { class: "muted" }, "This PC has not said whether it may be controlled.");
  const r = obj(sp.remote);
  if (!r.enabled) {
    return el("p", { class: "muted", id: "remote-off" }, "Remote control is off on this PC. Its user can allow it from the tray menu (remote.json).");
  }
  const parts = [];
  if (r.power) {
    parts.push(el("div", { class: "row" }, el("span", { class: "label" }, "Power"),
      [["lock", "Lock"], ["sleep", "Sleep"], ["restart", "Restart"], ["shutdown", "Shut down"]].map(([a, t]) =>
        el("button", { type: "button", class: a === "lock" ? "" : "danger", dataset: { power: a }, onclick: () => {
          if (confirm(`${t} "${str(m.name)}" now?`)) logCommand("power", { action: a }, (x) => str(x.action));
        } }, t))));
  }
  if (r.media) {
    const level = el("input", { type: "range", min: "0", max: "100", value: "50", id: "volume" });
    const shown = el("output", {}, "50");
    level.addEventListener("input", () => { shown.textContent = level.value; });
    level.addEventListener("change", () => logCommand("media", { action: "set_volume", level: Number(level.value) }, (x) => "volume " + num(x.level)));
    parts.push(el("div", { class: "row" }, el("span", { class: "label" }, "Media"),
      [["previous", "Previous"], ["play_pause", "Play/pause"], ["next", "Next"], ["mute", "Mute"], ["volume_down", "Volume −"], ["volume_up", "Volume +"]].map(([a, t]) =>
        el("button", { type: "button", title: a, dataset: { media: a }, onclick: () => logCommand("media", { action: a }, (x) => str(x.action)) }, t)),
      el("label", {}, "Volume ", level, " ", shown)));
  }
  if (r.launch) {
    const apps = el("ul", { class: "apps", id: "apps" });
    const load = el("button", { type: "button", id: "apps-load", onclick: async () => {
      const c = await logCommand("apps_list", {}, (x) => list(x.apps).length + " apps");
      if (!c.ok) return;
      const items = list(obj(c.result).apps).map(obj);
      replace(apps, items.length === 0 ? el("li", { class: "muted" }, "The PC's list is empty.") : items.map((a) =>
        el("li", {}, el("span", { class: "app-name" }, str(a.name)), " ", el("span", { class: "muted" }, str(a.kind)), " ",
          el("button", { type: "button", dataset: { app: str(a.id) }, onclick: () => logCommand("launch", { id: str(a.id) }, (x) => "started " + str(x.name)) }, "Start"))));
    } }, "Show the PC's apps");
    parts.push(el("div", {}, el("div", { class: "row" }, el("span", { class: "label" }, "Apps"), load), apps));
  }
  const mac = el("input", { placeholder: "aa:bb:cc:dd:ee:ff", id: "wake-mac", autocomplete: "off" });
  const bcast = el("input", { placeholder: "broadcast (optional)", id: "wake-broadcast", autocomplete: "off" });
  parts.push(el("form", { class: "row", onsubmit: (e) => {
    e.preventDefault();
    const args = { mac: mac.value.trim() };
    if (bcast.value.trim()) args.broadcast = bcast.value.trim();
    logCommand("wake", args, (x) => num(x.packets) + " packets sent");
  } }, el("span", { class: "label" }, "Wake another PC"), mac, bcast, el("button", { type: "submit" }, "Wake")));

  if (r.input) {
    const box = el("div", { id: "live-box" });
    const startBtn = el("button", { type: "button", id: "live-start", onclick: async () => {
      startBtn.disabled = true;
      if (live) live.end("Replaced by a new session.");
      const s = new LiveSession(selected, () => { startBtn.disabled = false; });
      live = s;
      replace(box, s.root);
      try {
        await s.start();
      } catch (e) {
        s.end("The session could not start: " + e.message);
      }
    } }, "Start a live session");
    parts.push(el("div", {}, el("div", { class: "row" }, el("span", { class: "label" }, "Mouse and keyboard"), startBtn), box));
  }
  parts.push(el("h3", {}, "Commands"), el("ul", { class: "command-log", id: "command-log" }));
  return el("div", { class: "remote" }, parts);
}

// ---- the page -----------------------------------------------------------------------------

function render() {
  renderList();
  const detail = $("machine");
  const m = machines.find((x) => x.machine_id === selected);
  if (!m) {
    detail.hidden = true;
    return;
  }
  detail.hidden = false;
  replace($("machine-title"), str(m.name) || "(no name)");
  replace($("machine-meta"), m.linked ? "Linked" : "Not linked", " · agent ", str(m.agent_version) || "?", " · last report ",
    relativeTime(str(m.last_report_at)));
  replace($("specs"), specsView(m.specs));
  replace($("projects"), projectsView(m.repos));
  replace($("sessions"), sessionsView(m.sessions));
  // The control panel holds the command log and any live session: rebuilt only when what the
  // PC allows changes.
  const remote = JSON.stringify([obj(m.specs).remote ?? null]);
  if (remote !== shownRemote) {
    if (live && !(obj(obj(m.specs).remote).enabled)) { live.end("Remote control was turned off on the PC."); live = null; }
    shownRemote = remote;
    replace($("remote"), remoteView(m));
  }
}

// The machine named by the address's fragment; a malformed one (a stray "%") names none
// instead of throwing on every poll.
function hashMachine() {
  try {
    return decodeURIComponent(location.hash.slice(1));
  } catch {
    return "";
  }
}

async function refresh() {
  try {
    machines = list(await api("GET", "/admin/machines")).map(obj);
    $("offline").hidden = true;
  } catch {
    $("offline").hidden = false;
    return;
  }
  if (!selected || !machines.some((m) => m.machine_id === selected)) {
    const fromHash = hashMachine();
    const pick = machines.find((m) => m.machine_id === fromHash) || machines.find((m) => m.linked) || null;
    select(pick ? pick.machine_id : null);
  }
  render();
  await refreshSamples();
}

setupLink();
$("projects-filter").addEventListener("input", () => {
  const m = machines.find((x) => x.machine_id === selected);
  if (m) replace($("projects"), projectsView(m.repos));
});
window.addEventListener("hashchange", () => {
  const id = hashMachine();
  if (machines.some((m) => m.machine_id === id)) { select(id); render(); refreshSamples(); }
});
refresh();
setInterval(refresh, POLL_MS);
setInterval(() => refreshRelativeTimes(), 1000);
