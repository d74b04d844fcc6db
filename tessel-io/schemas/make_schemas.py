#!/usr/bin/python3
"""Writes the JSON Schema of every tessel document kind beside this script.

The schemas say what the reader accepts: every object lists all its members
(none other allowed), integers carry their field's range. Run it after
changing a document's fields, and commit the schemas it writes.
"""
import json
import pathlib


def uint(bits, description):
    return {"type": "integer", "minimum": 0, "maximum": 2**bits - 1, "description": description}


def text(description):
    return {"type": "string", "description": description}


def array(items, description):
    return {"type": "array", "items": items, "description": description}


def nullable(schema):
    inner = dict(schema)
    description = inner.pop("description")
    return {"oneOf": [{"type": "null"}, inner], "description": description}


def record(description, **members):
    return {
        "type": "object",
        "description": description,
        "properties": members,
        "required": list(members),
        "additionalProperties": False,
    }


def tagged(description, **variants):
    return {
        "description": description,
        "oneOf": [record(f"{description}: {name}", type={"const": name}, **members) for name, members in variants.items()],
    }


TILE = uint(16, "logical tile")
TENSOR = uint(64, "tensor index")
OP = uint(64, "graph operation index")
ADDRESS = uint(32, "tile-memory byte address")
PHASE = uint(64, "schedule phase")

SPECIALIZATION = record(
    "the kernel variant a command runs",
    operation=text("kernel name"),
    shape=array(uint(64, "kernel dimension"), "kernel dimensions"),
    worker_count=uint(8, "workers the variant runs on"),
    role=text("role within the operation; may be empty"),
    alignment=uint(32, "required alignment, bytes"),
)
METADATA = {
    "type": "object",
    "additionalProperties": {"type": "string"},
    "description": "annotations, text values by name",
}

SCHEDULE = record(
    "the whole-machine compiled plan",
    tile_count=uint(16, "valid tiles are 0 to tile_count - 1"),
    layouts=array(
        record(
            "how a tensor is distributed over tiles",
            tensor=TENSOR,
            tiles=array(TILE, "tiles holding a part or copy"),
            sharding={"enum": ["replicated", "rows", "columns", "heads"], "description": "kind of distribution"},
            alignment=uint(32, "bytes"),
        ),
        "carried along, not read",
    ),
    phases=array(
        tagged(
            "phase",
            exchange={
                "transfers": array(
                    record(
                        "data moved between two tiles",
                        source_tile=uint(16, "sending logical tile"),
                        destination_tile=uint(16, "receiving logical tile"),
                        tensor=TENSOR,
                        bytes=uint(32, "bytes moved"),
                        staging_address=nullable(uint(32, "staging buffer byte address on the destination")),
                    ),
                    "transfers of the phase",
                )
            },
            compute={
                "op": OP,
                "commands": array(
                    record(
                        "a kernel invocation",
                        tile=TILE,
                        output=TENSOR,
                        inputs=array(TENSOR, "tensors read, in operand order"),
                        arguments=array(uint(32, "scalar operand"), "scalar operands"),
                        specialization=SPECIALIZATION,
                        metadata=METADATA,
                    ),
                    "commands, each naming its tile",
                ),
            },
        ),
        "phases in execution order",
    ),
    allocations=array(
        record(
            "bytes [address, address + size) of one tile holding a tensor during phases [live_from, live_until)",
            tensor=TENSOR,
            tile=TILE,
            address=ADDRESS,
            size=uint(32, "bytes"),
            live_from=uint(64, "first phase in use"),
            live_until=uint(64, "first phase free again; 18446744073709551615 for never"),
            kind=tagged(
                "allocation kind",
                home={},
                home_alias={"source": TENSOR},
                exchange_staging={"phase": PHASE},
            ),
        ),
        "allocations, in no required order",
    ),
    peak_sram=array(
        record("peak memory use of one tile", tile=TILE, bytes=uint(32, "bytes")),
        "carried along, not read; one entry per tile at most",
    ),
)

BINDING = record(
    "a named tensor the host reads or writes",
    name=text("binding name"),
    dtype=text("element type name"),
    shape=array(uint(32, "dimension"), "dimensions"),
    slices=array(
        record(
            "one piece of the binding",
            tile=uint(32, "PHYSICAL tile"),
            tile_address=ADDRESS,
            file_offset=uint(64, "byte offset in the binding's host-side data"),
            size=uint(64, "bytes"),
        ),
        "where its bytes lie",
    ),
)

STEP = tagged(
    "lowered step",
    exchange={
        "phase": PHASE,
        "epoch": uint(64, "epoch within the phase"),
        "row": nullable(array(uint(32, "exchange instruction word"), "instruction words of the epoch")),
    },
    compute={
        "op": OP,
        "phase": PHASE,
        "output": TENSOR,
        "inputs": array(TENSOR, "tensors read, in operand order"),
        "output_address": ADDRESS,
        "input_addresses": array(ADDRESS, "byte address of each input"),
        "arguments": array(uint(32, "scalar operand"), "scalar operands"),
        "specialization": SPECIALIZATION,
        "metadata": METADATA,
    },
    idle={"op": OP, "phase": PHASE},
)

PROFILE_STEP = record(
    "one measured step of one tile",
    local_index=uint(32, "position in the tile's list of profile steps"),
    phase=uint(32, "schedule phase, low 32 bits"),
    epoch=uint(32, "exchange epoch within the phase"),
    operation=text("human-readable name of the step"),
    kind={"enum": ["exchange", "compute", "synchronization", "idle"], "description": "what the step measures"},
    kernel=text("kernel name of compute steps; empty otherwise"),
    metadata=array(record("one annotation", name=text("key"), value=text("value as text")), "in the order added"),
)


def document(kind, description, **members):
    schema = record(description, kind={"const": kind}, version={"const": 1}, **members)
    schema["$schema"] = "http://json-schema.org/draft-07/schema#"
    schema["title"] = f"tessel {kind} document, version 1"
    return schema


DOCUMENTS = {
    "schedule": document("schedule", "a schedule", schedule=SCHEDULE),
    "executable_graph": document(
        "executable_graph",
        "a compiled program as the runtime holds it",
        schedule=SCHEDULE,
        initial_buffers=array(
            record(
                "words written into a tile before the program runs",
                tile=TILE,
                address=ADDRESS,
                words=array(uint(32, "word"), "in address order"),
            ),
            "preloaded words",
        ),
        outputs=array(BINDING, "tensors the program produces"),
        host_weights=array(BINDING, "weights sent from the host"),
        host_inputs=array(BINDING, "inputs sent from the host"),
        host_outputs=array(BINDING, "outputs sent to the host"),
    ),
    "tile_programs": document(
        "tile_programs",
        "the lowered program of every tile",
        programs=array(
            record("one tile's program", tile=TILE, steps=array(STEP, "in execution order")), "one per tile"
        ),
    ),
    "profile_layout": document(
        "profile_layout",
        "where each tile's cycle samples lie in a host result",
        output_offset=uint(64, "bytes from the start of the host result to the profile area"),
        tiles=array(
            record(
                "one tile's samples",
                physical_tile=uint(32, "physical tile"),
                file_offset=uint(64, "bytes from the start of the profile area"),
                boundary_samples={"type": "boolean", "description": "true: boundary samples; false: paired"},
                steps=array(PROFILE_STEP, "in execution order"),
            ),
            "in report order",
        ),
    ),
    "profile_report": document(
        "profile_report",
        "the decoded profile of one run",
        clock_hz=uint(64, "device clock, hertz"),
        tiles=array(
            record(
                "one tile's samples",
                physical_tile=uint(32, "physical tile"),
                samples=array(
                    record(
                        "one measured step",
                        start_cycle=uint(32, "device cycles when the step began"),
                        end_cycle=uint(32, "device cycles when the step ended"),
                        step=PROFILE_STEP,
                    ),
                    "one per profile step, in step order",
                ),
            ),
            "in layout order",
        ),
    ),
    "memory_profile": document(
        "memory_profile",
        "the memory map of every tile",
        memory_base=ADDRESS,
        memory_size=uint(32, "bytes covered from memory_base"),
        tiles=array(
            record(
                "one tile's memory map",
                logical_tile=uint(16, "logical tile"),
                physical_tile=uint(16, "physical tile"),
                regions=array(
                    record(
                        "an occupied range, live in phases [live_from, live_until)",
                        address=ADDRESS,
                        size=uint(32, "bytes"),
                        category=text('"home", "home_alias" or "exchange_staging"'),
                        name=text("owner of the bytes"),
                        tensor=nullable(uint(64, "tensor index stored there")),
                        live_from=uint(64, "first phase in use"),
                        live_until=uint(64, "first phase free again"),
                    ),
                    "by address, then live_from, then live_until",
                ),
            ),
            "one per logical tile, ascending",
        ),
    ),
}

if __name__ == "__main__":
    here = pathlib.Path(__file__).parent
    for kind, schema in DOCUMENTS.items():
        (here / f"{kind}.schema.json").write_text(json.dumps(schema, indent=2) + "\n")
