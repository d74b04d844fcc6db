"""Shared fixtures: one small generated case, its files, and a memory plan drawn by hand."""

import os
import subprocess
from pathlib import Path

import hypothesis
import pytest

import tessel

# No example database: runs leave nothing in the directory they start from.
hypothesis.settings.register_profile("tessel", database=None)
hypothesis.settings.load_profile("tessel")

CLOCK_HZ = 1_500_000_000


@pytest.fixture(scope="session")
def case():
    """A generated case on 8 tiles: valid memory plan, programs and a profile layout."""
    return tessel.workload.generate(tiles=8, allocations=400, seed=3)


@pytest.fixture(scope="session")
def case_dir(case, tmp_path_factory):
    """The case's files as `tessel generate` writes them, plus its decoded report."""
    directory = tmp_path_factory.mktemp("case")
    case.write(directory)
    tessel.write(case.layout.decode(case.host_result, CLOCK_HZ), directory / "report.json")
    return directory


def allocation(tensor, tile, address, size, live_from, live_until, kind=None):
    """One allocation; `kind` a variant record (home when None)."""
    record = tessel.Allocation(
        tensor=tensor, tile=tile, address=address, size=size, live_from=live_from, live_until=live_until
    )
    if kind is not None:
        record.kind = tessel.AllocationKind(kind)
    return record


def schedule(*allocations, tile_count=8):
    return tessel.Schedule(tile_count=tile_count, allocations=list(allocations))


@pytest.fixture(scope="session")
def tool():
    """The `tessel` tool of the same build (TESSEL_TOOL, else beside the package in a build tree)."""
    path = os.environ.get("TESSEL_TOOL") or str(Path(tessel.__file__).resolve().parents[2] / "tessel-cli" / "tessel")
    if not os.access(path, os.X_OK):
        pytest.skip("the tessel tool is not built beside this package")

    def run(*arguments):
        return subprocess.run([path, *map(str, arguments)], capture_output=True, text=True, check=False)

    return run
