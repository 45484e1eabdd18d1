// Small inline SVG line charts of the recent samples.
const NS = "http://www.w3.org/2000/svg";

function svg(tag, attrs) {
  const e = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

// `series`: [{ points: [[timeMs, value], ...], cls }]. The time axis spans `windowMs` up to
// `nowMs`; the value axis spans 0 to `max` (or to the largest value when max is absent).
export function lineChart(series, { max, windowMs = 10 * 60 * 1000, nowMs = Date.now(),
  width = 240, height = 64, label = "" } = {}) {
  const root = svg("svg", { viewBox: `0 0 ${width} ${height}`, width, height, class: "chart",
    role: "img", "aria-label": label });
  let top = max;
  if (top === undefined) {
    top = 0;
    for (const s of series) for (const [, v] of s.points) top = Math.max(top, v);
    top = top > 0 ? top * 1.1 : 1;
  }
  root.append(svg("rect", { x: 0, y: 0, width, height, class: "chart-bg" }));
  for (const f of [0.25, 0.5, 0.75]) {
    root.append(svg("line", { x1: 0, x2: width, y1: height * f, y2: height * f, class: "chart-grid" }));
  }
  const start = nowMs - windowMs;
  for (const s of series) {
    const pts = s.points
      .filter(([t, v]) => t >= start && typeof v === "number" && isFinite(v))
      .map(([t, v]) => {
        const x = ((t - start) / windowMs) * width;
        const y = height - Math.min(Math.max(v / top, 0), 1) * (height - 2) - 1;
        return `${x.toFixed(1)},${y.toFixed(1)}`;
      });
    if (pts.length === 0) continue;
    if (pts.length === 1) pts.push(pts[0]);
    root.append(svg("polyline", { points: pts.join(" "), class: "chart-line " + (s.cls || "") }));
  }
  return root;
}
