// Small helpers to build the page. Everything from the agent goes in as text nodes, never as
// markup.

export function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") e.className = v;
    else if (k === "dataset") Object.assign(e.dataset, v);
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (k in e && typeof v !== "string") e[k] = v;
    else e.setAttribute(k, v === true ? "" : String(v));
  }
  append(e, children);
  return e;
}

export function append(parent, children) {
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    parent.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return parent;
}

export function replace(parent, ...children) {
  parent.replaceChildren();
  return append(parent, children);
}

export function bytes(n) {
  if (typeof n !== "number" || !isFinite(n)) return "";
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return (i === 0 ? n.toFixed(0) : n.toFixed(1)) + " " + units[i];
}

// "5 s ago", "3 min ago", "2 h ago", "4 days ago"; "in the future" for a clock ahead of ours.
export function ago(iso, now = Date.now()) {
  const t = Date.parse(iso);
  if (!isFinite(t)) return "never";
  const s = Math.round((now - t) / 1000);
  if (s < -5) return "in the future";
  if (s < 60) return Math.max(s, 0) + " s ago";
  if (s < 3600) return Math.floor(s / 60) + " min ago";
  if (s < 86400) return Math.floor(s / 3600) + " h ago";
  const d = Math.floor(s / 86400);
  return d + (d === 1 ? " day ago" : " days ago");
}

// 3725 -> "1h 2m 5s".
export function duration(seconds) {
  if (typeof seconds !== "number" || !isFinite(seconds) || seconds < 0) return "";
  const s = Math.floor(seconds);
  const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, r = s % 60;
  if (h) return `${h}h ${m}m ${r}s`;
  if (m) return `${m}m ${r}s`;
  return `${r}s`;
}

// A text that refreshes itself ("3 s ago") while it is on the page.
export function relativeTime(iso) {
  return el("time", { class: "ago", datetime: iso || "", title: iso || "" }, iso ? ago(iso) : "never");
}

export function refreshRelativeTimes(root = document) {
  for (const t of root.querySelectorAll("time.ago")) {
    const iso = t.getAttribute("datetime");
    t.textContent = iso ? ago(iso) : "never";
  }
}
