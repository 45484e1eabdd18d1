// One run of the dashboard page in Debian's chromium against the real programs: the stand-in
// back end and the Linux agent (on the X display this runs on, so input can be checked). It
// links the PC by typing the code the agent printed, waits for figures, charts and the
// projects table, starts an app and drives a live session, and takes the README's
// screenshots.
//   ORVANE_BIN=<folder with orvane-devserver and orvane-agent> [ORVANE_SHOTS=<folder>] node e2e.mjs
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, chmodSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  console.error("dashboard: playwright-core is missing; run npm ci in tools/devserver/web/test (scripts/test does)");
  process.exit(1);
}

const here = dirname(fileURLToPath(import.meta.url));
const bin = process.env.ORVANE_BIN;
const port = Number(process.env.ORVANE_PORT || 54321);  // compiled into the agent
const shots = process.env.ORVANE_SHOTS || "";
if (!bin) throw new Error("ORVANE_BIN names the folder of orvane-devserver and orvane-agent");
if (!process.env.DISPLAY) throw new Error("run inside an X server (cmake/xvfb-run.sh)");
const base = `http://127.0.0.1:${port}`;
const work = mkdtempSync(join(tmpdir(), "orvane-dashboard-"));
const children = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function fail(msg) { throw new Error(msg); }

// Polls until fn gives a true value; a guard against hanging, not a measurement.
async function until(what, fn, limitMs = 60000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) fail("gave up waiting for " + what);
    await sleep(200);
  }
}

function start(prog, args, env, name) {
  const out = { text: "" };
  const child = spawn(prog, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.on("data", (d) => { out.text += d; });
  child.stderr.on("data", (d) => { out.text += d; });
  child.exited = new Promise((r) => child.on("exit", (code, sig) => r(code ?? 128)));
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

function git(cwd, ...args) {
  execFileSync("git", args, { cwd, stdio: "pipe", env: { ...process.env, GIT_AUTHOR_NAME: "Ada", GIT_AUTHOR_EMAIL: "ada@example.com",
    GIT_COMMITTER_NAME: "Ada", GIT_COMMITTER_EMAIL: "ada@example.com", GIT_CONFIG_NOSYSTEM: "1", HOME: join(work, "home") } });
}

// A small project: two commits, a GitHub remote, a branch Claude made and one file not committed.
function fixture(home) {
  const repo = join(home, "projects", "orvane-demo");
  mkdirSync(repo, { recursive: true });
  git(repo, "init", "-q", "-b", "main");
  writeFileSync(join(repo, "README.md"), "# demo\n");
  git(repo, "add", "README.md");
  git(repo, "commit", "-q", "-m", "First commit");
  writeFileSync(join(repo, "main.c"), "int main(void) { return 0; }\n");
  git(repo, "add", "main.c");
  git(repo, "commit", "-q", "-m", "Add the <b>main</b> program");
  git(repo, "remote", "add", "origin", "https://github.com/orvane-demo/demo-project.git");
  git(repo, "branch", "claude/tidy-up");
  writeFileSync(join(repo, "notes.txt"), "not committed\n");
  const second = join(home, "code", "alpha-tool");
  mkdirSync(second, { recursive: true });
  git(second, "init", "-q", "-b", "work");
  writeFileSync(join(second, "a.txt"), "a\n");
  git(second, "add", "a.txt");
  git(second, "commit", "-q", "-m", "Alpha");
}

// Polls a condition inside the page (evaluated over the debugging protocol, which the page's
// Content-Security-Policy does not govern).
function pageUntil(page, fn, limitMs = 60000) {
  return until("the page: " + fn.toString().slice(0, 120), () => page.evaluate(fn), limitMs);
}

function pointer() {
  const out = execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" });
  const v = Object.fromEntries(out.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y) };
}

let browser;
async function main() {
  const home = join(work, "home");
  const fakeBin = join(work, "bin");
  const state = join(work, "state");
  mkdirSync(fakeBin, { recursive: true });
  mkdirSync(state, { recursive: true });
  fixture(home);
  // Nothing here may open a browser or touch the power of this machine.
  for (const p of ["xdg-open", "systemctl", "loginctl"]) {
    writeFileSync(join(fakeBin, p), `#!/bin/sh\necho "$0 $*" >> "${join(work, "called")}"\n`);
    chmodSync(join(fakeBin, p), 0o755);
  }
  const marker = join(work, "launched");
  writeFileSync(join(fakeBin, "marker"), `#!/bin/sh\necho "$@" > "${marker}"\n`);
  chmodSync(join(fakeBin, "marker"), 0o755);

  await startBackend();
  await admin("POST", "/admin/settings", { report_interval: 1, commands_interval: 1 });

  const agent = start(join(bin, "orvane-agent"), [], {
    PATH: `${fakeBin}:/usr/bin:/bin`, HOME: home, ORVANE_AGENT_HOME: state, DISPLAY: process.env.DISPLAY,
    ASAN_OPTIONS: process.env.ASAN_OPTIONS || "", UBSAN_OPTIONS: process.env.UBSAN_OPTIONS || "",
  }, "agent");
  const code = (await until("the agent's code", () => /type the code ([A-Z0-9]{4}-[A-Z0-9]{4})/.exec(agent.out.text)))[1];

  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("response", (r) => { if (r.status() >= 400) problems.push(`${r.status()} for ${r.url()}`); });
  // The page's clock flows as usual until the test moves it on, to see a session run out.
  await page.clock.install();
  // The agent's link page address fills in the code; a wrong one is refused with a reason.
  await page.goto(base + "/pc?code=zzzz%20zzzz");
  const prefilled = await page.inputValue("#link-code");
  if (prefilled !== "ZZZZ-ZZZZ") fail("/pc?code= filled in " + JSON.stringify(prefilled));
  await page.click("#link-form button[type=submit]");
  await page.waitForSelector("#link-notice.error");
  if (!/unknown or has expired/.test(await page.textContent("#link-notice"))) fail("a wrong code's notice");
  problems.length = 0;  // the refusal's 404 was the point

  // Linking: typed as a person might, lower case and without the hyphen.
  await page.fill("#link-code", code.replace("-", "").toLowerCase());
  await page.fill("#link-name", "Test <PC>");
  await page.click("#link-form button[type=submit]");
  await page.waitForSelector("#link-notice.notice");
  await pageUntil(page, () => document.querySelector("#machine-title")?.textContent === "Test <PC>");
  await until("the agent to hear it is linked", () => existsSync(join(state, "agent.json")) &&
    readFileSync(join(state, "agent.json"), "utf8").includes('"paired": true'));

  // A malformed fragment (a stray "%") must not stop the page from choosing a PC.
  await page.goto(base + "/#%E0%A4%A");
  await pageUntil(page, () => document.querySelector("#machine-title")?.textContent === "Test <PC>", 15000);

  // Figures with charts, and the specifications.
  await page.waitForSelector("#fig-cpu svg polyline", { timeout: 60000 });
  await page.waitForSelector("#fig-mem svg polyline");
  await page.waitForSelector("#fig-net svg polyline");
  await pageUntil(page, () => document.querySelectorAll("#figures svg polyline").length >= 4, 30000);
  await pageUntil(page, () => /Processor/.test(document.querySelector("#specs")?.textContent || ""));
  await pageUntil(page, () => /\d+ s ago/.test(document.querySelector("#machine-meta")?.textContent || ""));
  // The name came from the page as text, never as markup.
  if ((await page.locator("#machine-title b, #machine-title pc").count()) !== 0) fail("the name became markup");

  // The projects table from the fixture; sorted by name when its header is clicked.
  const rows = "#projects-table tbody tr";
  await pageUntil(page, () => /orvane-demo/.test(document.querySelector("#projects-table")?.textContent || "") &&
    /alpha-tool/.test(document.querySelector("#projects-table")?.textContent || ""), 90000);
  const demo = page.locator(rows, { hasText: "orvane-demo" });
  const cells = await demo.locator("td").allTextContents();
  if (!cells.includes("main") || !cells.includes("Add the <b>main</b> program") || !cells.includes("orvane-demo/demo-project")) {
    fail("the demo project's row: " + JSON.stringify(cells));
  }
  if ((await demo.locator("td b").count()) !== 0) fail("a commit message became markup");
  await page.click('#projects-table th[data-key="name"]');
  const ours = (await page.locator(`${rows} td:first-child`).allTextContents()).filter((n) => n === "alpha-tool" || n === "orvane-demo");
  if (ours.join() !== "alpha-tool,orvane-demo") fail("sorted by name: " + ours);
  await page.click('#projects-table th[data-key="name"]');
  const back = (await page.locator(`${rows} td:first-child`).allTextContents()).filter((n) => n === "alpha-tool" || n === "orvane-demo");
  if (back.join() !== "orvane-demo,alpha-tool") fail("sorted by name, descending: " + back);

  // The filter keeps only this run's projects (the agent also walks this machine's disks).
  await page.fill("#projects-filter", home);
  await pageUntil(page, () => document.querySelectorAll("#projects-table tbody tr").length === 2);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  if (wide > 1280) fail("the page is wider than the window: " + wide);
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await page.locator("#projects-table").screenshot({ path: join(shots, "dashboard-projects.png") });
  }

  // Remote control, allowed in the agent's remote.json, with one app of our own.
  await page.waitForSelector("#remote-off", { timeout: 30000 });
  writeFileSync(join(state, "remote.json"), JSON.stringify({
    enabled: true, apps: [{ name: "Marker", path: join(fakeBin, "marker"), args: ["from the dashboard"] }],
  }, null, 2));
  await page.waitForSelector("#apps-load", { timeout: 60000 });
  await page.click("#apps-load");
  const startApp = page.locator("#apps li", { hasText: "Marker" }).locator("button");
  await startApp.waitFor({ timeout: 30000 });
  await startApp.click();
  await page.waitForSelector('#command-log li[data-kind="launch"].ok', { timeout: 30000 });
  const launched = await page.locator('#command-log li[data-kind="launch"]').textContent();
  if (!/started Marker/.test(launched)) fail("the launch line: " + launched);
  await until("the app to run", () => existsSync(marker) && readFileSync(marker, "utf8") === "from the dashboard\n", 10000);
  // A refusal is shown with its reason.
  await page.fill("#wake-mac", "00:00:00:00:00:00");
  await page.click("#remote form button[type=submit]");
  await page.waitForSelector('#command-log li[data-kind="wake"].failed', { timeout: 30000 });
  const refused = await page.locator('#command-log li[data-kind="wake"]').textContent();
  if (!/bad_args/.test(refused)) fail("the wake line: " + refused);

  if (shots) await page.screenshot({ path: join(shots, "dashboard-machine.png"), fullPage: true });

  // The live session: moves from the pad reach the X pointer, a word is typed, then it stops.
  await page.click("#live-start");
  await page.waitForSelector("#live-pad", { timeout: 30000 });
  await pageUntil(page, () => /connected/.test(document.querySelector(".live-status")?.textContent || ""));
  execFileSync("xdotool", ["mousemove", "100", "100"]);
  const before = pointer();
  await page.locator("#live-pad").scrollIntoViewIfNeeded();
  const pad = await page.locator("#live-pad").boundingBox();
  const x0 = pad.x + 40, y0 = pad.y + 40;
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  for (let i = 1; i <= 20; i++) await page.mouse.move(x0 + i * 6, y0 + i * 3);
  await page.mouse.up();
  await until("the pointer to move", () => {
    const p = pointer();
    return p.x - before.x >= 120 && p.y - before.y >= 60;
  }, 15000).catch((e) => fail(`${e.message}: from ${JSON.stringify(before)} to ${JSON.stringify(pointer())}`));
  await sleep(300);  // nothing more may follow
  const after = pointer();
  if (after.x - before.x !== 120 || after.y - before.y !== 60) fail(`moved by ${after.x - before.x},${after.y - before.y}, not 120,60`);

  await page.fill("#live-text", "hello");
  await page.click(".live form button[type=submit]");
  await page.click('.live button[data-key="enter"]');
  await pageUntil(page, () => /[2-9]\d* batches sent|\d{2,} batches sent/.test(document.querySelector(".live-status")?.textContent || ""));
  await sleep(500);
  await page.click("#live-stop");
  await pageUntil(page, () => /The session is closed/.test(document.querySelector(".live-status")?.textContent || ""), 30000);
  await until("the agent to close the session", () => readFileSync(join(state, "agent.log"), "utf8").includes("session closed (ended from Orvane)"), 15000);
  // A session nothing is sent on runs out after five minutes, and the page says so.
  await page.click("#live-start");
  await pageUntil(page, () => /connected/.test(document.querySelector(".live-status")?.textContent || ""));
  await page.clock.fastForward("05:01");
  await pageUntil(page, () => /The session ran out \(nothing was sent for 5 minutes\)/.test(document.querySelector(".live-status")?.textContent || ""), 15000);
  if (!(await page.isEnabled("#live-start"))) fail("a session cannot be started again after one ran out");

  const log = readFileSync(join(state, "agent.log"), "utf8");
  if (/refused \d+ message|event failed/.test(log)) fail("the agent refused or failed input of the page:\n" + log);
  if (problems.length) fail("the page reported errors: " + problems.join("\n"));
  if (existsSync(join(work, "called"))) {
    const called = readFileSync(join(work, "called"), "utf8");
    if (/systemctl|loginctl/.test(called)) fail("a power program ran: " + called);
  }
  console.log("dashboard: linked, figures and charts, projects table, app started, pointer moved by 120,60, text typed, session stopped, a session ran out");
}

let status = 0;
try {
  await main();
} catch (e) {
  status = 1;
  console.error("dashboard: " + (e && e.stack || e));
  for (const c of children) console.error(`--- ${c.label} output ---\n${c.out.text.slice(-4000)}`);
  const log = join(work, "state", "agent.log");
  if (existsSync(log)) console.error("--- agent.log ---\n" + readFileSync(log, "utf8").slice(-4000));
} finally {
  if (browser) await browser.close();
  for (const c of children.slice().reverse()) { c.kill("SIGTERM"); await c.exited; }
  rmSync(work, { recursive: true, force: true });
}
process.exit(status);
