"""Type stub of ``tessel.workload``: the whole-machine case generator behind ``tessel generate``."""

import os

import numpy as np
import numpy.typing as npt

from . import ExecutableGraph, ProfileLayout, TileProgramList

DEFAULT_TILES: int
DEFAULT_ALLOCATIONS: int
DEFAULT_SEED: int

class Case:
    """A generated case: what ``tessel generate`` writes into its directory."""
    graph: ExecutableGraph
    programs: TileProgramList
    layout: ProfileLayout
    host_result: npt.NDArray[np.uint8]
    def __init__(self, graph: ExecutableGraph, programs: TileProgramList, layout: ProfileLayout,
                 host_result: npt.NDArray[np.uint8]) -> None: ...
    def write(self, directory: str | os.PathLike[str]) -> None:
        """Writes graph.json, programs.json, layout.json and host-result.bin into `directory`."""

def generate(*, tiles: int = ..., allocations: int = ..., seed: int = ...) -> Case:
    """A deterministic whole-machine case of about `allocations` allocations on `tiles` logical tiles."""
