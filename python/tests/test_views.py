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
