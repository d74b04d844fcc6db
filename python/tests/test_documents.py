"""Documents: every kind read back to the same bytes, and every reading error as its exception."""

import os

import pytest

import tessel

from conftest import CLOCK_HZ


def memory_profile():
    region = tessel.Region(address=0x4C000, size=64, category="home", name="t0", tensor=0, live_from=0, live_until=2)
    tile = tessel.TileMemory(logical_tile=0, physical_tile=0, regions=[region])
    return tessel.MemoryProfile(memory_base=0x4C000, memory_size=0x9C000, tiles=[tile])


RECORDS = {
    "schedule": lambda case: case.graph.schedule,
    "executable_graph": lambda case: case.graph,
    "tile_programs": lambda case: case.programs,
    "profile_layout": lambda case: case.layout,
    "profile_report": lambda case: case.layout.decode(case.host_result, CLOCK_HZ),
    "memory_profile": lambda case: memory_profile(),
}


@pytest.mark.parametrize("kind", RECORDS)
def test_every_kind_reads_back_to_the_same_record_and_bytes(kind, case, tmp_path):
    record = RECORDS[kind](case)
    first, second = tmp_path / "first.json", tmp_path / "second.json"
    tessel.write(record, first)
    assert f'"kind": "{kind}"' in first.read_text()[:40]
    read = tessel.read(first)
    assert type(read) is type(record) and read == record
    tessel.write(read, os.fspath(second))
    assert second.read_bytes() == first.read_bytes()
    assert tessel.loads(tessel.dumps(record)) == record


@pytest.mark.parametrize(
    "text, message, pointer",
    [
        ("nope", "not valid JSON: 1:2 (byte 1): expected 'null', found 'o'", ""),
        ("[]", "expected an object, found an array", ""),
        (
            '{"kind": "graph", "version": 1}',
            '/kind: expected one of "schedule", "executable_graph", "tile_programs", "profile_layout", '
            '"profile_report", "memory_profile", found "graph"',
            "/kind",
        ),
        (tessel.dumps(tessel.Schedule()).replace('"tile_count": 0', '"tile_count": 70000'),
         "/schedule/tile_count: expected an integer from 0 to 65535, found 70000", "/schedule/tile_count"),
        ('{"version": 1, "kind": "profile_layout"}', 'missing field "output_offset"', ""),
    ],
)
def test_reading_errors_carry_message_pointer_and_file(text, message, pointer, tmp_path):
    path = tmp_path / "bad.json"
    path.write_text(text)
    with pytest.raises(tessel.FormatError) as raised:
        tessel.read(path)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.message, error.pointer, error.file) == (message, pointer, str(path))
    assert str(error) == f"{path}: {message}"
    with pytest.raises(tessel.FormatError) as raised:
        tessel.loads(text)
    assert (raised.value.message, raised.value.file, str(raised.value)) == (message, None, message)


def test_file_errors_are_os_errors_with_the_library_message(tmp_path, case):
    with pytest.raises(OSError, match=r"^cannot read .*missing\.json: No such file or directory$"):
        tessel.read(tmp_path / "missing.json")
    big = tmp_path / "big.json"
    tessel.write(case.graph, big)
    with pytest.raises(OSError, match=r"big\.json: larger than the 100-byte input limit \(max_input_bytes\)$"):
        tessel.read(big, max_input_bytes=100)
    with pytest.raises(OSError, match=r"^cannot write .*no-such-dir/graph\.json: "):
        tessel.write(case.graph, tmp_path / "no-such-dir" / "graph.json")


def test_a_failed_write_leaves_the_file_as_it_was(tmp_path):
    target = tmp_path / "kept.json"
    target.write_bytes(b"before")
    with pytest.raises(TypeError, match="^expected a Schedule, ExecutableGraph, .* found Allocation$"):
        tessel.write(tessel.Allocation(), target)
    assert target.read_bytes() == b"before"
    assert os.listdir(tmp_path) == ["kept.json"]


def test_an_internal_error_reaches_python_as_tessel_internal_error():
    with pytest.raises(tessel.InternalError, match="^assertion failed: x$"):
        tessel._tessel._raise_internal_error("assertion failed: x")
