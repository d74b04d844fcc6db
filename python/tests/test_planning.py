"""Planning: placement and relocation, arena allocation, profile steps and the profile buffer plan,
each against the tool's output or an independent reading of the records."""

import numpy as np
import pytest

import tessel

from conftest import allocation, schedule

PLACEMENTS = [
    {},
    {"code_bytes": 0x8000, "data_bytes": 0x2000, "data_alignment": 64, "runtime_end": 0x60000},
]


@pytest.mark.parametrize("options", PLACEMENTS)
def test_place_writes_what_the_tool_writes(case, case_dir, tool, tmp_path, options):
    before = tessel.read(case_dir / "graph.json")
    plan, placed = tessel.place(before, **options)
    flags = [f"--{name.replace('_', '-')}={value}" for name, value in options.items()]
    run = tool("place", case_dir / "graph.json", "--format", "json", "-o", tmp_path / "plan.json",
               "--relocated", tmp_path / "placed.json", *flags)
    assert run.returncode == 0, run.stderr
    assert tessel.dumps(plan) == (tmp_path / "plan.json").read_text()
    assert tessel.dumps(placed) == (tmp_path / "placed.json").read_text()
    assert before == case.graph  # the argument is not changed
    assert len(plan.tiles) == case.graph.schedule.tile_count and len(plan.relocations) > 0
    columns = plan.relocations.to_numpy()
    assert list(columns["new_start"]) == [r.new_start for r in plan.relocations]
    assert placed.validate() is None


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"code_bytes": 0xFFFFFFFF}, ValueError, "4294967295 bytes of code do not fit in tile memory"),
        ({"data_alignment": 3}, ValueError, "data region size must be nonzero and alignment must be a power of two"),
        ({"data_bytes": 0}, ValueError, "data region size must be nonzero and alignment must be a power of two"),
        ({"data_bytes": -1}, ValueError, "data_bytes: expected an integer from 0 to 4294967295, found -1"),
        ({"code_bytes": "64"}, TypeError, "code_bytes: expected an int, found str"),
    ],
)
def test_place_errors_carry_the_library_message(case, case_dir, tool, options, error, message):
    with pytest.raises(error) as raised:
        tessel.place(case.graph, **options)
    assert str(raised.value) == message
    if error is ValueError and not message.startswith("data_bytes:"):
        flags = [f"--{name.replace('_', '-')}={value}" for name, value in options.items()]
        run = tool("place", case_dir / "graph.json", *flags)
        if run.returncode == 1:  # the options the tool's parser lets through reach the library
            assert run.stderr.rstrip("\n").endswith(message)


def test_place_takes_an_executable_graph_only(case):
    with pytest.raises(TypeError, match="^graph must be an ExecutableGraph, found Schedule$"):
        tessel.place(case.graph.schedule)
    with pytest.raises(TypeError):
        tessel.place(case.graph, 65536)  # options are keywords


def reservations_of(plan):
    """The reservation placement makes of each tile's code and data."""
    return np.array([[[t.code.start, t.code.end], [t.data.start, t.data.end]] for t in plan.tiles], dtype=np.uint32)


def test_relocation_alone_moves_what_placement_moves(case):
    plan, placed = tessel.place(case.graph)
    relocations, relocated = tessel.relocate(case.graph, reservations_of(plan))
    assert relocations == plan.relocations
    assert relocated == placed
    # A nested list is the same reservation.
    assert tessel.relocate(case.graph, reservations_of(plan).tolist())[0] == relocations
    moved = next(r for r in relocations if r.new_start != r.old_start)
    assert tessel.relocate_address(moved.tile, moved.old_start + 4, relocations) == moved.new_start + 4
    assert tessel.relocate_address(moved.tile, moved.old_end, relocations) == moved.old_end  # end excluded
    assert tessel.relocate_address(moved.tile, moved.old_start, list(relocations)) == moved.new_start


@pytest.mark.parametrize(
    "reservations, error, message",
    [
        (np.zeros((8, 2)), ValueError, "reservations must be an array of shape (tiles, 2, 2): per logical tile two "
                                       "[start, end) address ranges, found shape (8, 2)"),
        ([], ValueError, "no measured executable reservation for tile 0"),
        (np.full((8, 2, 2), -1), ValueError, "reservations must hold addresses from 0 to 4294967295, found -1"),
        ("none", TypeError, "reservations must be an array of shape (tiles, 2, 2): per logical tile two "
                            "[start, end) address ranges"),
    ],
)
def test_relocate_refuses_bad_reservations(case, reservations, error, message):
    with pytest.raises(error) as raised:
        tessel.relocate(case.graph, reservations)
    assert str(raised.value) == message


# Tile 1, addresses down from 0x100 in steps of 0x100, phases across (tile 2 fills everything):
#
#   0x100  AAAA....   A: phases [0, 4)
#   0x200  ........
#   0x300  ..BBBB..   B: phases [2, 6)
#   0x400  ........
ARENA_PLAN = schedule(
    allocation(0, 1, 0x100, 0x100, 0, 4),
    allocation(1, 1, 0x300, 0x100, 2, 6),
    allocation(2, 2, 0x0, 0x1000, 0, 10),
)
ARENA = [(0x100, 0x1000)]


@pytest.mark.parametrize(
    "size, live, arenas, alignment, expected",
    [
        (0x100, (0, 4), ARENA, 0x100, 0x200),  # between A and B
        (0x100, (4, 6), ARENA, 0x100, 0x100),  # A has ended: lifetimes that touch do not overlap
        (0x200, (0, 6), ARENA, 0x100, 0x400),  # the gap is too small
        (0x100, (0, 6), [(0x100, 0x1000, "high")], 0x100, 0xF00),
        (0x80, (0, 6), [(0x100, 0x180), (0x800, 0x900)], 0x80, 0x800),  # the first arena is full
        (0x100, (0, 6), [(0x1000, 0x800)], 0x100, "SRAM allocation failed: invalid SRAM arena allocation"),
        (0x100, (0, 6), [], 0x100, "SRAM allocation failed: allocation requires an SRAM arena"),
        (0x100, (0, 6), ARENA, 3, "SRAM allocation failed: invalid SRAM arena allocation"),
        (0x1000, (0, 6), ARENA, 0x100, "SRAM allocation failed: no arena can hold a 4096-byte SRAM allocation"),
    ],
)
def test_find_free_region_is_first_fit_around_live_allocations(size, live, arenas, alignment, expected):
    arguments = dict(tile=1, size=size, live_from=live[0], live_until=live[1], arenas=arenas, alignment=alignment)
    if isinstance(expected, str):
        with pytest.raises(ValueError) as raised:
            tessel.find_free_region(ARENA_PLAN.allocations, **arguments)
        assert str(raised.value) == expected
    else:
        assert tessel.find_free_region(ARENA_PLAN.allocations, **arguments) == expected
        assert tessel.find_free_region(list(ARENA_PLAN.allocations), **arguments) == expected


def test_allocate_from_occupied_inserts_the_new_range():
    address, occupied = tessel.allocate_from_occupied([(0, 16), (32, 64)], size=16, arenas=[(0, 100)], alignment=16)
    assert address == 16
    assert occupied.dtype == np.uint32 and occupied.tolist() == [[0, 16], [16, 32], [32, 64]]
    assert tessel.allocate_from_occupied(np.empty((0, 2)), size=8, arenas=[(8, 64, "high")], alignment=8)[0] == 56
    with pytest.raises(ValueError, match="^SRAM allocation failed: occupied ranges are not sorted by start$"):
        tessel.allocate_from_occupied([(32, 64), (0, 16)], size=16, arenas=[(0, 100)], alignment=16)


@pytest.mark.parametrize(
    "arenas, error, message",
    [
        ("0x100", TypeError, 'arenas must be a list of (base, limit) or (base, limit, placement) tuples, '
                             'placement "low" or "high"'),
        ([(1,)], ValueError, 'arenas must be a list of (base, limit) or (base, limit, placement) tuples, '
                             'placement "low" or "high"'),
        ([(0, 10, "middle")], ValueError, 'arena placement must be "low" or "high"'),
        ([(0, 1 << 32)], ValueError, "arena limit: expected an integer from 0 to 4294967295, found 4294967296"),
    ],
)
def test_arena_misuse_names_what_was_expected(arenas, error, message):
    with pytest.raises(error) as raised:
        tessel.find_free_region(ARENA_PLAN.allocations, tile=1, size=8, live_from=0, live_until=1, arenas=arenas,
                                alignment=8)
    assert str(raised.value) == message


@pytest.mark.parametrize("granularity", ["graph", "phase", "step"])
def test_profile_steps_are_those_of_the_buffer_plan(case, granularity):
    tiles = tessel.profile_all_tiles(case.graph, case.programs, granularity=granularity)
    assert [len(t) for t in tiles] == [len(s) for s in tessel.profile_all_tiles(case.graph, case.programs,
                                                                                granularity=granularity, threads=3)]
    layout = tessel.plan_profile_buffer(case.graph, case.programs, granularity=granularity).layout
    planned = [tile.steps for tile in layout.tiles]
    assert len(planned) == sum(1 for t in tiles if len(t))
    for program, assembled in zip(case.programs, tiles):
        one = tessel.profile_steps(case.graph.schedule, program, granularity=granularity)
        assert one.steps == assembled.steps
        assert [s.local_index for s in one.steps] == list(range(len(one)))
        if len(one):
            assert one.steps in planned
        # Walking the lowered steps meets one set flag per profile step.
        boundaries = one.boundaries()
        assert len(boundaries["after_sync"]) == len(program.steps)
        assert int(boundaries["after_sync"].sum() + boundaries["after_step"].sum()) == len(one)


def test_profile_steps_check_the_program_first(case):
    program = case.programs[0]
    program.tile = 5  # tile 0's program claimed for tile 5
    problems = tessel.check_programs_against_schedule(case.graph.schedule, tessel.TileProgramList([program]))
    assert problems
    for call in (lambda: tessel.profile_steps(case.graph, program),
                 lambda: tessel.profile_all_tiles(case.graph, [program]),
                 lambda: tessel.plan_profile_buffer(case.graph, [program])):
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == problems[0].message
    with pytest.raises(ValueError, match='^granularity must be one of "graph", "phase", "step", found "tile"$'):
        tessel.profile_steps(case.graph, case.programs[0], granularity="tile")
    with pytest.raises(TypeError, match="^schedule must be a Schedule or an ExecutableGraph, found ProfileLayout$"):
        tessel.profile_steps(case.layout, case.programs[0])
    with pytest.raises(TypeError, match="^program: expected a record of type TileProgram$"):
        tessel.profile_steps(case.graph, case.layout)


@pytest.mark.parametrize(
    "granularity, boundary_samples, output_offset",
    [("step", True, 0), ("phase", False, 64), ("graph", True, 8)],
)
def test_plan_profile_buffer_writes_what_the_tool_writes(case, case_dir, tool, tmp_path, granularity,
                                                         boundary_samples, output_offset):
    buffer = tessel.plan_profile_buffer(case.graph, case.programs, granularity=granularity,
                                        boundary_samples=boundary_samples, output_offset=output_offset)
    flags = ["--granularity", granularity, "--output-offset", output_offset] + ([] if boundary_samples else ["--paired"])
    run = tool("profile", case_dir / "graph.json", case_dir / "programs.json", "-o", tmp_path / "layout.json", *flags)
    assert run.returncode == 0, run.stderr
    assert tessel.dumps(buffer.layout) == (tmp_path / "layout.json").read_text()
    tiles = len(buffer.layout.tiles)
    assert run.stderr == (f"{tiles} profiled tiles, {buffer.area_bytes} bytes of profile area, "
                          f"{buffer.host_result_bytes} bytes of host result\n")


def test_profile_buffer_regions_and_errors(case):
    last = max(step.phase for program in case.programs for step in
               tessel.profile_steps(case.graph, program).steps)
    buffer = tessel.plan_profile_buffer(case.graph, case.programs, regions=[("first", 0, 1), ("rest", 1, last + 1)])
    names = {entry.value for tile in buffer.layout.tiles for step in tile.steps
             for entry in step.metadata if entry.name == "semantic_region"}
    assert names == {"first", "rest"}
    with pytest.raises(ValueError, match=f"^profile phase {last} is outside the semantic regions$"):
        tessel.plan_profile_buffer(case.graph, case.programs, regions=[("first", 0, last)])
    with pytest.raises(ValueError, match="^profile output offset 3 is not a multiple of 8$"):
        tessel.plan_profile_buffer(case.graph, case.programs, output_offset=3)
    with pytest.raises(TypeError, match=r"^regions must be None or a list of \(name, start_phase, end_phase\) tuples$"):
        tessel.plan_profile_buffer(case.graph, case.programs, regions=["first"])


def exchange(phase, active):
    """An exchange step whose row is one instruction word, active or not."""
    return tessel.Step(tessel.StepExchange(phase=phase, epoch=0, row=[0x40C00001 if active else 0x40C00000]))


def compute(phase, input_address, operation):
    """A compute step of `operation` reading 0x50000 and `input_address`, writing 0x80000."""
    specialization = tessel.Specialization(operation=operation, shape=[12, 64, 64], worker_count=6,
                                           role="inner-block", alignment=32)
    return tessel.Step(tessel.StepCompute(op=phase, phase=phase, output=3, inputs=[1, 2], output_address=0x80000,
                                          input_addresses=[0x50000, input_address], specialization=specialization))


# Tile 7 doing the same work at phases 0 and 1 and again, rotated, at 2 and 3.
ROTATED_WORK = dict(
    program=tessel.TileProgram(tile=7, steps=[exchange(0, True), compute(1, 0x54000, "gemm_f16_accumulate"),
                                              compute(1, 0x58000, "add_f16"), exchange(2, False),
                                              compute(3, 0x5C000, "add_f16")]),
    plan_addresses=[0x52000, 0x52020],
    plan_rows=[[1, 2, 3], [1, 2, 4]],
    plan_patches=[tessel.StaticPlanPatch(word_address=0x52004, word_offset=1, instruction=0x78001238), None],
)


def test_static_templates_plan_the_rotated_work():
    plans = tessel.plan_static_templates(**ROTATED_WORK, regions=[("encoder_layer", [(0, 2), (2, 4)])],
                                         cursor=0x53002, cyclic=True)
    region = tessel.StaticTemplateRegion(name="encoder_layer",
                                         phase_instances=[tessel.Range(start=0, end=2), tessel.Range(start=2, end=4)])
    assert tessel.plan_static_templates(**ROTATED_WORK, regions=[region], cursor=0x53002, cyclic=True) == plans
    (plan,) = plans.plans
    p = 0x53004
    assert plans.cursor == p + 108
    assert [(r.start, r.end) for r in plan.instance_steps] == [(0, 3), (3, 5)]
    value, symbol = tessel.RecordWordValue, tessel.RecordWordSymbol
    assert plan.records == [
        tessel.RecordWordList([value(value=0x78001238), value(value=3), value(value=0x52000), value(value=1),
                               symbol(name="tessel_stack_gemm_f16_accumulate"), value(value=0x54000)]),
        tessel.RecordWordList([value(value=0), value(value=4), value(value=0x52020), value(value=0),
                               symbol(name="tessel_stack_add_f16"), value(value=0x5C000)]),
    ]
    assert (plan.record_split, plan.record_addresses, plan.record_secondary_addresses) == (3, [p, p], [p + 12, p + 12])
    assert plan.patch_addresses == [[p + 24] * 4, [p + 24, p + 44, p + 44, p + 68], [p + 68, p + 88, p + 88, p + 108]]
    record = tessel.TemplateValueRecord
    epoch, gemm, add = plan.steps
    assert (epoch.type, epoch.sender_word_offset, epoch.sender_address) == ("exchange", 1, None)
    assert (epoch.sender_instruction.value, epoch.plan_address.value, epoch.active.value) == (
        record(slot=0), record(slot=2), record(slot=3))
    assert list(epoch.plan_words) == [tessel.TemplatePlanWord(index=2, value=tessel.TemplateValue(record(slot=1)))]
    assert (gemm.operation, gemm.kernel.value, gemm.condition) == ("gemm_f16_accumulate", record(slot=4), None)
    assert (add.operation, add.kernel, add.condition.value) == ("add_f16", None, record(slot=3))
    deltas = [(c.slot, c.change.type) for c in plan.patches[1]]
    assert deltas == [(0, "word"), (1, "delta"), (2, "delta"), (3, "delta"), (4, "word"), (5, "word")]


@pytest.mark.parametrize(
    "changes, error, message",
    [
        ({"regions": [("encoder_layer", [(0, 4)])]}, ValueError, "template encoder_layer requires at least two instances"),
        ({"regions": [("encoder_layer", [(0, 2), (1, 4)])]}, ValueError,
         "template encoder_layer instances must be ordered, contiguous, and non-overlapping"),
        ({"regions": [], "plan_addresses": [0x52000, 0x52020, 0x52040]}, ValueError,
         "unused exchange plan while planning static templates"),
        ({"regions": ["encoder_layer"]}, TypeError,
         "regions must be StaticTemplateRegion records or (name, [(start_phase, end_phase), ...]) tuples"),
        ({"regions": [], "plan_patches": [7]}, TypeError, "plan_patches: expected a record of type StaticPlanPatch"),
        ({"regions": [], "cursor": -4}, ValueError, "cursor: expected an integer from 0 to 4294967295, found -4"),
    ],
)
def test_static_template_errors_carry_the_library_message(changes, error, message):
    with pytest.raises(error) as raised:
        tessel.plan_static_templates(**{**ROTATED_WORK, **changes})
    assert str(raised.value) == message


def test_template_value_columns_keep_the_sign_of_offsets():
    values = tessel.TemplateValueList([tessel.TemplateValueRecordOffset(slot=1, offset=-32),
                                       tessel.TemplateValueConstant(value=5)])
    columns = values.to_numpy()
    assert list(columns["type"]) == ["record_offset", "constant"]
    assert columns["offset"].dtype == np.int64 and list(columns["offset"]) == [-32, 0]
    assert list(columns["value"]) == [0, 5] and list(columns["slot"]) == [1, 0]
