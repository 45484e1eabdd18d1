// The dashboard routes of this server. Requests that change something go as JSON, the only
// type those routes take.

export async function api(method, path, body) {
  const init = { method, headers: {} };
  if (method !== "GET") {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body === undefined ? {} : body);
  }
  const res = await fetch(path, init);
  let data = null;
  try { data = await res.json(); } catch { /* an empty or broken answer */ }
  if (!res.ok) {
    const msg = data && typeof data.message === "string" ? data.message : "HTTP " + res.status;
    const err = new Error(msg);
    err.status = res.status;
    throw err;
  }
  return data;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Queues a command for the machine and follows it until the agent has answered. `onState`
// hears every state the command passes through: {state, ok, result}. Resolves with the last.
export async function runCommand(machineId, kind, args, onState = () => {}, limitMs = 120000) {
  onState({ state: "sending" });
  const { id } = await api("POST", "/admin/commands", { machine_id: machineId, kind, args: args || {} });
  const end = Date.now() + limitMs;
  let last = "";
  for (;;) {
    const c = await api("GET", "/admin/commands/" + encodeURIComponent(id));
    if (c.state !== last) { last = c.state; onState(c); }
    if (c.state === "finished") return c;
    if (Date.now() > end) {
      const gone = { state: "no answer", ok: false, result: { message: "the PC did not answer in time" } };
      onState(gone);
      return gone;
    }
    await sleep(c.state === "queued" ? 500 : 300);
  }
}

// A finished command's failure as one line: "unknown_app: that entry is not in this machine's list".
export function failureText(c) {
  const r = c && c.result && typeof c.result === "object" ? c.result : {};
  const code = typeof r.error === "string" ? r.error : "";
  const msg = typeof r.message === "string" ? r.message : "";
  return [code, msg].filter(Boolean).join(": ") || "failed";
}

// Why a typed code linked nothing, in the words the page shows.
export function linkFailureText(err) {
  if (err && err.status === 404) return "That code is unknown or has expired.";
  if (err && err.status === 429) return "Too many wrong codes were typed. Wait ten minutes, then type the code again.";
  return "Linking failed: " + (err && err.message ? err.message : "no answer");
}
