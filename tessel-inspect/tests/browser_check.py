"""Opens the generated board page and tile SVG in headless chromium.

    browser_check.py GENERATOR OUTPUT_DIR

Runs GENERATOR (tessel_memory_pages) into OUTPUT_DIR, then for each page
dumps the DOM after the page's scripts ran and fails on any console message
or uncaught exception. It checks the DOM: 1472 tile cells with titles, the
selected tile marked, one region rectangle with a title per region of the
drawn tile, the same region titles in the page as in the SVG (the page's
decoder against the C++ encoder), the page's ready mark and the SVG's peak
mark. A screenshot of each is kept in OUTPUT_DIR. Exits 77 (skipped) when
chromium is not installed.
"""

import html.parser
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
ALLOCATIONS = "20000"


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


def main():
    if not os.path.exists(CHROMIUM):
        print(f"skipped: {CHROMIUM} is not installed")
        return SKIP
    generator, out = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([generator, out, ALLOCATIONS], check=True)
    expected = dict(line.split() for line in open(os.path.join(out, "expected.txt")))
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

    for failure in failures:
        print("FAILED:", failure)
    print(f"screenshots: {os.path.join(out, 'board.png')}, {os.path.join(out, 'tile.png')}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
