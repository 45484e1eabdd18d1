// A Phoenix v1 (JSON frames) channel client for the back end's realtime service: joins one
// channel, keeps the connection alive with heartbeats and joins again after a loss.

export class Channel {
  // `url`: the realtime WebSocket address with its apikey and vsn; `onState(text)` hears
  // "joining", "joined", "lost" and "closed".
  constructor(url, apikey, channel, onState = () => {}) {
    this.url = url;
    this.apikey = apikey;
    this.topic = "realtime:" + channel;
    this.onState = onState;
    this.ref = 0;
    this.ws = null;
    this.joined = false;
    this.closed = false;
    this.heartbeat = null;
    this.wait = 1000;
  }

  // Resolves once the channel is joined the first time; rejects when that join fails.
  open() {
    return new Promise((resolve, reject) => this.connect(resolve, reject));
  }

  connect(resolve, reject) {
    if (this.closed) return;
    this.onState("joining");
    const ws = new WebSocket(this.url);
    this.ws = ws;
    this.ref = 0;
    const joinRef = this.nextRef();
    ws.onopen = () => {
      this.frame("phx_join", {
        access_token: this.apikey,
        config: { broadcast: { ack: false, self: false }, postgres_changes: [], presence: { key: "" },
          private: false },
      }, joinRef, joinRef);
    };
    ws.onmessage = (ev) => {
      let f;
      try { f = JSON.parse(ev.data); } catch { return; }
      if (f.topic !== this.topic) return;
      if (f.event === "phx_reply" && f.ref === joinRef) {
        if (f.payload && f.payload.status === "ok") {
          this.joined = true;
          this.joinRef = joinRef;
          this.wait = 1000;
          this.onState("joined");
          this.heartbeat = setInterval(() => this.frame("heartbeat", {}, this.nextRef(), null, "phoenix"), 25000);
          if (resolve) { resolve(); resolve = reject = null; }
        } else {
          const why = (f.payload && f.payload.status) || "no status";
          if (reject) { reject(new Error("the server refused the channel (" + why + ")")); resolve = reject = null; }
          ws.close();
        }
      } else if (f.event === "phx_close" || f.event === "phx_error") {
        ws.close();
      }
    };
    ws.onclose = () => {
      clearInterval(this.heartbeat);
      this.heartbeat = null;
      this.joined = false;
      if (reject) { reject(new Error("could not reach the realtime service")); resolve = reject = null; return; }
      if (this.closed) { this.onState("closed"); return; }
      this.onState("lost");
      setTimeout(() => this.connect(null, null), this.wait);
      this.wait = Math.min(this.wait * 2, 15000);
    };
  }

  nextRef() { return String(++this.ref); }

  frame(event, payload, ref, joinRef, topic = this.topic) {
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN) return false;
    const f = { topic, event, payload, ref };
    if (joinRef) f.join_ref = joinRef;
    this.ws.send(JSON.stringify(f));
    return true;
  }

  // A broadcast to the channel's other members; false when not joined right now.
  broadcast(event, payload) {
    if (!this.joined) return false;
    return this.frame("broadcast", { type: "broadcast", event, payload }, this.nextRef(), this.joinRef);
  }

  close() {
    this.closed = true;
    clearInterval(this.heartbeat);
    if (this.ws) this.ws.close();
  }
}
