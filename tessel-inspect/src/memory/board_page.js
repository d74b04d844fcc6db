"use strict";
const SVG = "http://www.w3.org/2000/svg";
const DIGITS = DATA.digits;
const CODE = new Int16Array(128).fill(-1);
for (let i = 0; i < DIGITS.length; i++) CODE[DIGITS.charCodeAt(i)] = i;

function decodeTile(text) {
  let at = 0;
  const next = () => {
    let value = 0, scale = 1;
    for (;;) {
      const code = at < text.length ? CODE[text.charCodeAt(at++)] : -1;
      if (code === undefined || code < 0) throw new Error("corrupt region data");
      if (code < 32) return value + code * scale;
      value += (code - 32) * scale;
      scale *= 32;
    }
  };
  const regions = [];
  let address = DATA.base;
  while (at < text.length) {
    const delta = next();
    address += delta % 2 === 0 ? delta / 2 : -(delta + 1) / 2;
    const size = next(), from = next(), length = next();
    const category = DATA.categories[next()];
    const t = next();
    const tensor = t === 0 ? null : t - 1;
    const pattern = DATA.patterns[next()];
    let name = pattern[0];
    for (let k = 1; k < pattern.length; k++) {
      const n = next();
      name += String(n === 0 ? tensor : n - 1) + pattern[k];
    }
    regions.push({address, size, from, until: length === 0 ? null : from + length, category, tensor, name});
  }
  return regions;
}

const hex = (n) => "0x" + n.toString(16);
function element(name, attributes, parent) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  if (parent) parent.appendChild(node);
  return node;
}
function text(parent, x, y, content, attributes = {}) {
  const node = element("text", Object.assign({x, y}, attributes), parent);
  node.textContent = content;
  return node;
}
function phaseStep(phases, ticks) {
  for (let power = 1; ; power *= 10) for (const f of [1, 2, 5]) if (phases / (f * power) <= ticks) return f * power;
}

function drawChart(tile) {
  const chart = document.getElementById("chart");
  chart.replaceChildren();
  const cell = document.querySelector(`.tile[data-tile="${tile.logical}"]`);
  document.getElementById("chart-heading").textContent = cell ? cell.querySelector("title").textContent.split("\n")[0] : "";
  const regions = decodeTile(tile.regions);
  const width = 1100, height = 560, left = 84, right = 110, top = 24, bottom = 44;
  const w = width - left - right, h = height - top - bottom;
  chart.setAttribute("viewBox", `0 0 ${width} ${height}`);
  chart.setAttribute("width", width);
  chart.setAttribute("height", height);
  const whole = document.getElementById("whole").checked;
  // Tile memory, or the part of it in use; a region reaching outside it is
  // drawn clipped at its bounds and marked, as the SVG writer does.
  const memoryEnd = DATA.base + Math.max(DATA.size, 1);
  const clamp = (a) => Math.min(Math.max(a, DATA.base), memoryEnd);
  const clipped = (r) => r.address < DATA.base || r.address + r.size > DATA.base + DATA.size;
  let low = whole ? DATA.base : Infinity, high = whole ? memoryEnd : -Infinity;
  let first = null, end = 0;
  for (const r of regions) {
    low = Math.min(low, clamp(r.address));
    high = Math.max(high, clamp(r.address + r.size));
    first = first === null ? r.from : Math.min(first, r.from);
    end = Math.max(end, r.from + 1, r.until === null ? 0 : r.until);
  }
  if (first === null) { first = 0; end = 1; low = DATA.base; high = memoryEnd; }
  if (!whole) {
    // The used addresses, widened to whole 4 KiB pages within tile memory.
    low = Math.max(Math.floor(low / 4096) * 4096, DATA.base);
    high = Math.max(Math.min(Math.ceil(high / 4096) * 4096, memoryEnd), low + 1);
  }
  const x = (p) => left + w * (Math.min(Math.max(p, first), end) - first) / (end - first);
  const y = (a) => top + h - h * (Math.min(Math.max(a, low), high) - low) / (high - low);
  const parts = [["ordinary low", DATA.base, DATA.interleaved, "#f4f4f4"],
                 ["interleaved", DATA.interleaved, DATA.interleavedLimit, "#e4e4ee"],
                 ["ordinary high", DATA.interleavedLimit, DATA.base + DATA.size, "#f4f4f4"]];
  for (const [name, from, to, fill] of parts) {
    const a = Math.max(from, DATA.base, low), b = Math.min(to, DATA.base + DATA.size, high);
    if (a >= b) continue;
    element("rect", {class: "part", x: left, y: y(b), width: w, height: y(a) - y(b), fill}, chart);
    text(chart, left + w + 6, (y(a) + y(b)) / 2 + 4, name, {fill: "#666666", "font-size": 12});
  }
  let step = 1;
  while (step * 2 <= (high - low) / 10) step *= 2;
  for (let a = Math.ceil(low / step) * step; a <= high; a += step) {
    element("line", {x1: left, x2: left + w, y1: y(a), y2: y(a), stroke: "#dddddd"}, chart);
    text(chart, left - 6, y(a) + 4, hex(a), {"text-anchor": "end", "font-size": 12});
  }
  const column = w / (end - first);
  const pstep = phaseStep(end - first, 16);
  for (let p = Math.ceil(first / pstep) * pstep; p < end; p += pstep) {
    text(chart, x(p) + column / 2, top + h + 16, String(p), {"text-anchor": "middle", "font-size": 12});
  }
  text(chart, left + w / 2, height - 8, "phase", {"text-anchor": "middle", "font-size": 12});
  text(chart, 0, 0, "address", {transform: `translate(14 ${top + h / 2}) rotate(-90)`, "text-anchor": "middle", "font-size": 12});
  const group = element("g", {}, chart);
  for (const r of regions) {
    const x0 = x(r.from), x1 = r.until === null ? left + w : x(r.until);
    const y0 = y(r.address + r.size), y1 = y(r.address), drawn = Math.max(y1 - y0, 1);
    const marks = clipped(r) ? {"data-clipped": "true", stroke: "#c0392b", "stroke-width": 2, "stroke-dasharray": "4 2"} : {};
    const rect = element("rect", {class: "region", x: x0, y: (y0 + y1 - drawn) / 2, width: x1 - x0, height: drawn,
                                  fill: DATA.colours[r.category] || DATA.colours.other, ...marks}, group);
    const title = element("title", {}, rect);
    title.textContent = `${r.name}\n${r.tensor === null ? "" : "tensor " + r.tensor + ", "}${r.category}\n` +
        `[${hex(r.address)}, ${hex(r.address + r.size)}), ${r.size} bytes\n` +
        `phases [${r.from}, ${r.until === null ? "end" : r.until})` +
        (clipped(r) ? `\nreaches outside tile memory [${hex(DATA.base)}, ${hex(DATA.base + DATA.size)}); ` +
                      "drawn clipped at its bounds" : "");
  }
  if (tile.peakPhase !== null) {
    const px = x(tile.peakPhase) + column / 2;
    const line = element("line", {class: "peak", x1: px, x2: px, y1: top, y2: top + h, stroke: "#c0392b",
                                  "stroke-width": 1.5, "stroke-dasharray": "5 3"}, chart);
    element("title", {}, line).textContent = `peak at phase ${tile.peakPhase}`;
    text(chart, px + 4, top - 4, "peak", {fill: "#c0392b", "font-size": 12});
  }
  element("rect", {x: left, y: top, width: w, height: h, fill: "none", stroke: "#888888"}, chart);
  chart.dataset.tile = tile.logical;
  shown = tile;
}
let shown = null;

function select(logical) {
  const tile = DATA.tiles.find((t) => t.logical === logical);
  if (!tile) return;
  for (const cell of document.querySelectorAll(".tile.selected")) cell.classList.remove("selected");
  const cell = document.querySelector(`.tile[data-tile="${logical}"]`);
  if (cell) cell.classList.add("selected");
  drawChart(tile);
}

function colour(fraction) {
  const f = Math.min(Math.max(Number.isFinite(fraction) ? fraction : 1, 0), 1) * (DATA.stops.length - 1);
  const low = Math.min(Math.floor(f), DATA.stops.length - 2), t = f - low;
  const rgb = [0, 1, 2].map((c) => Math.round(DATA.stops[low][c] + (DATA.stops[low + 1][c] - DATA.stops[low][c]) * t));
  return "#" + rgb.map((c) => c.toString(16).padStart(2, "0")).join("");
}
function recolour(byBoardPeak) {
  const full = byBoardPeak ? Math.max(DATA.maxPeak, 1) : Math.max(DATA.size, 1);
  for (const cell of document.querySelectorAll(".tile[data-peak]")) {
    cell.setAttribute("fill", colour(Number(cell.dataset.peak) / full));
  }
  document.getElementById("scale-high").textContent = `${full} bytes` + (byBoardPeak ? " (highest peak)" : " (capacity)");
}

const board = document.getElementById("tiles");
board.addEventListener("mouseover", (event) => {
  const cell = event.target.closest(".tile");
  if (cell) document.getElementById("info").textContent = cell.querySelector("title").textContent;
});
board.addEventListener("click", (event) => {
  const cell = event.target.closest(".tile");
  if (cell && cell.dataset.tile !== undefined) {
    history.replaceState(null, "", "#tile=" + cell.dataset.tile);
    select(Number(cell.dataset.tile));
  }
});
for (const input of document.querySelectorAll("input[name=scale]")) {
  input.addEventListener("change", () => recolour(input.value === "board" && input.checked));
}
document.getElementById("whole").addEventListener("change", () => { if (shown) drawChart(shown); });
const wanted = /^#tile=(\d+)$/.exec(location.hash);
select(wanted ? Number(wanted[1]) : DATA.selected);
document.body.dataset.ready = "true";
// Milliseconds from navigation until the page could be used, for checks.
document.body.dataset.readyAfter = String(Math.round(performance.now()));
