"""The board page of the So400m case with 8-bit weights: its size, and how long headless chromium takes
until the page can be used.

    board_page_bench.py GENERATOR DIR [--runs N] [--case MODEL[:LAYERS[:f8]]]

GENERATOR is tessel_memory_pages; it writes DIR/board.html once (a page already there from the same
case is reused). Each run opens the page in headless chromium with a fresh profile and reads back,
through --dump-dom, the milliseconds from navigation until the page's script had decoded every tile
and drawn the board, the heat strip and the selected tile (`data-ready-after` on the page's body,
from `performance.now()`). The figures are wall times, so the machine's load is printed beside them.
Targets: a page of at most 30 MB, interactive in under 2 s.

``./dev.sh bench`` runs it after the C++ suite. Exit status 0 whatever the figures (a benchmark
reports, the reader judges); it prints a message and exits 0 when chromium is not installed.
"""

import argparse
import os
import re
import statistics
import subprocess
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]
SIZE_TARGET_MB = 30.0
READY_TARGET_S = 2.0


def ready_after(page):
    """Milliseconds from navigation until the page was ready, and the wall seconds chromium ran."""
    with tempfile.TemporaryDirectory(prefix="tessel-chromium-") as profile:
        start = time.monotonic()
        result = subprocess.run([CHROMIUM, *FLAGS, f"--user-data-dir={profile}", "--dump-dom",
                                 "file://" + os.path.abspath(page)], capture_output=True, text=True, timeout=300)
        wall = time.monotonic() - start
    found = re.search(r'<body[^>]*\bdata-ready-after="(\d+)"', result.stdout)
    if result.returncode != 0 or not found:
        raise SystemExit(f"chromium did not report the page ready (status {result.returncode}):\n"
                         f"{result.stderr[-2000:]}")
    return int(found.group(1)), wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("generator", help="tessel_memory_pages")
    parser.add_argument("directory", help="where the page is written or reused")
    parser.add_argument("--runs", type=int, default=5, help="chromium runs (default 5)")
    parser.add_argument("--case", default="siglip-so400m-14-384:0:f8", help="the case, as tessel_memory_pages takes it")
    options = parser.parse_args()
    if not os.path.exists(CHROMIUM):
        print(f"board page: skipped, {CHROMIUM} is not installed")
        return 0

    page = os.path.join(options.directory, "board.html")
    stamp = os.path.join(options.directory, "case.txt")
    reused = os.path.exists(page) and os.path.exists(stamp) and open(stamp).read() == options.case
    if not reused:
        start = time.monotonic()
        subprocess.run([options.generator, options.directory, options.case], check=True)
        with open(stamp, "w") as file:
            file.write(options.case)
        print(f"board page: wrote {page} in {time.monotonic() - start:.1f} s")
    size_mb = os.path.getsize(page) / 1e6
    load = os.getloadavg()[0]
    times = [ready_after(page) for _ in range(options.runs)]
    ready = sorted(ms / 1000 for ms, _ in times)
    walls = sorted(wall for _, wall in times)
    print(f"board page of {options.case}{' (reused)' if reused else ''}, {options.runs} chromium runs, "
          f"load average {load:.1f} at the start")
    print(f"  {'size':<34} {size_mb:8.1f} MB   target {SIZE_TARGET_MB:.0f} MB   "
          f"{'met' if size_mb <= SIZE_TARGET_MB else 'MISSED'}")
    print(f"  {'interactive after, best / median':<34} {ready[0]:6.2f} s / {statistics.median(ready):.2f} s   "
          f"target {READY_TARGET_S:.0f} s   {'met' if statistics.median(ready) < READY_TARGET_S else 'MISSED'}")
    print(f"  {'chromium run, start to exit':<34} {walls[0]:6.2f} s / {statistics.median(walls):.2f} s")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
