"""Views: per-tile statistics against a sweep of the regions, the page and the picture."""

import pytest

import tessel


def peak_by_sweep(tile):
    """Peak live bytes of one tile's regions: every phase boundary, frees first; aliases lie inside
    their source's bytes."""
    regions = [r for r in tile.regions if r.category != "home_alias"]
    events = sorted([(r.live_from, r.size) for r in regions] + [(r.live_until, -r.size) for r in regions])
    live = peak = 0
    for _, change in events:
        live += change
        peak = max(peak, live)
    return peak


def test_statistics_have_one_row_per_tile_with_its_peak(case):
    profile = case.graph.memory_profile()
    columns = tessel.views.statistics(profile)
    assert columns["logical_tile"].tolist() == [tile.logical_tile for tile in profile.tiles]
    # The generated homes and staging buffers do not overlap, so the peak is the sweep's.
    assert columns["peak_bytes"].tolist() == [peak_by_sweep(tile) for tile in profile.tiles]
    threaded = tessel.views.statistics(case.graph, threads=2)
    assert all((threaded[name] == values).all() for name, values in columns.items())


def live_by_union(tile, phase):
    """Bytes of tile memory covered by the regions live in `phase` (a byte two regions share counts once)."""
    ranges = sorted((r.address, r.address + r.size) for r in tile.regions if r.live_from <= phase < r.live_until)
    covered = reached = 0
    for start, end in ranges:
        covered += max(0, end - max(start, reached))
        reached = max(reached, end)
    return covered


def test_live_bytes_steps_and_headroom_follow_the_regions(case):
    profile = case.graph.memory_profile()
    steps = tessel.views.live_bytes(profile)
    columns = tessel.views.statistics(profile)
    for row, tile in enumerate(profile.tiles):
        mine = steps["logical_tile"] == tile.logical_tile
        phases, values = steps["phase"][mine].tolist(), steps["bytes"][mine].tolist()
        assert phases == sorted(set(phases))
        assert all(live_by_union(tile, phase) == value for phase, value in zip(phases, values))
        assert max(values) == columns["peak_bytes"][row]
        assert columns["headroom"][row] == profile.memory_size - columns["peak_bytes"][row]
        assert columns["largest_free_address"][row] >= -1


def test_board_and_tile_show_themselves_and_save(case, tmp_path):
    page = tessel.views.board(case.graph, title="case")
    assert page._repr_html_().startswith("<!DOCTYPE html>") and "<title>case</title>" in page.text
    assert tessel.views.board(case.graph, title="case").text == page.text
    chart = tessel.views.tile(case.graph.memory_profile(), 3)
    assert chart._repr_svg_().startswith("<svg ") and "<title>tile 3 " in chart.text
    chart.save(tmp_path / "tile.svg")
    assert (tmp_path / "tile.svg").read_text() == chart.text


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda case: tessel.views.tile(case.graph, 8), ValueError, "the memory profile has no logical tile 8"),
        (lambda case: tessel.views.board(case.layout), TypeError,
         "expected an ExecutableGraph or a MemoryProfile, found ProfileLayout"),
    ],
)
def test_views_refuse_what_they_cannot_show(case, call, error, message):
    with pytest.raises(error) as raised:
        call(case)
    assert str(raised.value) == message


def test_summary_tables_add_up_to_the_samples(case):
    report = case.layout.decode(case.host_result, 1_500_000_000)
    summary = tessel.views.summarize(report)
    samples = report.samples()
    assert summary.kernels["calls"].sum() == len(samples["kind"])
    compute = samples["kind"] == "compute"
    for kernel, calls in zip(summary.kernels["kernel"], summary.kernels["calls"]):
        if kernel:
            assert calls == (samples["kernel"][compute] == kernel).sum()
    assert summary.tiles["physical_tile"].tolist() == sorted(tile.physical_tile for tile in report.tiles)
    assert str(summary).startswith("kernels (")


def test_chrome_trace_is_written_whole_or_not_at_all(case, tmp_path):
    import json

    report = case.layout.decode(case.host_result, 1_500_000_000)
    path = tmp_path / "trace.json"
    tessel.views.write_chrome_trace(report, path, graph=case.graph)
    events = json.loads(path.read_text())["traceEvents"]
    slices = [event for event in events if event["ph"] == "X"]
    assert len(slices) == len(report.samples()["kind"])
    path.write_text("kept")
    with pytest.raises(ValueError, match="^profile clock rate is zero$"):
        tessel.views.write_chrome_trace(case.layout.decode(case.host_result, 0), path)
    assert path.read_text() == "kept"
