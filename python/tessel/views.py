"""Memory maps as statistics, pages and pictures: what ``tessel stats`` and ``tessel memory-map`` show.

Each function takes an ``ExecutableGraph`` (its memory map is made with ``graph.memory_profile()``)
or a ``MemoryProfile``. The page and the picture show themselves in Jupyter and save to files; they
are self-contained (no network, no outside scripts or fonts).
"""

from __future__ import annotations

import os

from . import _tessel
from ._columns import Columns


def _profile(source, threads: int = 1):
    if isinstance(source, _tessel.ExecutableGraph):
        return source.memory_profile(threads=threads)
    if isinstance(source, _tessel.MemoryProfile):
        return source
    raise TypeError(f"expected an ExecutableGraph or a MemoryProfile, found {type(source).__name__}")


def statistics(source, *, threads: int = 1) -> Columns:
    """One row per tile of the memory map: peak bytes, the peak's phase (-1 when nothing is ever live),
    lowest start and high water (bytes from the memory base), fragmentation, the largest free block at
    the peak phase and its address (-1 when no byte is free), the headroom (bytes of tile memory not
    live at the peak phase), and the peak's bytes by category. ``.to_pandas()`` gives a DataFrame."""
    return Columns(_tessel.views._statistics_columns(_profile(source, threads), threads=threads))


def live_bytes(source, *, threads: int = 1) -> Columns:
    """Every tile's live bytes over phases, as steps: one row per change, with the logical tile, the
    first phase of the step and its bytes, which hold until the tile's next row (the last row of a tile
    holds to the end). Tiles in memory-map order. ``.to_pandas()`` gives a DataFrame."""
    return Columns(_tessel.views._live_bytes_columns(_profile(source, threads), threads=threads))


class _Document:
    """Text that shows itself in Jupyter and saves to a file."""

    def __init__(self, text: str):
        self.text = text

    def save(self, path: str | os.PathLike) -> None:
        """Writes the text to `path` (UTF-8)."""
        with open(path, "w", encoding="utf-8") as file:
            file.write(self.text)

    def __str__(self) -> str:
        return self.text


class BoardPage(_Document):
    """The whole board's memory map as one HTML page (click a tile for its chart)."""

    def _repr_html_(self) -> str:
        return self.text


class TileChart(_Document):
    """One tile's memory as an SVG picture: addresses over phases."""

    def _repr_svg_(self) -> str:
        return self.text


def board(source, *, title: str = "tessel memory map", threads: int = 1) -> BoardPage:
    """The board page of `source`, as ``tessel memory-map --format html`` writes it."""
    return BoardPage(_tessel.views._board_html(_profile(source, threads), title=title, threads=threads))


def tile(source, logical_tile: int) -> TileChart:
    """The SVG chart of one logical tile, as ``tessel memory-map --format svg --tile N`` writes it.
    Raises ValueError when the memory map has no such tile."""
    return TileChart(_tessel.views._tile_svg(_profile(source), logical_tile))


class Summary:
    """Where a run's cycles went: ``kernels``, ``tiles`` and ``regions`` as columns (``.to_pandas()``
    each), and ``str(summary)`` the tables as ``tessel summary`` prints them."""

    def __init__(self, kernels, tiles, regions, text):
        self.kernels = Columns(kernels)  # per kind and kernel: calls, total/min/max/mean cycles, total_ns, share
        self.tiles = Columns(tiles)  # per physical tile: span and cycles by kind
        self.regions = Columns(regions)  # per semantic region: phases, samples, cycles by kind, share
        self.text = text

    def __str__(self) -> str:
        return self.text


def summarize(report) -> Summary:
    """The summary tables of a ProfileReport. Raises ValueError for a report whose clock rate is 0."""
    return Summary(*_tessel.views._summary(report))


write_chrome_trace = _tessel.views.write_chrome_trace

__all__ = ["BoardPage", "Summary", "TileChart", "board", "statistics", "summarize", "tile", "write_chrome_trace"]
