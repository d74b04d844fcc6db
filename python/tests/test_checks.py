"""Checks: the memory plan's problems, each record's consistency, programs against their schedule."""

import sys
import threading

import numpy as np
import pytest

import tessel

from conftest import allocation, schedule

# Tile 1: tensor 1 starts inside tensor 0 while both are live.
OVERLAP = [allocation(0, 1, 0x4C000, 64, 0, 4), allocation(1, 1, 0x4C020, 64, 2, 6)]
OVERLAP_MESSAGE = ("live tensors 1 (Home; ) and 0 (Home; ) overlap on tile 1: "
                   "0x4c020..0x4c060 at phases 2..6 and 0x4c000..0x4c040 at phases 0..4")


@pytest.mark.parametrize(
    "allocations, kind, tile, message",
    [
        (OVERLAP, "overlap", 1, OVERLAP_MESSAGE),
        ([allocation(2, 9, 0x4C000, 8, 0, 1)], "tile out of range", 9,
         "tensor 2 is allocated on tile 9, outside the 8-tile schedule"),
        ([allocation(3, 2, 0xFFFFFFF0, 32, 0, 1)], "address overflow", 2,
         "tensor 3 allocation address overflows on tile 2"),
        ([allocation(4, 3, 0x4C000, 8, 0, 1, tessel.AllocationKindHomeAlias(source=7))], "unbacked alias", 3,
         "tensor 4 alias 0x4c000..0x4c008@0..1 on tile 3 is not backed by source tensor 7 (local: ; global: )"),
    ],
)
def test_validate_returns_the_problem_with_the_library_message(allocations, kind, tile, message):
    plan = schedule(*allocations)
    problem = plan.validate()
    assert (problem.kind, problem.tile, problem.message) == (kind, tile, message)
    assert plan.problems() == [problem]
    assert tessel.ExecutableGraph(schedule=plan).validate() == problem


def test_problems_are_grouped_by_tile_and_cut_at_the_limit():
    plan = schedule(allocation(2, 9, 0x4C000, 8, 0, 1), *OVERLAP, allocation(3, 2, 0xFFFFFFF0, 32, 0, 1))
    # validate names the first allocation at fault; problems go tile by tile.
    assert plan.validate().kind == "tile out of range"
    problems = plan.problems()
    assert [(p.kind, p.tile) for p in problems] == [("overlap", 1), ("address overflow", 2), ("tile out of range", 9)]
    overlap = problems[0]
    assert (overlap.allocation.position, overlap.other.position) == (2, 1)
    assert (overlap.allocation.bytes, overlap.allocation.phases) == ((0x4C020, 0x4C060), (2, 6))
    assert plan.problems(limit=2) == problems[:2]
    assert plan.problems(threads=3) == problems
    assert plan.problems(limit=0) == []
    with pytest.raises(ValueError, match="^limit must be at least 0, found -1$"):
        plan.problems(limit=-1)


def test_a_valid_plan_has_no_problem(case):
    assert case.graph.validate() is None
    assert case.graph.problems() == []
    assert case.graph.check() == []
    assert case.layout.check() == []
    assert tessel.check_tile_programs(case.graph.schedule, case.programs) == []
    assert tessel.check_programs_against_schedule(case.graph.schedule, case.programs) == []


def test_consistency_checks_locate_each_problem(case):
    graph = tessel.loads(tessel.dumps(case.graph))
    moved = graph.schedule.allocations[3]
    moved.tile = 9
    graph.schedule.allocations[3] = moved
    problems = graph.check()
    assert [(p.path, p.message) for p in problems] == [
        ("/schedule/allocations/3/tile", "tile 9 is outside the 8-tile schedule")]
    assert str(problems[0]) == "/schedule/allocations/3/tile: tile 9 is outside the 8-tile schedule"
    assert graph.schedule.check() == problems
    programs = tessel.TileProgramList(case.programs)
    programs.append(tessel.TileProgram(tile=20))
    assert [p.message for p in tessel.check_programs_against_schedule(case.graph.schedule, programs)] == [
        "tile 20 program is outside the 8-tile schedule"]
    assert [p.path for p in tessel.check_tile_programs(case.graph.schedule, programs, limit=1)] == ["/programs/8/tile"]


VALUES = np.ones(1 << 18, dtype=np.float32)


@pytest.mark.parametrize(
    "call",
    [
        lambda case: tessel.f143.encode_blocks(VALUES),
        lambda case: tessel.place(case.graph),
        lambda case: tessel.profile_all_tiles(case.graph, case.programs),
        lambda case: tessel.plan_profile_buffer(case.graph, case.programs),
    ],
    ids=["f143.encode_blocks", "place", "profile_all_tiles", "plan_profile_buffer"],
)
def test_long_calls_let_other_threads_run(case, call):
    # The worker calls until the main thread has counted to 1000. With a
    # switch interval far beyond the test, a call that kept the GIL would
    # leave the main thread no turn until the worker gave up.
    started, counted, finished = threading.Event(), threading.Event(), threading.Event()

    def work():
        started.set()
        for _ in range(200):
            if counted.is_set():
                break
            call(case)
        finished.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        count = 0
        while not finished.is_set() and count < 1000:
            count += 1
        counted.set()
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert count == 1000
