"""Opens the generated board page and tile SVG in headless chromium.

    browser_check.py GENERATOR OUTPUT_DIR

Runs GENERATOR (tessel_memory_pages) into OUTPUT_DIR, then for each page
dumps the DOM after the page's scripts ran and fails on any console message
or uncaught exception. It checks the DOM: 1472 tile cells with titles, the
selected tile marked, one region rectangle with a title per region of the
drawn tile, the same region titles in the page as in the SVG (the page's
decoder against the C++ encoder), the page's ready mark and the SVG's peak
mark; the live-bytes steps of the drawn tile in the page and the SVG, the
heat strip of every tile over phases, and the table of the regions live at
the tile's peak (or at a phase named in the address). A copy of the page
with a script that uses its controls (colour by headroom, a tensor that must
fit, a click on the heat strip) checks what they change. A screenshot of
each is kept in OUTPUT_DIR. Exits 77 (skipped) when chromium is not
installed. The case is a model-shaped one (the first two layers of SigLIP
Base/16), whose tiles differ in use, peak phase and free room as a real
model's do, at a cost the test run can afford.
"""

import html.parser
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHROMIUM = "/usr/bin/chromium"
SKIP = 77
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--enable-logging=stderr", "--v=0"]
CASE = "siglip-base-16-224:2"  # MODEL:LAYERS for tessel_memory_pages


class Elements(html.parser.HTMLParser):
    """Every element as (tag, attributes, title text of its <title> child)."""

    def __init__(self):
        super().__init__()
        self.elements = []
        self.open = []
        self.in_title = None

    def handle_starttag(self, tag, attrs):
        element = {"tag": tag, "attrs": dict(attrs), "title": None}
        self.elements.append(element)
        if tag == "title" and self.open:
            self.in_title = self.open[-1]
            self.in_title["title"] = ""
        if tag not in ("meta", "input", "br", "line"):
            self.open.append(element)

    def handle_startendtag(self, tag, attrs):
        self.elements.append({"tag": tag, "attrs": dict(attrs), "title": None})

    def handle_endtag(self, tag):
        if tag == "title":
            self.in_title = None
        while self.open:
            if self.open.pop()["tag"] == tag:
                break

    def handle_data(self, data):
        if self.in_title is not None:
            self.in_title["title"] += data


def chromium(url, *extra):
    """Runs chromium on `url` with a fresh profile; returns (stdout, stderr)."""
    with tempfile.TemporaryDirectory(prefix="tessel-chromium-") as profile:
        result = subprocess.run([CHROMIUM, *FLAGS, f"--user-data-dir={profile}", *extra, url],
                                capture_output=True, text=True, timeout=180)
    if result.returncode != 0:
        raise SystemExit(f"chromium failed on {url} with status {result.returncode}:\n{result.stderr}")
    return result.stdout, result.stderr


def console_errors(log):
    """Console messages and uncaught exceptions in a chromium log. Chromium
    logs every console message at one level, and the pages write none, so
    any message at all is a failure."""
    return [line for line in log.splitlines() if re.search(r":CONSOLE[:(]\d+", line)]


def with_class(elements, tag, name):
    return [e for e in elements if e["tag"] == tag and name in e["attrs"].get("class", "").split()]


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def open_page(path, screenshot, size):
    url = "file://" + os.path.abspath(path)
    dom, log = chromium(url, "--dump-dom")
    _, shot_log = chromium(url, f"--screenshot={screenshot}", f"--window-size={size}")
    parser = Elements()
    parser.feed(dom)
    return parser.elements, console_errors(log) + console_errors(shot_log)


def dom_of(path, fragment=""):
    dom, log = chromium("file://" + os.path.abspath(path) + fragment, "--dump-dom")
    if console_errors(log):
        raise SystemExit(f"console errors on {path}{fragment}: {console_errors(log)}")
    return dom


def at_phase_rows(dom):
    """The rows of the table of regions live at a phase, as lists of cell texts."""
    table = re.search(r'<table id="at-phase">(.*?)</table>', dom, re.S)
    if not table:
        return []
    rows = re.findall(r"<tr[^>]*>(.*?)</tr>", table.group(1), re.S)
    return [[html.unescape(c) for c in re.findall(r"<td>(.*?)</td>", row, re.S)] for row in rows if "<td>" in row]


# The page's colour scale, as the page and the SVG writer form it.
STOPS = [(255, 247, 188), (254, 196, 79), (236, 112, 20), (204, 76, 2), (102, 37, 6)]


def colour(fraction):
    f = min(max(fraction, 0.0), 1.0) * (len(STOPS) - 1)
    low = min(int(f), len(STOPS) - 2)
    t = f - low
    # Math.round: halves up.
    return "#" + "".join(f"{math.floor(STOPS[low][c] + (STOPS[low + 1][c] - STOPS[low][c]) * t + 0.5):02x}"
                         for c in range(3))


# Run after the page's own script: colour by headroom, ask for a tensor of
# `more_bytes`, then click the top left cell of the heat strip.
ACTIONS = """<script>
{
const fire = (node, type) => node.dispatchEvent(new Event(type, {bubbles: true}));
const headroom = document.querySelector("input[name=colour][value=headroom]");
headroom.checked = true;
fire(headroom, "change");
const fits = document.getElementById("fits");
fits.value = "MORE_BYTES";
fire(fits, "input");
const strip = document.getElementById("strip").getBoundingClientRect();
document.getElementById("strip").dispatchEvent(
    new MouseEvent("click", {clientX: strip.left + 2, clientY: strip.top + 2, bubbles: true}));
}
</script>
"""


def check_controls(out, expected, failures):
    page = open(os.path.join(out, "board.html"), encoding="utf-8").read()
    acted = os.path.join(out, "board-acted.html")
    with open(acted, "w", encoding="utf-8") as file:
        file.write(page.replace("</body>", ACTIONS.replace("MORE_BYTES", expected["more_bytes"]) + "</body>"))
    dom = dom_of(acted)
    parser = Elements()
    parser.feed(dom)
    cells = [c for c in with_class(parser.elements, "rect", "tile") if "data-headroom" in c["attrs"]]
    capacity = int(re.search(r"const DATA = \{base: \d+, size: (\d+),", page).group(1))
    wrong = [c["attrs"]["data-tile"] for c in cells
             if c["attrs"].get("fill") != colour(1 - int(c["attrs"]["data-headroom"]) / capacity)]
    check(cells and not wrong, f"coloured by headroom, {len(wrong)} tiles have another colour, first {wrong[:3]}", failures)
    no_fit = [c for c in cells if "no-fit" in c["attrs"].get("class", "").split()]
    check(len(no_fit) == int(expected["no_fit"]), f"{len(no_fit)} tiles marked with no room for "
          f"{expected['more_bytes']} bytes, expected {expected['no_fit']}", failures)
    # The strip's top left cell: the first tiles in physical order at phase 0.
    chart = [e for e in parser.elements if e["attrs"].get("id") == "chart"]
    opened = chart[0]["attrs"].get("data-tile") if chart else None
    heading = re.search(r'<h2 id="at-phase-heading">(.*?)</h2>', dom, re.S)
    check(opened is not None and heading and heading.group(1).startswith("Live at phase 0"),
          f"the strip click opened tile {opened} with the list {heading and heading.group(1)[:40]}", failures)
    chromium("file://" + os.path.abspath(acted), f"--screenshot={os.path.join(out, 'board-acted.png')}",
             "--window-size=1200,1400")

    # A phase in the address lists what is live on the tile at that phase.
    dom = dom_of(os.path.join(out, "board.html"), f"#tile={expected['selected']}&phase=0")
    heading = re.search(r'<h2 id="at-phase-heading">(.*?)</h2>', dom, re.S)
    check(heading and heading.group(1).startswith("Live at phase 0,"),
          f"#tile=N&phase=0 lists {heading and heading.group(1)[:40]}", failures)


def main():
    if not os.path.exists(CHROMIUM):
        print(f"skipped: {CHROMIUM} is not installed")
        return SKIP
    generator, out = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([generator, out, CASE], check=True)
    expected = dict(line.rstrip("\n").split(" ", 1) for line in open(os.path.join(out, "expected.txt")))
    tiles, selected, regions = int(expected["tiles"]), expected["selected"], int(expected["regions"])
    failures = []

    elements, errors = open_page(os.path.join(out, "board.html"), os.path.join(out, "board.png"), "1200,1400")
    check(not errors, f"board page console errors: {errors}", failures)
    body = [e for e in elements if e["tag"] == "body"]
    check(body and body[0]["attrs"].get("data-ready") == "true", "board page script did not finish", failures)
    cells = with_class(elements, "rect", "tile")
    check(len(cells) == tiles, f"board page has {len(cells)} tile cells, expected {tiles}", failures)
    check(all(c["title"] for c in cells), "a tile cell has no title", failures)
    chosen = [c for c in cells if "selected" in c["attrs"].get("class", "").split()]
    check(len(chosen) == 1 and chosen[0]["attrs"].get("data-tile") == selected,
          f"selected cell is {[c['attrs'].get('data-tile') for c in chosen]}, expected tile {selected}", failures)
    drawn = with_class(elements, "rect", "region")
    check(len(drawn) == regions, f"board page chart has {len(drawn)} regions, expected {regions}", failures)
    check(all(r["title"] for r in drawn), "a region of the board page chart has no title", failures)
    page_titles = [r["title"] for r in drawn]
    page_steps = [r["title"] for r in with_class(elements, "rect", "live-step")]
    check(len(page_steps) == int(expected["steps"]),
          f"board page chart has {len(page_steps)} live steps, expected {expected['steps']}", failures)
    strip = [e for e in elements if e["attrs"].get("id") == "strip"]
    columns = min(int(expected["phase_end"]), 960)
    check(strip and strip[0]["attrs"].get("width") == str(columns) and strip[0]["attrs"].get("height") == "368",
          f"heat strip is {strip and (strip[0]['attrs'].get('width'), strip[0]['attrs'].get('height'))}, "
          f"expected {columns} phases by 368 rows of 4 tiles", failures)
    rows = at_phase_rows(dom_of(os.path.join(out, "board.html")))
    check(len(rows) == int(expected["at_peak"]) and rows and rows[0][-1] == expected["largest"],
          f"the table at the peak has {len(rows)} rows, first {rows[:1]}; expected {expected['at_peak']}, "
          f"first named {expected['largest']}", failures)

    # A tile named in the address is the one drawn.
    dom, log = chromium("file://" + os.path.abspath(os.path.join(out, "board.html")) + "#tile=5", "--dump-dom")
    parser = Elements()
    parser.feed(dom)
    chosen = [c["attrs"].get("data-tile") for c in with_class(parser.elements, "rect", "selected")]
    charts = [e["attrs"].get("data-tile") for e in parser.elements if e["attrs"].get("id") == "chart"]
    check(chosen == ["5"] and charts == ["5"] and not console_errors(log),
          f"#tile=5 selected {chosen} and drew {charts}", failures)

    elements, errors = open_page(os.path.join(out, "tile.svg"), os.path.join(out, "tile.png"), "960,600")
    check(not errors, f"tile SVG console errors: {errors}", failures)
    drawn = with_class(elements, "rect", "region")
    check(len(drawn) == regions, f"tile SVG has {len(drawn)} regions, expected {regions}", failures)
    check(all(r["title"] for r in drawn), "a region of the tile SVG has no title", failures)
    # The page decodes its embedded regions into the same texts the SVG writer formats.
    svg_titles = [r["title"] for r in drawn]
    mismatches = [(a, b) for a, b in zip(page_titles, svg_titles) if a != b]
    check(not mismatches, f"page and SVG region titles differ, first: {mismatches[:1]}", failures)
    check(any(e["tag"] == "line" and "peak" in e["attrs"].get("class", "") for e in elements),
          "tile SVG has no peak mark", failures)
    svg_steps = [r["title"] for r in with_class(elements, "rect", "live-step")]
    check(len(svg_steps) == int(expected["steps"]), f"tile SVG has {len(svg_steps)} live steps, expected {expected['steps']}",
          failures)
    check(svg_steps == page_steps, f"page and SVG live steps differ: {page_steps[:2]} against {svg_steps[:2]}", failures)

    check_controls(out, expected, failures)

    for failure in failures:
        print("FAILED:", failure)
    print(f"screenshots: {os.path.join(out, 'board.png')}, {os.path.join(out, 'tile.png')}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
