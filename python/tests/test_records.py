"""Record classes: fields from the descriptions, checked values, views into their holders, no leaks."""

import gc
import sys

import pytest

import tessel


def test_attributes_are_the_fields_of_the_documents(case):
    assert tessel.Allocation.FIELDS == ("tensor", "tile", "address", "size", "live_from", "live_until", "kind")
    assert tessel.Phase.TYPES == ("exchange", "compute")
    text = tessel.dumps(case.graph.schedule)
    first = case.graph.schedule.allocations[0]
    for name in tessel.Allocation.FIELDS[:-1]:
        value = getattr(first, name)
        # documents write a lifetime that never ends as null
        shown = "null" if name == "live_until" and value == 2**64 - 1 else value
        assert f'"{name}": {shown}' in text


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: tessel.Allocation(tile=70000), ValueError, "tile: expected an integer from 0 to 65535, found 70000"),
        (lambda: tessel.Allocation(address=-1), ValueError, "address: expected an integer from 0 to 4294967295, found -1"),
        (lambda: tessel.Allocation(tile="3"), TypeError, "tile: expected an int, found str"),
        (lambda: tessel.Allocation(tile=True), TypeError, "tile: expected an int, found bool"),
        (lambda: tessel.Allocation(tiles=1), TypeError, "Allocation() got an unexpected keyword argument 'tiles'"),
        (lambda: tessel.Layout(sharding="diagonal"), ValueError,
         'sharding: expected one of "replicated", "rows", "columns", "heads"'),
        (lambda: tessel.Schedule(allocations=[1]), TypeError, "allocations: expected a record of type Allocation"),
        (lambda: setattr(tessel.Allocation(), "live_until", 2**64), ValueError,
         "live_until: expected an integer from 0 to 18446744073709551615, found 18446744073709551616"),
        (lambda: tessel.AllocationKind(3), TypeError,
         "expected a record of type AllocationKind or of one of its variants"),
    ],
)
def test_values_outside_a_field_are_refused(make, error, message):
    with pytest.raises(error) as raised:
        make()
    assert str(raised.value) == message


def test_variants_read_as_their_record():
    kind = tessel.AllocationKind(tessel.AllocationKindHomeAlias(source=7))
    assert (kind.type, kind.source, kind.value) == ("home_alias", 7, tessel.AllocationKindHomeAlias(source=7))
    record = tessel.Allocation(kind=tessel.AllocationKindExchangeStaging(phase=4))
    assert (record.kind.type, record.kind.phase) == ("exchange_staging", 4)
    with pytest.raises(AttributeError):
        record.kind.source


def test_held_records_are_views_and_list_items_are_copies(case):
    graph = tessel.loads(tessel.dumps(case.graph))
    graph.schedule.tile_count = 5
    assert graph.schedule.tile_count == 5
    allocations = graph.schedule.allocations
    item = allocations[0]
    item.size = 1
    assert allocations[0].size != 1
    allocations[0] = item
    assert graph.schedule.allocations[0].size == 1
    assert allocations[-1] == allocations[len(allocations) - 1]
    assert list(allocations[1:3]) == [allocations[1], allocations[2]]
    with pytest.raises(IndexError):
        allocations[len(allocations)]
    del graph
    gc.collect()
    assert allocations[0].size == 1  # the list keeps its holder alive


def test_repeated_calls_keep_reference_counts(case):
    graph = case.graph

    def calls():
        graph.schedule.allocations.to_numpy()
        graph.schedule.allocations[0].kind.type
        graph.problems(limit=1)
        graph.schedule.phases[1].value

    calls()
    before = (sys.getrefcount(graph), sys.getrefcount(graph.schedule), len(gc.get_objects()))
    for _ in range(200):
        calls()
    gc.collect()
    after = (sys.getrefcount(graph), sys.getrefcount(graph.schedule), len(gc.get_objects()))
    assert after[:2] == before[:2]
    assert after[2] - before[2] < 50
