"""Whole-machine cases: the generator behind ``tessel generate``, for tests and experiments."""

from __future__ import annotations

import os
from dataclasses import dataclass

import numpy as np

from . import _tessel
from ._tessel.workload import DEFAULT_ALLOCATIONS, DEFAULT_SEED, DEFAULT_TILES


@dataclass
class Case:
    """A generated case: what ``tessel generate`` writes into its directory."""

    graph: "_tessel.ExecutableGraph"  # the executable graph and its schedule (graph.json)
    programs: "_tessel.TileProgramList"  # every tile's lowered program (programs.json)
    layout: "_tessel.ProfileLayout"  # the profile layout of the programs' steps (layout.json)
    host_result: np.ndarray  # uint8: a synthetic run's result for the layout (host-result.bin)

    def write(self, directory: str | os.PathLike) -> None:
        """Writes graph.json, programs.json, layout.json and host-result.bin into `directory` (made if missing)."""
        os.makedirs(directory, exist_ok=True)
        _tessel.write(self.graph, os.path.join(directory, "graph.json"))
        _tessel.write(self.programs, os.path.join(directory, "programs.json"))
        _tessel.write(self.layout, os.path.join(directory, "layout.json"))
        with open(os.path.join(directory, "host-result.bin"), "wb") as file:
            file.write(self.host_result.tobytes())


def generate(*, tiles: int = DEFAULT_TILES, allocations: int = DEFAULT_ALLOCATIONS, seed: int = DEFAULT_SEED) -> Case:
    """A deterministic whole-machine case of about `allocations` allocations on `tiles` logical tiles.

    The same parameters and defaults as ``tessel generate``; the memory plan is valid by construction,
    and ``case.layout.decode(case.host_result, clock_hz)`` gives a report whose every step ends after
    it starts. The GIL is released while the case is made.
    """
    return Case(*_tessel.workload._generate(tiles=tiles, allocations=allocations, seed=seed))


__all__ = ["Case", "generate", "DEFAULT_TILES", "DEFAULT_ALLOCATIONS", "DEFAULT_SEED"]
