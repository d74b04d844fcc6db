"""The Python package against the libraries it wraps, in one run on the same inputs.

Each row times the package's call from Python and the library's call on the same buffer or record,
timed in C++ by ``tessel._tessel._bench`` (a loop with the GIL released and no Python in between).
Times are CPU seconds of the calling thread (``time.thread_time`` here, the same clock in C++), so
a busy machine does not count the time the thread waits for a core; runs alternate between the two
sides and the best of each is kept. The ratio is Python's best over C++'s best, checked against
its target.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench.py [--quick]

``./dev.sh bench`` runs it after the C++ suite. Exit status 0 whatever the figures (a benchmark
reports, the reader judges); --quick takes small inputs, to check that the script runs.
"""

from __future__ import annotations

import argparse
import os
import tempfile
import time

import numpy as np

import tessel
from tessel._tessel import _bench


def best_of(call, repeats):
    """The least CPU seconds of `repeats` calls of `call` timed from Python."""
    best = float("inf")
    for _ in range(repeats):
        start = time.thread_time()
        call()
        best = min(best, time.thread_time() - start)
    return best


def compare(python_call, cpp_times, rounds):
    """Best CPU seconds of the Python call and of the C++ loop, alternating `rounds` times."""
    python, cpp = float("inf"), float("inf")
    for _ in range(rounds):
        python = min(python, best_of(python_call, 1))
        cpp = min(cpp, min(cpp_times()))
    return python, cpp


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small inputs: check that the script runs")
    options = parser.parse_args()
    f143_bytes = (1 << 20) if options.quick else (64 << 20)
    allocations = 10_000 if options.quick else 1_000_000
    rounds = 2 if options.quick else 5
    rows = []

    values = np.random.default_rng(1).standard_normal(f143_bytes // 4, dtype=np.float32)
    block = tessel.f143.DEFAULT_BLOCK_SIZE
    codes = np.empty(values.size, dtype=np.uint8)
    scales = np.empty(-(-values.size // block), dtype=np.int8)
    decoded = np.empty_like(values)
    python, cpp = compare(lambda: tessel.f143.encode_blocks(values, out=codes, scales=scales),
                          lambda: _bench.f143_encode_blocks(values, block, scales, codes, 1), rounds)
    rows.append((f"f143.encode_blocks, {f143_bytes >> 20} MiB", python, cpp, "C++ call", 1.1))
    python, cpp = compare(lambda: tessel.f143.decode_blocks(codes, scales, out=decoded),
                          lambda: _bench.f143_decode_blocks(codes, block, scales, decoded, 1), rounds)
    rows.append((f"f143.decode_blocks, {f143_bytes >> 20} MiB", python, cpp, "C++ call", 1.1))

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "graph.json")
        graph = tessel.workload.generate(allocations=allocations).graph
        tessel.write(graph, path)
        count = len(graph.schedule.allocations)
        del graph
        read_rounds = max(2, rounds // 2)
        python, cpp = compare(lambda: tessel.read(path), lambda: _bench.read_executable_graph(path, 1), read_rounds)
        rows.append((f"tessel.read, {count} allocations", python, cpp, "C++ reader", 1.2))
        read_seconds = python
        graph = tessel.read(path)
    allocation_list = graph.schedule.allocations
    columns = best_of(lambda: allocation_list.to_numpy(), rounds)
    rows.append((f"allocations.to_numpy(), {count} rows", columns, read_seconds, "tessel.read", 0.3))
    python, cpp = compare(lambda: graph.problems(), lambda: _bench.find_allocation_problems(graph.schedule, 1), rounds)
    rows.append((f"graph.problems(), {count} allocations", python, cpp, "C++ call", 1.05))

    load = os.getloadavg()
    print(f"tessel Python benchmark: {os.cpu_count()} CPUs, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print(f"{'what (CPU ms of the calling thread)':<42} {'ms':>9} {'baseline':>12} {'ms':>9} {'ratio':>7} {'target':>7}")
    for what, seconds, baseline_seconds, baseline, target in rows:
        ratio = seconds / baseline_seconds
        # The targets are for the full sizes; at --quick sizes the fixed cost of a call dominates.
        verdict = "" if ratio <= target or options.quick else "  MISSED"
        print(f"{what:<42} {seconds * 1e3:9.2f} {baseline:>12} {baseline_seconds * 1e3:9.2f} "
              f"{ratio:7.3f} {target:7.2f}{verdict}")


if __name__ == "__main__":
    main()
