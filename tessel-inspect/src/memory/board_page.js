"use strict";
const SVG = "http://www.w3.org/2000/svg";
const DIGITS = DATA.digits;
const CODE = new Int16Array(128).fill(-1);
for (let i = 0; i < DIGITS.length; i++) CODE[DIGITS.charCodeAt(i)] = i;

// Numbers of the embedded base-32 variable-length code, one after another.
function reader(text) {
  let at = 0;
  return {
    more: () => at < text.length,
    next: () => {
      let value = 0, scale = 1;
      for (;;) {
        const code = at < text.length ? CODE[text.charCodeAt(at++)] : -1;
        if (code === undefined || code < 0) throw new Error("corrupt region data");
        if (code < 32) return value + code * scale;
        value += (code - 32) * scale;
        scale *= 32;
      }
    },
  };
}
const unzigzag = (n) => n % 2 === 0 ? n / 2 : -(n + 1) / 2;

function decodeTile(text) {
  const input = reader(text), next = input.next;
  const regions = [];
  let address = DATA.base;
  while (input.more()) {
    address += unzigzag(next());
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
    regions.push({index: regions.length, address, size, from, until: length === 0 ? null : from + length, category,
                  tensor, name});
  }
  return regions;
}

// A tile's live bytes as steps [{phase, bytes}], decoded once.
function steps(tile) {
  if (!tile.steps) {
    const input = reader(tile.live);
    tile.steps = [];
    let phase = 0, bytes = 0;
    while (input.more()) {
      phase += input.next();
      bytes += unzigzag(input.next());
      tile.steps.push({phase, bytes});
    }
  }
  return tile.steps;
}
function liveAt(tile, phase) {
  const s = steps(tile);
  let low = 0, high = s.length;  // the first step after `phase`
  while (low < high) {
    const middle = (low + high) >> 1;
    if (s[middle].phase <= phase) low = middle + 1; else high = middle;
  }
  return low === 0 ? 0 : s[low - 1].bytes;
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

// The top of a live-bytes scale: the capacity, or when the peak is under a
// quarter of it, 1, 2 or 5 times a power of ten bytes at or above the peak.
function liveScaleTop(peak) {
  if (peak === 0 || peak * 4 > DATA.size) return Math.max(DATA.size, 1);
  for (let power = 1; ; power *= 10) for (const f of [1, 2, 5]) if (f * power >= peak) return f * power;
}
const percentOf = (bytes) => (DATA.size === 0 ? 0 : 100 * bytes / DATA.size).toFixed(1) + "%";
const phaseRange = (from, until) => `[${from}, ${until === null ? "end" : until})`;

const CHART = {width: 1100, left: 84, right: 110, top: 24, regionsHeight: 492, liveTop: 594, liveHeight: 120};
let shown = null;      // the tile drawn
let listed = null;     // the phase whose live regions are listed
let chartPhases = null;  // {first, end} of the drawn chart
let regionRects = [];

function drawChart(tile, phase) {
  const chart = document.getElementById("chart");
  chart.replaceChildren();
  const cell = document.querySelector(`.tile[data-tile="${tile.logical}"]`);
  document.getElementById("chart-heading").textContent = cell ? cell.querySelector("title").textContent.split("\n")[0] : "";
  const regions = decodeTile(tile.regions);
  const {width, left, right, top, liveTop, liveHeight} = CHART;
  const height = liveTop + liveHeight + 30;
  const w = width - left - right, h = CHART.regionsHeight;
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
  chartPhases = {first, end};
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
    text(chart, x(p) + column / 2, liveTop + liveHeight + 16, String(p), {"text-anchor": "middle", "font-size": 12});
  }
  text(chart, left + w / 2, top + h + 34, "phase", {"text-anchor": "middle", "font-size": 12});
  text(chart, 0, 0, "address", {transform: `translate(14 ${top + h / 2}) rotate(-90)`, "text-anchor": "middle", "font-size": 12});
  const group = element("g", {}, chart);
  regionRects = [];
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
    regionRects[r.index] = rect;
  }
  if (tile.peakPhase !== null) {
    const px = x(tile.peakPhase) + column / 2;
    const line = element("line", {class: "peak", x1: px, x2: px, y1: top, y2: top + h, stroke: "#c0392b",
                                  "stroke-width": 1.5, "stroke-dasharray": "5 3"}, chart);
    element("title", {}, line).textContent = `peak at phase ${tile.peakPhase}`;
    text(chart, px + 4, top - 4, "peak", {fill: "#c0392b", "font-size": 12});
    element("line", {x1: px, x2: px, y1: liveTop, y2: liveTop + liveHeight, stroke: "#c0392b",
                     "stroke-width": 1.5, "stroke-dasharray": "5 3"}, chart);
  }
  element("rect", {x: left, y: top, width: w, height: h, fill: "none", stroke: "#888888"}, chart);

  // The live bytes of every phase, as steps on the same phase axis.
  const scaleTop = liveScaleTop(tile.peak);
  const ly = (bytes) => liveTop + liveHeight - liveHeight * Math.min(bytes, scaleTop) / scaleTop;
  text(chart, left, liveTop - 10, `live bytes by phase (of ${DATA.size} bytes of tile memory); at the peak: ` +
       `headroom ${tile.headroom} bytes, largest free run ${tile.free} bytes`, {"font-size": 12, "font-weight": "bold"});
  element("rect", {x: left, y: liveTop, width: w, height: liveHeight, fill: "#f8f8f8"}, chart);
  for (const bytes of [0, Math.floor(scaleTop / 2), scaleTop]) {
    text(chart, left - 6, ly(bytes) + 4, String(bytes), {"text-anchor": "end", "font-size": 12});
  }
  const all = steps(tile), drawnSteps = all.filter((s) => s.phase < end);
  let outline = `M${left},${ly(0)}`;
  drawnSteps.forEach((s, k) => {
    const x0 = x(s.phase), x1 = k + 1 < drawnSteps.length ? x(drawnSteps[k + 1].phase) : left + w;
    outline += ` H${x0} V${ly(s.bytes)}`;
    const until = k + 1 < all.length ? all[k + 1].phase : null;
    const rect = element("rect", {class: "live-step", x: x0, y: ly(s.bytes), width: Math.max(x1 - x0, 0),
                                  height: liveTop + liveHeight - ly(s.bytes), fill: "#7fa7d6"}, chart);
    element("title", {}, rect).textContent =
        `phases ${phaseRange(s.phase, until)}: ${s.bytes} bytes live (${percentOf(s.bytes)} of tile memory)`;
  });
  element("path", {class: "live", d: outline + ` H${left + w}`, fill: "none", stroke: "#0b5cad", "stroke-width": 1.5}, chart);
  element("rect", {x: left, y: liveTop, width: w, height: liveHeight, fill: "none", stroke: "#888888"}, chart);
  const cursor = element("g", {id: "cursor"}, chart);
  chart.dataset.tile = tile.logical;
  shown = tile;
  listPhase(phase !== undefined && phase !== null ? phase : tile.peakPhase, regions);
}

// Lists the regions of the shown tile live at `phase`, largest first (ties:
// lower address, then profile order), with the headroom and the largest
// free run of tile memory at that phase, and marks the phase on the chart.
function listPhase(phase, regions) {
  const table = document.getElementById("at-phase");
  const heading = document.getElementById("at-phase-heading");
  table.replaceChildren();
  const tile = shown;
  listed = phase;
  const cursor = document.getElementById("cursor");
  cursor.replaceChildren();
  if (phase === null) { heading.textContent = "Nothing is ever live on this tile"; return; }
  regions = regions || decodeTile(tile.regions);
  const live = regions.filter((r) => r.size > 0 && r.from <= phase && (r.until === null || phase < r.until));
  live.sort((a, b) => b.size - a.size || a.address - b.address || a.index - b.index);
  // Headroom and the largest free run within tile memory at the phase.
  const memoryEnd = DATA.base + DATA.size;
  const spans = live.map((r) => [Math.max(r.address, DATA.base), Math.min(r.address + r.size, memoryEnd)])
                    .filter(([a, b]) => a < b).sort((p, q) => p[0] - q[0]);
  let inside = 0, freeFrom = DATA.base, free = 0, freeAt = null;
  const gap = (from, to) => { if (to - from > free) { free = to - from; freeAt = from; } };
  for (const [a, b] of spans) {
    if (a > freeFrom) gap(freeFrom, a);
    inside += Math.max(b - Math.max(a, freeFrom), 0);
    freeFrom = Math.max(freeFrom, b);
  }
  gap(freeFrom, memoryEnd);
  const bytes = liveAt(tile, phase);
  heading.textContent = `Live at phase ${phase}${phase === tile.peakPhase ? " (the peak)" : ""}, largest first: ` +
      `${live.length} regions, ${bytes} bytes (${percentOf(bytes)}); headroom ${DATA.size - inside} bytes, largest ` +
      (freeAt === null ? "free run: none" : `free run ${free} bytes at [${hex(freeAt)}, ${hex(freeAt + free)})`);
  const head = table.insertRow();
  for (const name of ["bytes", "share", "category", "tensor", "addresses", "phases", "name"]) {
    head.appendChild(document.createElement("th")).textContent = name;
  }
  const LIMIT = 500;
  for (const r of live.slice(0, LIMIT)) {
    const row = table.insertRow();
    row.dataset.region = r.index;
    for (const value of [r.size, (bytes === 0 ? 0 : 100 * r.size / bytes).toFixed(1) + "%", r.category,
                         r.tensor === null ? "-" : r.tensor, `[${hex(r.address)}, ${hex(r.address + r.size)})`,
                         phaseRange(r.from, r.until), r.name]) {
      row.insertCell().textContent = String(value);
    }
  }
  if (live.length > LIMIT) table.insertRow().insertCell().textContent = `... ${live.length - LIMIT} more, all smaller`;
  if (chartPhases && phase >= chartPhases.first && phase < chartPhases.end) {
    const {left, right, width, top, liveTop, liveHeight} = CHART;
    const w = width - left - right, column = w / (chartPhases.end - chartPhases.first);
    const px = left + column * (phase - chartPhases.first + 0.5);
    element("line", {x1: px, x2: px, y1: top, y2: liveTop + liveHeight, stroke: "#0b5cad", "stroke-width": 1,
                     "stroke-opacity": 0.6}, cursor);
  }
}
function select(logical, phase) {
  const tile = DATA.tiles.find((t) => t.logical === logical);
  if (!tile) return;
  for (const cell of document.querySelectorAll(".tile.selected")) cell.classList.remove("selected");
  const cell = document.querySelector(`.tile[data-tile="${logical}"]`);
  if (cell) cell.classList.add("selected");
  drawChart(tile, phase);
}

function rgb(fraction) {
  const f = Math.min(Math.max(Number.isFinite(fraction) ? fraction : 1, 0), 1) * (DATA.stops.length - 1);
  const low = Math.min(Math.floor(f), DATA.stops.length - 2), t = f - low;
  return [0, 1, 2].map((c) => Math.round(DATA.stops[low][c] + (DATA.stops[low + 1][c] - DATA.stops[low][c]) * t));
}
function colour(fraction) {
  return "#" + rgb(fraction).map((c) => c.toString(16).padStart(2, "0")).join("");
}

const checked = (name) => document.querySelector(`input[name=${name}]:checked`).value;
const tileByLogical = new Map(DATA.tiles.map((t) => [t.logical, t]));
// Colours the board by what the controls ask: the peak, the headroom or
// the largest free run at the peak (darker: less room), or the live bytes
// at one phase; and marks the tiles where a tensor of the given size fits
// in no free run.
function recolour() {
  const byBoardPeak = checked("scale") === "board", mode = checked("colour");
  const full = byBoardPeak ? Math.max(DATA.maxPeak, 1) : Math.max(DATA.size, 1);
  const capacity = Math.max(DATA.size, 1);
  const phase = Number(document.getElementById("phase").value) || 0;
  for (const cell of document.querySelectorAll(".tile[data-peak]")) {
    const d = cell.dataset;
    const fraction = mode === "headroom" ? 1 - Number(d.headroom) / capacity
                   : mode === "free" ? 1 - Number(d.free) / capacity
                   : mode === "phase" ? liveAt(tileByLogical.get(Number(d.tile)), phase) / full
                   : Number(d.peak) / full;
    cell.setAttribute("fill", colour(fraction));
  }
  // The scale's ends: bytes live from none to `full`, or bytes free from all of tile memory to none.
  const free = mode === "headroom" || mode === "free";
  document.getElementById("scale-what").textContent = {use: "peak live bytes:", headroom: "headroom at the peak:",
      free: "largest free run at the peak:", phase: `live bytes at phase ${phase}:`}[mode];
  document.getElementById("scale-low").textContent = free ? `${capacity} bytes` : "0";
  document.getElementById("scale-high").textContent = free ? "0 bytes"
      : `${full} bytes` + (byBoardPeak ? " (highest peak)" : " (capacity)");
  const wanted = Number(document.getElementById("fits").value);
  let misses = 0;
  for (const cell of document.querySelectorAll(".tile[data-free]")) {
    const miss = wanted > 0 && Number(cell.dataset.free) < wanted;
    cell.classList.toggle("no-fit", miss);
    misses += miss ? 1 : 0;
  }
  document.getElementById("fits-count").textContent = wanted > 0 ? `${misses} tiles have no free run of ${wanted} bytes` : "";
}

// The heat strip: a row per tile (or per group of tiles, keeping the
// highest), a column per phase (or per group of phases), drawn into a
// canvas one pixel per cell and scaled up.
const STRIP = (() => {
  const tiles = DATA.tiles.slice().sort((a, b) => a.physical - b.physical || a.logical - b.logical);
  const phases = Math.max(DATA.phaseEnd, 1);
  const columns = Math.min(phases, 960);
  const group = Math.max(1, Math.ceil(tiles.length / 368));
  const rows = Math.max(1, Math.ceil(tiles.length / group));
  const bytes = new Float64Array(rows * columns), owner = new Int32Array(rows * columns).fill(-1);
  const columnOf = (p) => Math.min(Math.floor(p * columns / phases), columns - 1);
  tiles.forEach((tile, i) => {
    const row = Math.floor(i / group), s = steps(tile);
    // A tile's steps do not overlap, so the columns they touch add up to
    // at most columns + steps.
    for (let k = 0; k < s.length; k++) {
      if (s[k].bytes === 0 || s[k].phase >= phases) continue;
      const to = k + 1 < s.length ? Math.min(s[k + 1].phase, phases) : phases;
      for (let c = columnOf(s[k].phase); c <= columnOf(to - 1); c++) {
        const at = row * columns + c;
        if (s[k].bytes > bytes[at]) { bytes[at] = s[k].bytes; owner[at] = i; }
      }
    }
  });
  const cellWidth = Math.max(1, Math.min(24, Math.floor(960 / columns)));
  const cellHeight = Math.max(1, Math.min(16, Math.floor(368 / rows)));
  return {tiles, phases, columns, group, rows, bytes, owner, cellWidth, cellHeight,
          phasesOf: (c) => [Math.ceil(c * phases / columns), Math.ceil((c + 1) * phases / columns)]};
})();

function drawStrip() {
  const canvas = document.getElementById("strip");
  const {columns, rows, bytes, cellWidth, cellHeight} = STRIP;
  canvas.width = columns;
  canvas.height = rows;
  canvas.style.width = `${columns * cellWidth}px`;
  canvas.style.height = `${rows * cellHeight}px`;
  const full = checked("scale") === "board" ? Math.max(DATA.maxPeak, 1) : Math.max(DATA.size, 1);
  const context = canvas.getContext("2d");
  const image = context.createImageData(columns, rows);
  for (let at = 0; at < bytes.length; at++) {
    const [r, g, b] = bytes[at] === 0 ? [255, 255, 255] : rgb(bytes[at] / full);
    image.data.set([r, g, b, 255], at * 4);
  }
  context.putImageData(image, 0, 0);
}

// Board rows down the strip's left side and phases along its bottom.
function drawStripAxes() {
  const box = document.getElementById("strip-box");
  const {columns, rows, group, tiles, phases, cellWidth, cellHeight} = STRIP;
  const left = 44, width = columns * cellWidth, height = rows * cellHeight;
  const axes = element("svg", {id: "strip-axes", width: left + width + 8, height: height + 34,
                               "font-family": "sans-serif", "font-size": 10}, box);
  let previous = -Infinity;
  tiles.forEach((tile, i) => {
    const boardRow = Math.floor(tile.physical / 64);
    if (i > 0 && Math.floor(tiles[i - 1].physical / 64) === boardRow) return;
    const y = Math.floor(i / group) * cellHeight;
    element("line", {x1: left - 4, x2: left, y1: y + 0.5, y2: y + 0.5, stroke: "#888888"}, axes);
    if (y - previous >= 11) {
      text(axes, left - 6, y + 9, `row ${boardRow}`, {"text-anchor": "end", fill: "#666666"});
      previous = y;
    }
  });
  const columnWidth = width / phases;
  const step = phaseStep(phases, Math.max(2, Math.floor(width / 30)));
  for (let p = 0; p < phases; p += step) {
    text(axes, left + (p + 0.5) * columnWidth, height + 14, String(p), {"text-anchor": "middle", fill: "#666666"});
  }
  text(axes, left + width / 2, height + 28, "phase", {"text-anchor": "middle", fill: "#666666"});
}

// The strip cell under a pointer event: its column, phases, first and last
// tile, the highest live bytes in it and the tile that has them.
function stripCell(event) {
  const canvas = document.getElementById("strip");
  const box = canvas.getBoundingClientRect();
  // Pointer positions are whole pixels: one on the strip's fractional edge counts as inside.
  const index = (offset, length, count) => Math.min(Math.max(Math.floor(offset / length * count), 0), count - 1);
  const column = index(event.clientX - box.left, box.width, STRIP.columns);
  const row = index(event.clientY - box.top, box.height, STRIP.rows);
  const at = row * STRIP.columns + column;
  const first = row * STRIP.group, last = Math.min(first + STRIP.group, STRIP.tiles.length) - 1;
  return {column, first: STRIP.tiles[first], last: STRIP.tiles[last], phases: STRIP.phasesOf(column),
          bytes: STRIP.bytes[at], tile: STRIP.owner[at] < 0 ? STRIP.tiles[first] : STRIP.tiles[STRIP.owner[at]]};
}

function tileInfo(cell) {
  const tile = tileByLogical.get(Number(cell.dataset.tile));
  let info = cell.querySelector("title").textContent;
  if (tile && tile.peakPhase !== null) {
    info += `\nheadroom at the peak ${tile.headroom} bytes (${percentOf(tile.headroom)}), largest free run ` +
        (tile.freeAt === null ? "none" : `${tile.free} bytes at [${hex(tile.freeAt)}, ${hex(tile.freeAt + tile.free)})`);
  }
  return info;
}

const board = document.getElementById("tiles");
board.addEventListener("mouseover", (event) => {
  const cell = event.target.closest(".tile");
  if (cell) document.getElementById("info").textContent = cell.dataset.tile === undefined
      ? cell.querySelector("title").textContent : tileInfo(cell);
});
board.addEventListener("click", (event) => {
  const cell = event.target.closest(".tile");
  if (cell && cell.dataset.tile !== undefined) {
    history.replaceState(null, "", "#tile=" + cell.dataset.tile);
    select(Number(cell.dataset.tile));
  }
});
const strip = document.getElementById("strip");
strip.addEventListener("mousemove", (event) => {
  const cell = stripCell(event);
  if (!cell.first) return;
  const tiles = cell.first === cell.last ? `tile ${cell.first.logical} (physical ${cell.first.physical})`
      : `physical tiles ${cell.first.physical} to ${cell.last.physical}`;
  const [from, until] = cell.phases;
  document.getElementById("info").textContent = `${tiles}, phases ${phaseRange(from, until)}\n` +
      (cell.bytes === 0 ? "nothing live" : `highest live bytes ${cell.bytes} (${percentOf(cell.bytes)}) on tile ` +
       `${cell.tile.logical} (physical ${cell.tile.physical})`) + "\nclick to open that tile at this phase";
});
strip.addEventListener("click", (event) => {
  const cell = stripCell(event);
  if (!cell.first) return;
  // The first phase of the column at which the tile has its highest bytes.
  let phase = cell.phases[0];
  for (let p = cell.phases[0]; p < cell.phases[1]; p = nextStep(cell.tile, p)) {
    if (liveAt(cell.tile, p) === cell.bytes) { phase = p; break; }
  }
  history.replaceState(null, "", `#tile=${cell.tile.logical}&phase=${phase}`);
  document.getElementById("phase").value = String(phase);
  select(cell.tile.logical, phase);
  if (checked("colour") === "phase") recolour();
});
// The first phase after `phase` at which the tile's live bytes change.
function nextStep(tile, phase) {
  const next = steps(tile).find((s) => s.phase > phase);
  return next ? next.phase : Infinity;
}
document.getElementById("chart").addEventListener("click", (event) => {
  if (!shown || !chartPhases) return;
  const chart = document.getElementById("chart");
  const box = chart.getBoundingClientRect();
  const sx = (event.clientX - box.left) * CHART.width / box.width;
  const w = CHART.width - CHART.left - CHART.right;
  if (sx < CHART.left || sx >= CHART.left + w) return;
  const phase = chartPhases.first + Math.floor((sx - CHART.left) / w * (chartPhases.end - chartPhases.first));
  listPhase(phase);
});
document.getElementById("at-phase").addEventListener("mouseover", (event) => {
  for (const rect of document.querySelectorAll("#chart .region.hot")) rect.classList.remove("hot");
  const row = event.target.closest("tr");
  if (row && row.dataset.region !== undefined && regionRects[row.dataset.region]) {
    regionRects[row.dataset.region].classList.add("hot");
  }
});
for (const input of document.querySelectorAll("input[name=scale]")) {
  input.addEventListener("change", () => { recolour(); drawStrip(); });
}
for (const input of document.querySelectorAll("input[name=colour]")) input.addEventListener("change", recolour);
for (const id of ["phase", "fits"]) document.getElementById(id).addEventListener("input", recolour);
document.getElementById("phase").max = String(Math.max(DATA.phaseEnd - 1, 0));
document.getElementById("whole").addEventListener("change", () => { if (shown) drawChart(shown, listed); });
drawStrip();
drawStripAxes();
// "#tile=N" opens logical tile N; "#tile=N&phase=P" lists what is live on it at phase P.
const wanted = /^#tile=(\d+)(?:&phase=(\d+))?$/.exec(location.hash);
select(wanted ? Number(wanted[1]) : DATA.selected, wanted && wanted[2] !== undefined ? Number(wanted[2]) : undefined);
document.body.dataset.ready = "true";
// Milliseconds from navigation until the page could be used, for checks.
document.body.dataset.readyAfter = String(Math.round(performance.now()));
