// A live mouse and keyboard session: started with a command, then signed batches of input on
// the session's channel, sent at a steady rate.
import { api, runCommand, failureText } from "./api.js";
import { el, replace } from "./dom.js";
import { Channel } from "./phoenix.js";
import { importKey, sign } from "./sign.js";

const TICK_MS = 50;          // how often pending input goes out
const MAX_COMMANDS = 64;     // the agent carries out no more per batch
const MAX_BATCH_BYTES = 8000;  // the agent refuses batches over 8192 bytes
const MAX_TEXT = 400;        // code points typed at once
const MAX_MOVE = 4000;       // per move command, each way

export const NAMED_KEYS = ["enter", "backspace", "tab", "escape", "space", "pageup", "pagedown",
  "end", "home", "left", "up", "right", "down", "delete"];

export class LiveSession {
  constructor(machineId, onEnd) {
    this.machineId = machineId;
    this.onEnd = onEnd;
    this.queue = [];      // commands in the order they happened
    this.rest = [0, 0];   // moves below one pixel, kept for the next batch
    this.counter = 0;
    this.sent = 0;        // batches sent
    this.busy = false;
    this.ended = false;
    this.root = el("div", { class: "live" });
    this.status = el("p", { class: "live-status", role: "status" }, "Starting a session…");
    this.root.append(this.status);
  }

  async start() {
    const c = await runCommand(this.machineId, "remote_session_start", {}, (s) => {
      if (s.state !== "finished") this.setStatus("Starting a session: " + s.state + "…");
    });
    if (!c.ok) throw new Error(failureText(c));
    const r = c.result || {};
    if (typeof r.channel !== "string" || typeof r.key !== "string") throw new Error("the PC sent no channel");
    this.channelName = r.channel;
    this.maxMs = (Number(r.max_seconds) || 1800) * 1000;
    this.idleMs = (Number(r.idle_seconds) || 300) * 1000;
    this.key = await importKey(r.key);
    const rt = await api("GET", "/admin/realtime");
    const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + rt.path +
      "?apikey=" + encodeURIComponent(rt.apikey) + "&vsn=" + encodeURIComponent(rt.vsn);
    this.channel = new Channel(url, rt.apikey, this.channelName, (s) => { this.link = s; this.show(); });
    await this.channel.open();
    this.started = this.used = Date.now();
    this.timer = setInterval(() => this.tick(), TICK_MS);
    this.clock = setInterval(() => this.show(), 1000);
    this.build();
    this.show();
  }

  setStatus(text) { this.status.textContent = text; }

  show() {
    if (this.ended || !this.started) return;
    const now = Date.now();
    const left = Math.min(this.started + this.maxMs - now, this.used + this.idleMs - now);
    if (left <= 0) {
      const why = now - this.started >= this.maxMs ? "its 30 minutes are over" : "nothing was sent for 5 minutes";
      return this.end("The session ran out (" + why + ").");
    }
    const m = Math.floor(left / 60000), s = Math.floor(left / 1000) % 60;
    const link = this.link === "joined" ? "connected" : this.link === "lost" ? "connection lost, joining again…" : this.link;
    this.setStatus(`Live session open (${link}); ends in ${m}:${String(s).padStart(2, "0")} unless used. ` +
      `${this.sent} batch${this.sent === 1 ? "" : "es"} sent.`);
  }

  build() {
    const pad = el("div", { class: "pad", id: "live-pad", tabindex: "0",
      title: "Drag to move the pointer, tap to click, use the wheel to scroll" }, "touch pad");
    let down = null;
    pad.addEventListener("pointerdown", (e) => {
      pad.setPointerCapture(e.pointerId);
      down = { x: e.clientX, y: e.clientY, moved: 0 };
      e.preventDefault();
    });
    pad.addEventListener("pointermove", (e) => {
      if (!down) return;
      const dx = e.clientX - down.x, dy = e.clientY - down.y;
      down.x = e.clientX; down.y = e.clientY;
      down.moved += Math.abs(dx) + Math.abs(dy);
      this.move(dx, dy);
    });
    const up = () => {
      if (down && down.moved < 3) this.push(["c", "l"]);
      down = null;
    };
    pad.addEventListener("pointerup", up);
    pad.addEventListener("pointercancel", () => { down = null; });
    pad.addEventListener("wheel", (e) => {
      e.preventDefault();
      // The PC counts 120 per notch, positive away from the user; the browser counts down.
      const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? 800 : 1.2;
      this.push(["s", Math.round(e.deltaX * unit), Math.round(-e.deltaY * unit)]);
    }, { passive: false });

    const buttons = el("div", { class: "row" },
      el("button", { type: "button", onclick: () => this.push(["c", "l"]) }, "Left click"),
      el("button", { type: "button", onclick: () => this.push(["c", "m"]) }, "Middle click"),
      el("button", { type: "button", onclick: () => this.push(["c", "r"]) }, "Right click"));
    const text = el("input", { id: "live-text", placeholder: "text to type", autocomplete: "off" });
    const typeForm = el("form", { class: "row", onsubmit: (e) => {
      e.preventDefault();
      this.type(text.value);
      text.value = "";
    } }, text, el("button", { type: "submit" }, "Type"));
    const keys = el("div", { class: "row keys" },
      NAMED_KEYS.map((k) => el("button", { type: "button", dataset: { key: k }, onclick: () => this.push(["k", k]) }, k)));
    const stop = el("button", { type: "button", class: "danger", id: "live-stop", onclick: () => this.stop() }, "Stop session");
    this.root.append(pad, buttons, typeForm, keys, el("div", { class: "row" }, stop));
  }

  move(dx, dy) {
    this.rest[0] += dx; this.rest[1] += dy;
  }

  push(cmd) {
    if (this.ended) return;
    this.takeMove();
    this.queue.push(cmd);
  }

  type(text) {
    const chars = Array.from(text);
    for (let i = 0; i < chars.length; i += MAX_TEXT) this.push(["t", chars.slice(i, i + MAX_TEXT).join("")]);
  }

  // Whole pixels moved so far become a move command, in their place among the others.
  takeMove() {
    let x = Math.trunc(this.rest[0]), y = Math.trunc(this.rest[1]);
    if (x === 0 && y === 0) return;
    this.rest[0] -= x; this.rest[1] -= y;
    while (x !== 0 || y !== 0) {
      const sx = Math.max(-MAX_MOVE, Math.min(MAX_MOVE, x)), sy = Math.max(-MAX_MOVE, Math.min(MAX_MOVE, y));
      const last = this.queue[this.queue.length - 1];
      if (last && last[0] === "m" && Math.abs(last[1] + sx) <= MAX_MOVE && Math.abs(last[2] + sy) <= MAX_MOVE) {
        last[1] += sx; last[2] += sy;
      } else {
        this.queue.push(["m", sx, sy]);
      }
      x -= sx; y -= sy;
    }
  }

  // One batch per tick at most, signed with the next counter, in order.
  async tick() {
    if (this.busy || this.ended || !this.channel.joined) return;
    this.takeMove();
    if (this.queue.length === 0) return;
    const batch = [];
    while (this.queue.length && batch.length < MAX_COMMANDS) {
      const next = JSON.stringify([...batch, this.queue[0]]);
      if (batch.length && new TextEncoder().encode(next).length > MAX_BATCH_BYTES) break;
      batch.push(this.queue.shift());
    }
    this.busy = true;
    try {
      const m = JSON.stringify(batch);
      const c = ++this.counter;
      const h = await sign(this.key, this.channelName, c, m);
      if (this.channel.broadcast("i", { c, m, h })) {
        this.sent++;
        this.used = Date.now();
      } else {
        this.queue.unshift(...batch);  // not joined right now: sent with the next counter
      }
    } finally {
      this.busy = false;
    }
  }

  async stop() {
    if (this.ended) return;
    // What is still pending goes out first.
    await this.tick();
    this.end("Stopping the session…");
    try {
      const c = await runCommand(this.machineId, "remote_session_stop", {});
      this.setStatus(c.ok ? "The session is closed." : "Stopping failed: " + failureText(c));
    } catch (e) {
      this.setStatus("Stopping failed: " + e.message);
    }
  }

  end(text) {
    if (this.ended) return;
    this.ended = true;
    clearInterval(this.timer);
    clearInterval(this.clock);
    if (this.channel) this.channel.close();
    for (const e of this.root.querySelectorAll("button, input, .pad")) {
      e.disabled = true;
      e.classList.add("off");
    }
    this.setStatus(text);
    if (this.onEnd) this.onEnd();
  }
}
