// The stand-in as the official client library sees it: @supabase/supabase-js (from npm, in its
// default settings, so Realtime speaks serializer 2.0.0) calls the seven procedures with rpc,
// then drives a live session of the real Linux agent on the X display this runs on, checking
// that each accepted message moved the pointer exactly once and that a replayed counter or a
// wrong signature moved nothing.
//   ORVANE_BIN=<folder with orvane-devserver and orvane-agent> node --experimental-websocket supabase.mjs
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { randomBytes } from "node:crypto";

let createClient;
try {
  ({ createClient } = await import("@supabase/supabase-js"));
} catch {
  console.error("supabase-js: @supabase/supabase-js is missing; run npm ci in tools/devserver/web/test (scripts/test does)");
  process.exit(1);
}
const here = dirname(fileURLToPath(import.meta.url));
const { importKey, sign } = await import(join(here, "..", "sign.js"));

const bin = process.env.ORVANE_BIN;
const port = Number(process.env.ORVANE_PORT || 54321);  // compiled into the agent
if (!bin) throw new Error("ORVANE_BIN names the folder of orvane-devserver and orvane-agent");
if (!process.env.DISPLAY) throw new Error("run inside an X server (cmake/xvfb-run.sh)");
if (typeof WebSocket === "undefined") throw new Error("run node with --experimental-websocket (Node 20) or Node 22");
const base = `http://127.0.0.1:${port}`;
const work = mkdtempSync(join(tmpdir(), "orvane-supabase-js-"));
const children = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function fail(msg) { throw new Error(msg); }
function same(what, got, want) {
  const g = JSON.stringify(got), w = JSON.stringify(want);
  if (g !== w) fail(`${what}: got ${g}, want ${w}`);
}

// Polls until fn gives a true value; a guard against hanging, not a measurement.
async function until(what, fn, limitMs = 60000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) fail("gave up waiting for " + what);
    await sleep(100);
  }
}

function start(prog, args, env, name) {
  const out = { text: "" };
  const child = spawn(prog, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.on("data", (d) => { out.text += d; });
  child.stderr.on("data", (d) => { out.text += d; });
  child.exited = new Promise((r) => child.on("exit", (code) => r(code ?? 128)));
  child.out = out;
  child.label = name;
  children.push(child);
  return child;
}

async function admin(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) { init.headers["Content-Type"] = "application/json"; init.body = JSON.stringify(body); }
  const r = await fetch(base + path, init);
  const text = await r.text();
  if (!r.ok) fail(`${method} ${path}: ${r.status} ${text}`);
  return JSON.parse(text);
}

// The back end, on the agent's port; another test may still hold it. Only the ready line
// counts: the refusal of a taken port also says "listening on".
async function startBackend() {
  const end = Date.now() + 120000;
  for (;;) {
    const s = start(join(bin, "orvane-devserver"), ["--port", String(port), "--data", join(work, "backend")],
      process.env, "devserver");
    const ready = await Promise.race([
      until("the back end", () => /listening on https?:\/\//.test(s.out.text), 30000).then(() => true),
      s.exited.then(() => false),
    ]);
    if (ready) return s;
    if (Date.now() > end) fail("the port stays taken: " + s.out.text);
    await sleep(1000);
  }
}

async function runCommand(machineId, kind, args) {
  const { id } = await admin("POST", "/admin/commands", { machine_id: machineId, kind, args });
  return until(kind + " to finish", async () => {
    const c = await admin("GET", "/admin/commands/" + id);
    return c.state === "finished" ? c : null;
  }, 60000);
}

function pointer() {
  const out = execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" });
  const v = Object.fromEntries(out.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y) };
}

// The seven procedures as a PC would call them, through the client's rpc.
async function procedures(supabase) {
  const device = "node-" + randomBytes(16).toString("hex");
  const call = async (name, params) => {
    const { data, error, status } = await supabase.rpc(name, params);
    if (error) fail(`${name}: ${status} ${JSON.stringify(error)}`);
    return data;
  };
  const specs = { hostname: "node-pc", cores: 4 };
  const started = await call("machine_pair_start", { p_device_code: device, p_name: "Node PC", p_specs: specs, p_agent_version: "0.1.0-node" });
  same("machine_pair_start", [started.status, started.expires_in, /^[A-HJ-NP-Z2-9]{8}$/.test(started.user_code)], ["pending", 600, true]);
  same("machine_pair_poll before the code is typed", (await call("machine_pair_poll", { p_device_code: device })).status, "pending");
  const { machine_id: machineId } = await admin("POST", "/admin/confirm", { user_code: started.user_code, name: "Node PC" });
  same("machine_pair_poll", await call("machine_pair_poll", { p_device_code: device }), { status: "paired", machine_id: machineId, name: "Node PC" });

  same("machine_report", (await call("machine_report", { p_token: device, p_sample: { cpu: 12.5 }, p_specs: specs, p_agent_version: "0.1.0-node" })).status, "ok");
  same("machine_repos_report", (await call("machine_repos_report", { p_token: device, p_repos: [{ path: "/home/a/p", name: "p" }] })).status, "ok");
  same("machine_game_sessions_report", await call("machine_game_sessions_report", { p_token: device, p_sessions: [{ id: "s1", game: "g" }] }), { status: "ok" });
  const m = (await admin("GET", "/admin/machines")).find((x) => x.machine_id === machineId);
  same("what the reports stored", [m.sample, m.repos.length, m.sessions.length], [{ cpu: 12.5 }, 1, 1]);

  const { id } = await admin("POST", "/admin/commands", { machine_id: machineId, kind: "apps_list", args: {} });
  const taken = await call("machine_commands_take", { p_token: device });
  same("machine_commands_take", taken.commands, [{ id, kind: "apps_list", args: {} }]);
  same("machine_commands_take, again", (await call("machine_commands_take", { p_token: device })).commands, []);
  same("machine_commands_finish", await call("machine_commands_finish", { p_token: device, p_id: id, p_ok: true, p_result: { apps: [] } }), { status: "ok" });
  same("machine_commands_finish, again", await call("machine_commands_finish", { p_token: device, p_id: id, p_ok: true, p_result: {} }), { status: "already_finished" });
  same("the finished command", await admin("GET", "/admin/commands/" + id), { id, kind: "apps_list", state: "finished", ok: true, result: { apps: [] } });

  // A refusal reaches the client as PostgREST's error, not as data.
  const bad = await supabase.rpc("machine_report", { p_token: device });
  same("machine_report without a sample", [bad.status, bad.error?.code], [400, "PGRST102"]);
  const unknown = await supabase.rpc("machine_nothing", {});
  same("an unknown procedure", [unknown.status, unknown.error?.code], [404, "PGRST202"]);
  await admin("POST", "/admin/remove", { machine_id: machineId });
}

let supabase;
async function main() {
  const home = join(work, "home");
  const fakeBin = join(work, "bin");
  const state = join(work, "state");
  mkdirSync(home, { recursive: true });
  mkdirSync(fakeBin, { recursive: true });
  mkdirSync(state, { recursive: true });
  // Nothing here may open a browser or touch the power of this machine.
  for (const p of ["xdg-open", "systemctl", "loginctl"]) {
    writeFileSync(join(fakeBin, p), `#!/bin/sh\necho "$0 $*" >> "${join(work, "called")}"\n`);
    chmodSync(join(fakeBin, p), 0o755);
  }

  await startBackend();
  await admin("POST", "/admin/settings", { report_interval: 1, commands_interval: 1 });
  const { apikey } = await admin("GET", "/admin/realtime");
  supabase = createClient(base, apikey, { auth: { persistSession: false, autoRefreshToken: false } });
  await procedures(supabase);

  // The real agent, linked and allowed to be driven.
  const agent = start(join(bin, "orvane-agent"), [], {
    PATH: `${fakeBin}:/usr/bin:/bin`, HOME: home, ORVANE_AGENT_HOME: state, DISPLAY: process.env.DISPLAY,
    ASAN_OPTIONS: process.env.ASAN_OPTIONS || "", UBSAN_OPTIONS: process.env.UBSAN_OPTIONS || "",
  }, "agent");
  const code = (await until("the agent's code", () => /type the code ([A-Z0-9]{4}-[A-Z0-9]{4})/.exec(agent.out.text)))[1];
  const { machine_id: machineId } = await admin("POST", "/admin/confirm", { user_code: code, name: "Driven" });
  writeFileSync(join(state, "remote.json"), JSON.stringify({ enabled: true, apps: [] }, null, 2));
  await until("the agent to allow remote control", async () => {
    const m = (await admin("GET", "/admin/machines")).find((x) => x.machine_id === machineId);
    return m?.specs?.remote?.enabled === true;
  });

  const session = await runCommand(machineId, "remote_session_start", {});
  if (!session.ok) fail("remote_session_start: " + JSON.stringify(session.result));
  const { channel: name, key: keyText } = session.result;
  const key = await importKey(keyText);
  const wrongKey = await importKey(randomBytes(32).toString("base64"));

  const channel = supabase.channel(name);
  const status = await new Promise((resolve) => channel.subscribe((s) => { if (s !== "CLOSED") resolve(s); }));
  same("joining the live channel", status, "SUBSCRIBED");
  if (supabase.realtime.vsn !== "2.0.0") fail("the client joined with serializer " + supabase.realtime.vsn);

  execFileSync("xdotool", ["mousemove", "400", "400"]);
  const before = pointer();
  const message = async (c, batch, signingKey = key) => {
    const m = JSON.stringify(batch);
    return { c, m, h: await sign(signingKey, name, c, m) };
  };
  // Each accepted move is distinct, so the total says which ones moved the pointer.
  const sent = [
    [await message(1, [["m", 7, 3]]), true],
    [await message(1, [["m", 50, 0]]), false],            // the counter again
    [await message(2, [["m", 0, 50]], wrongKey), false],  // signed with another key
    [await message(5, [["m", 11, -2]]), true],
    [await message(5, [["m", 50, 50]]), false],
    [{ ...(await message(6, [["m", 50, 50]])), m: JSON.stringify([["m", 51, 50]]) }, false],  // altered
    [await message(9, [["m", 100, 100]]), true],          // the last: once it moved, all were handled
  ];
  for (const [payload] of sent) {
    same("channel.send", await channel.send({ type: "broadcast", event: "i", payload }), "ok");
  }
  const want = { x: before.x + 118, y: before.y + 101 };
  await until("the pointer to move", () => {
    const p = pointer();
    return p.x === want.x && p.y === want.y;
  }, 15000).catch((e) => fail(`${e.message}: from ${JSON.stringify(before)} to ${JSON.stringify(pointer())}, want ${JSON.stringify(want)}`));

  // Without a joined channel the client sends through the REST endpoint, which reaches the
  // agent's 1.0.0 connection too.
  await supabase.removeChannel(channel);
  const rest = supabase.channel(name);
  same("channel.send through REST", await rest.send({ type: "broadcast", event: "i", payload: await message(12, [["m", -30, -40]]) }), "ok");
  same("a replay through REST", await rest.send({ type: "broadcast", event: "i", payload: await message(12, [["m", -30, -40]]) }), "ok");
  same("the last one through REST", await rest.send({ type: "broadcast", event: "i", payload: await message(13, [["m", 1, 1]]) }), "ok");
  const wantRest = { x: want.x - 29, y: want.y - 39 };
  await until("the pointer to move back", () => {
    const p = pointer();
    return p.x === wantRest.x && p.y === wantRest.y;
  }, 15000).catch((e) => fail(`${e.message}: at ${JSON.stringify(pointer())}, want ${JSON.stringify(wantRest)}`));
  await supabase.removeChannel(rest);

  const log = readFileSync(join(state, "agent.log"), "utf8");
  if (!/remote: refused 1 message\(s\) on the live channel \(last: the message's counter is not above the last one\)/.test(log)) {
    fail("the agent did not log the first refusal:\n" + log);
  }
  await runCommand(machineId, "remote_session_stop", {});
  if (existsSync(join(work, "called"))) {
    const called = readFileSync(join(work, "called"), "utf8");
    if (/systemctl|loginctl/.test(called)) fail("a power program ran: " + called);
  }
  console.log("supabase-js: seven procedures by rpc; live session in serializer 2.0.0 and through REST: 5 accepted messages moved the pointer once each, 5 refused moved nothing");
}

let status = 0;
try {
  await main();
} catch (e) {
  status = 1;
  console.error("supabase-js: " + (e && e.stack || e));
  for (const c of children) console.error(`--- ${c.label} output ---\n${c.out.text.slice(-4000)}`);
  const log = join(work, "state", "agent.log");
  if (existsSync(log)) console.error("--- agent.log ---\n" + readFileSync(log, "utf8").slice(-4000));
} finally {
  if (supabase) await supabase.removeAllChannels().catch(() => {});
  for (const c of children.slice().reverse()) { c.kill("SIGTERM"); await c.exited; }
  rmSync(work, { recursive: true, force: true });
}
process.exit(status);
