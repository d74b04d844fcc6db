"""Type stub of ``tessel.views``: memory maps and profiles as statistics, pages, pictures and tables."""

import os

from . import ExecutableGraph, MemoryProfile, ProfileReport
from ._columns import Columns

def statistics(source: ExecutableGraph | MemoryProfile, *, threads: int = 1) -> Columns:
    """One row per tile of the memory map."""
def live_bytes(source: ExecutableGraph | MemoryProfile, *, threads: int = 1) -> Columns:
    """Every tile's live bytes over phases, as steps."""

class BoardPage:
    """The whole board's memory map as one HTML page."""
    text: str
    def __init__(self, text: str) -> None: ...
    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the text to `path` (UTF-8)."""
    def _repr_html_(self) -> str: ...

class TileChart:
    """One tile's memory as an SVG picture."""
    text: str
    def __init__(self, text: str) -> None: ...
    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the text to `path` (UTF-8)."""
    def _repr_svg_(self) -> str: ...

def board(source: ExecutableGraph | MemoryProfile, *, title: str = "tessel memory map", threads: int = 1) -> BoardPage:
    """The board page of `source`."""
def tile(source: ExecutableGraph | MemoryProfile, logical_tile: int) -> TileChart:
    """The SVG chart of one logical tile."""

class Summary:
    """Where a run's cycles went: kernels, tiles and regions as columns."""
    kernels: Columns
    tiles: Columns
    regions: Columns
    text: str

def summarize(report: ProfileReport) -> Summary:
    """The summary tables of a ProfileReport."""
def write_chrome_trace(report: ProfileReport, path: str | os.PathLike[str], *,
                       graph: ExecutableGraph | None = None) -> None:
    """The report as a Chrome trace."""
