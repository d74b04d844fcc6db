"""Writes python/tessel/__init__.pyi, the type stub of the package's top level.

The record classes come from the built module (their fields and the fields' Python types, as the
record descriptions give them); the functions and the other classes are written out below. Run it
after a record's fields change (the stub test says when):

    PYTHONPATH=build/dev/python /usr/bin/python3 python/make_stub.py
"""

from __future__ import annotations

import sys
from pathlib import Path

HEADER = '''"""Type stub of the package ``tessel`` (written by python/make_stub.py from the built module)."""

from __future__ import annotations

import os
from typing import Any, Iterable, Iterator, Sequence, overload

import numpy as np
import numpy.typing as npt

from . import f143 as f143, views as views, workload as workload
from ._columns import Columns

DEFAULT_MAX_INPUT_BYTES: int

class FormatError(ValueError):
    """A document that cannot be read, with the library's message, the JSON Pointer and the file."""
    message: str
    pointer: str
    file: str | None
    def __init__(self, message: str, pointer: str = "", file: str | None = None) -> None: ...

class InternalError(RuntimeError):
    """An invariant of the libraries that valid input cannot break was broken (a bug in tessel)."""

Record = Schedule | ExecutableGraph | TileProgramList | ProfileLayout | ProfileReport | MemoryProfile | TilePlacement

def read(path: str | os.PathLike[str], *, max_input_bytes: int = ...) -> Record:
    """The record of the document at `path`, whatever its kind."""
def loads(text: str) -> Record:
    """The record of a document given as text."""
def dumps(record: Record) -> str:
    """The document text of a record."""
def write(record: Record, path: str | os.PathLike[str]) -> None:
    """Writes the record's document to `path`, replacing the file only once the whole text is written."""

class Problem:
    """A problem of a record, located by the JSON Pointer of the value at fault."""
    @property
    def path(self) -> str: ...
    @property
    def message(self) -> str: ...

class ProblemAllocation:
    """One allocation named by an AllocationProblem."""
    @property
    def position(self) -> int: ...
    @property
    def tensor(self) -> int: ...
    @property
    def kind(self) -> AllocationKind: ...
    @property
    def bytes(self) -> tuple[int, int]: ...
    @property
    def phases(self) -> tuple[int, int]: ...

class AllocationProblem:
    """One problem of a memory plan."""
    @property
    def kind(self) -> str: ...
    @property
    def tile(self) -> int: ...
    @property
    def allocation(self) -> ProblemAllocation: ...
    @property
    def other(self) -> ProblemAllocation | None: ...
    @property
    def source(self) -> int | None: ...
    @property
    def message(self) -> str: ...

class ProgramProblem:
    """A tile program that does not match its schedule."""
    @property
    def tile(self) -> int: ...
    @property
    def step(self) -> int | None: ...
    @property
    def phase(self) -> int | None: ...
    @property
    def message(self) -> str: ...

def check_programs_against_schedule(schedule: Schedule, programs: TileProgramList) -> list[ProgramProblem]:
    """Every step of the tile programs that does not match the schedule."""
def check_tile_programs(schedule: Schedule, programs: TileProgramList, *, limit: int | None = None) -> list[Problem]:
    """The tile programs document's consistency with its schedule, located in the document."""

Granularity = str  # "graph", "phase" or "step"

def place(graph: ExecutableGraph, *, code_bytes: int = 65536, data_bytes: int = 4096, data_alignment: int = 8,
          runtime_end: int = 0x58000) -> tuple[TilePlacement, ExecutableGraph]:
    """Every tile's code and data regions and the relocated copy of `graph`, as `tessel place` plans them."""
def relocate(graph: ExecutableGraph, reservations: npt.ArrayLike) -> tuple[RelocationList, ExecutableGraph]:
    """Transient allocations moved out of per-tile reservations (shape (tiles, 2, 2)), on a copy of `graph`."""
def relocate_address(tile: int, address: int, relocations: RelocationList | Iterable[Relocation]) -> int:
    """`address` of `tile` moved with the relocation whose old range holds it, or unchanged."""
def find_free_region(allocations: AllocationList | Iterable[Allocation], *, tile: int, size: int, live_from: int,
                     live_until: int, arenas: Sequence[tuple[int, int] | tuple[int, int, str]],
                     alignment: int) -> int:
    """The first-fit address of `size` bytes on `tile` inside one of `arenas`."""
def allocate_from_occupied(occupied: npt.ArrayLike, *, size: int, arenas: Sequence[tuple[int, int] | tuple[int, int, str]],
                           alignment: int) -> tuple[int, npt.NDArray[np.uint32]]:
    """First fit around sorted occupied ranges: the address and the ranges with the new one inserted."""

class ProfileSteps:
    """The profile steps of one tile program and where each ends."""
    @property
    def steps(self) -> ProfileStepList: ...
    def boundaries(self) -> Columns:
        """One row per lowered step: after_sync and after_step."""
    def __len__(self) -> int: ...

def profile_steps(schedule: Schedule | ExecutableGraph, program: TileProgram, *,
                  granularity: Granularity = "step") -> ProfileSteps:
    """The profile steps of one tile program at `granularity`."""
def profile_all_tiles(schedule: Schedule | ExecutableGraph, programs: TileProgramList | Iterable[TileProgram], *,
                      granularity: Granularity = "step", threads: int = 1) -> list[ProfileSteps]:
    """`profile_steps` for every program, from one index of the schedule."""

class ProfileBuffer:
    """Where every profiled tile writes its samples in the host result."""
    @property
    def layout(self) -> ProfileLayout: ...
    @property
    def area_bytes(self) -> int: ...
    @property
    def host_result_bytes(self) -> int: ...

def plan_profile_buffer(schedule: Schedule | ExecutableGraph, programs: TileProgramList | Iterable[TileProgram], *,
                        granularity: Granularity = "step", boundary_samples: bool = True, output_offset: int = 0,
                        regions: Sequence[tuple[str, int, int]] | None = None) -> ProfileBuffer:
    """The profile layout `tessel profile` writes, with the sizes of the profile area and host result."""

def plan_static_templates(program: TileProgram, *, plan_addresses: Sequence[int], plan_rows: Sequence[Sequence[int]],
                          plan_patches: Sequence[StaticPlanPatch | None],
                          regions: Sequence[StaticTemplateRegion | tuple[str, Sequence[tuple[int, int]]]],
                          cursor: int = 0, cyclic: bool = False) -> StaticTemplatePlans:
    """One shared template per region of `program`: its steps, the instances' records and patches."""
'''

# Methods the package adds to record classes beside their fields.
METHODS = {
    "Schedule": [
        "def validate(self) -> AllocationProblem | None: ...",
        "def problems(self, limit: int | None = None, threads: int = 1) -> list[AllocationProblem]: ...",
        "def check(self, limit: int | None = None) -> list[Problem]: ...",
    ],
    "ExecutableGraph": [
        "def validate(self) -> AllocationProblem | None: ...",
        "def problems(self, limit: int | None = None, threads: int = 1) -> list[AllocationProblem]: ...",
        "def check(self, limit: int | None = None) -> list[Problem]: ...",
        "def memory_profile(self, *, threads: int = 1) -> MemoryProfile: ...",
    ],
    "ProfileLayout": [
        "def check(self, limit: int | None = None) -> list[Problem]: ...",
        "def decode(self, host_result: bytes | bytearray | memoryview | npt.NDArray[np.uint8], clock_hz: int)"
        " -> ProfileReport: ...",
    ],
    "ProfileReport": [
        "def check(self, limit: int | None = None) -> list[Problem]: ...",
        "def samples(self) -> Columns: ...",
    ],
    "MemoryProfile": ["def check(self, limit: int | None = None) -> list[Problem]: ..."],
}


def _name(type_name: str) -> str:
    return type_name.replace("tessel._tessel.", "")


def _doc(cls) -> str:
    return (cls.__doc__ or "").splitlines()[0].replace('"', "'")


def _record(cls) -> list[str]:
    lines = [f"class {cls.__name__}:", f'    """{_doc(cls)}"""']
    if hasattr(cls, "TYPES"):
        variants = [cls.__name__ + "".join(p.capitalize() for p in t.split("_")) for t in cls.TYPES]
        union = " | ".join(variants)
        lines += ["    TYPES: tuple[str, ...]", "    @property", "    def type(self) -> str: ...",
                  f"    value: {union}", f"    def __init__(self, value: {union}) -> None: ...",
                  "    def __getattr__(self, name: str) -> Any: ..."]
    else:
        types = {field: _name(t) for field, t in cls._field_types().items()}
        lines.append("    FIELDS: tuple[str, ...]")
        lines += [f"    {field}: {t}" for field, t in types.items()]
        keywords = ", ".join(f"{field}: {t} = ..." for field, t in types.items())
        lines.append(f"    def __init__(self, *, {keywords}) -> None: ..." if keywords else
                     "    def __init__(self) -> None: ...")
    lines += [f"    {method}" for method in METHODS.get(cls.__name__, [])]
    return lines


def _list(cls) -> list[str]:
    item = cls.__name__[: -len("List")]
    return [
        f"class {cls.__name__}:",
        f'    """{_doc(cls)}"""',
        f"    def __init__(self, items: Iterable[{item}] = ...) -> None: ...",
        "    def __len__(self) -> int: ...",
        "    @overload",
        f"    def __getitem__(self, index: int) -> {item}: ...",
        "    @overload",
        f"    def __getitem__(self, index: slice) -> {cls.__name__}: ...",
        f"    def __setitem__(self, index: int, value: {item}) -> None: ...",
        f"    def __iter__(self) -> Iterator[{item}]: ...",
        f"    def append(self, item: {item}) -> None: ...",
        "    def to_numpy(self) -> Columns: ...",
        "    def to_pandas(self) -> Any: ...",
    ]


def stub_text() -> str:
    """The stub of the built module's top level."""
    from tessel import _tessel

    blocks = [HEADER.rstrip("\n")]
    for name in sorted(dir(_tessel)):
        cls = getattr(_tessel, name)
        if not isinstance(cls, type) or name.startswith("_"):
            continue
        if name.endswith("List") and hasattr(cls, "_columns"):
            blocks.append("\n".join(_list(cls)))
        elif hasattr(cls, "FIELDS") or hasattr(cls, "TYPES"):
            blocks.append("\n".join(_record(cls)))
    return "\n\n".join(blocks) + "\n"


if __name__ == "__main__":
    # The package is imported from PYTHONPATH (a build tree), not from the sources beside this script.
    here = Path(__file__).resolve().parent
    sys.path = [entry for entry in sys.path if Path(entry or ".").resolve() != here]
    target = Path(__file__).resolve().parent / "tessel" / "__init__.pyi"
    target.write_text(stub_text())
    print(f"wrote {target}", file=sys.stderr)
