"""tessel for Python: the records, documents, checks, planners and f143 encoding of tessel's libraries.

    import tessel
    graph = tessel.read("case/graph.json")          # the record of whatever kind the file holds
    columns = graph.schedule.allocations.to_numpy()  # a dict of typed numpy arrays
    problem = graph.validate()                       # the first problem of the memory plan, or None
    tessel.write(graph, "copy.json")                 # the same bytes back

Records are classes with the fields of the documents (``docs/FORMATS.md``); lists of records
(``AllocationList``, ``ProfileStepList``, ...) hold their items in C++ and give Python objects only
for the items asked for, and columns with ``to_numpy()`` / ``to_pandas()``.
"""

from __future__ import annotations

from . import _columns, _tessel
from ._errors import FormatError, InternalError
from ._tessel import (  # noqa: F401
    DEFAULT_MAX_INPUT_BYTES,
    AllocationProblem,
    Problem,
    ProblemAllocation,
    ProgramProblem,
    allocate_from_occupied,
    check_programs_against_schedule,
    check_tile_programs,
    dumps,
    find_free_region,
    loads,
    place,
    plan_profile_buffer,
    plan_static_templates,
    profile_all_tiles,
    profile_steps,
    read,
    relocate,
    relocate_address,
    write,
)

# Every record class and record list of the extension module, by its name.
for _name in dir(_tessel):
    _value = getattr(_tessel, _name)
    if isinstance(_value, type) and not _name.startswith("_"):
        globals()[_name] = _value
        if _name.endswith("List"):
            _value.to_numpy = _columns.to_numpy
            _value.to_pandas = _columns.to_pandas
del _name, _value


def _samples(self) -> _columns.Columns:
    """One row per sample, tiles in report order, as columns (``.to_pandas()`` for a DataFrame).

    logical_tile (int32, -1 where no logical tile maps), physical_tile, step_index (the step's
    local_index), phase, kind, kernel, operation, start_cycle and end_cycle (the 32-bit readings),
    start_ns and duration_ns (uint64: the counter's wraps undone per tile, at the report's clock).
    """
    return _columns.Columns(self._sample_columns())


ProfileReport.samples = _samples  # type: ignore[name-defined] # noqa: F821


def _boundaries(self) -> _columns.Columns:
    """One row per lowered step of the program, as columns: after_sync and after_step (bool), whether a
    profile step ends after the step's synchronisation and after the step itself.
    """
    return _columns.Columns(self._boundary_columns())


ProfileSteps.boundaries = _boundaries  # type: ignore[name-defined] # noqa: F821

from . import f143, views, workload  # noqa: E402

__all__ = [name for name in globals() if not name.startswith("_") and name != "annotations"]
