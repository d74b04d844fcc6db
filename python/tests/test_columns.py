"""Columns: every row equal to its record, typed arrays, samples with the counter's wraps undone."""

import sys

import numpy as np
import pytest

import tessel

from conftest import CLOCK_HZ


@pytest.mark.parametrize("seed", [1, 2, 7])
def test_allocation_columns_equal_the_records(seed):
    allocations = tessel.workload.generate(tiles=5, allocations=300, seed=seed).graph.schedule.allocations
    columns = allocations.to_numpy()
    assert {name: str(values.dtype) for name, values in columns.items() if values.dtype.kind != "U"} == {
        "tensor": "uint64", "tile": "uint16", "address": "uint32", "size": "uint32",
        "live_from": "uint64", "live_until": "uint64", "kind_source": "uint64", "kind_phase": "uint64",
    }
    for row, record in enumerate(allocations):
        kind = record.kind
        expected = dict(
            tensor=record.tensor, tile=record.tile, address=record.address, size=record.size,
            live_from=record.live_from, live_until=record.live_until, kind=kind.type,
            kind_source=kind.source if kind.type == "home_alias" else 0,
            kind_phase=kind.phase if kind.type == "exchange_staging" else 0,
        )
        assert {name: values[row] for name, values in columns.items()} == expected
    frame = allocations.to_pandas()
    assert list(frame.columns) == list(columns) and len(frame) == len(allocations)
    assert str(frame["kind"].dtype) == "category"
    assert set(frame["kind"].cat.categories) == {"home", "home_alias", "exchange_staging"}


def test_lists_of_variants_and_nested_records_make_columns(case):
    steps = case.programs[1].steps.to_numpy()
    assert set(steps["type"]) <= {"exchange", "compute", "idle"}
    assert list(steps)[:4] == ["type", "phase", "epoch", "op"]
    for row, step in enumerate(case.programs[1].steps):
        assert steps["phase"][row] == step.phase
    report = case.layout.decode(case.host_result, CLOCK_HZ)
    samples = report.tiles[0].samples.to_numpy()
    assert list(samples)[:4] == ["start_cycle", "end_cycle", "step_local_index", "step_phase"]
    assert samples["step_kernel"].dtype.kind == "U"
    empty = tessel.AllocationList().to_numpy()
    assert all(len(values) == 0 for values in empty.values()) and len(empty) == 9


def unwrapped(readings):
    """Each reading as the first count at or after the previous one with those low 32 bits."""
    counts, last = [], None
    for reading in readings:
        last = reading if last is None else last + ((reading - last) % 2**32)
        counts.append(last)
    return counts


def test_samples_have_one_row_per_sample_with_times_unwrapped(case):
    report = case.layout.decode(case.host_result, CLOCK_HZ)
    samples = report.samples()
    rows = 0
    for tile in report.tiles:
        readings = [cycle for sample in tile.samples for cycle in (sample.start_cycle, sample.end_cycle)]
        counts = unwrapped(readings)
        for i, sample in enumerate(tile.samples):
            start_ns = (counts[2 * i] * 10**9 * 2 + CLOCK_HZ) // (2 * CLOCK_HZ)
            end_ns = (counts[2 * i + 1] * 10**9 * 2 + CLOCK_HZ) // (2 * CLOCK_HZ)
            row = rows + i
            assert samples["physical_tile"][row] == tile.physical_tile
            assert samples["step_index"][row] == sample.step.local_index
            assert (samples["kind"][row], samples["kernel"][row], samples["operation"][row]) == (
                sample.step.kind, sample.step.kernel, sample.step.operation)
            assert (samples["start_cycle"][row], samples["end_cycle"][row]) == (sample.start_cycle, sample.end_cycle)
            assert (samples["start_ns"][row], samples["duration_ns"][row]) == (start_ns, end_ns - start_ns)
        rows += len(tile.samples)
    assert len(samples["start_ns"]) == rows
    assert samples.to_pandas()["kernel"].dtype == "category"


def test_samples_of_a_report_without_a_clock_are_refused(case):
    report = case.layout.decode(case.host_result, 0)
    with pytest.raises(ValueError, match="^the report's clock_hz is 0: its cycles have no duration$"):
        report.samples()


def test_to_pandas_says_how_to_install_pandas_when_missing(case, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="apt install python3-pandas"):
        case.graph.schedule.allocations.to_pandas()


@pytest.mark.parametrize(
    "readings, starts, durations",
    [
        ([(0xFFFFFF00, 0x10)], [0xFFFFFF00], [0x110]),
        ([(0x100, 0x50)], [0x100], [2**32 - 0xB0]),
        ([(0x10, 0x20), (0x05, 0x08)], [0x10, 2**32 + 0x05], [0x10, 0x03]),
    ],
)
def test_sample_times_undo_the_counter_wrap(readings, starts, durations):
    step = tessel.ProfileStep(kind="compute", kernel="gemm", operation="op")
    samples = [tessel.Sample(start_cycle=start, end_cycle=end, step=step) for start, end in readings]
    report = tessel.ProfileReport(clock_hz=10**9, tiles=[tessel.TileProfile(physical_tile=5, samples=samples)])
    columns = report.samples()
    assert columns["start_ns"].tolist() == starts and columns["duration_ns"].tolist() == durations
