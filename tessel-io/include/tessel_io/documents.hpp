#pragma once
// JSON documents of the records users exchange with tessel.
//
// Every document is a JSON object whose first two members are "kind" (one of
// the names of `DocumentKind`) and "version" (`document_version(kind)` when
// written; a reader takes every version from 1 to that); the other members
// hold the record. Version 2 writes a lifetime that never ends with `null`
// as its end, and the profile report with each tile's steps once and its
// samples as [start, end] pairs; the records in memory are the same. docs/FORMATS.md describes every field with its
// unit, and schemas/<kind>.schema.json gives the same as a JSON Schema.
//
// Writing cannot fail; the text holds one record per line. A string that is
// not valid UTF-8 is written with U+FFFD in place of each byte that does not
// begin a well-formed sequence, so it reads back with that replacement;
// valid text reads back exactly.
//
// Reading is strict: a value of the wrong type, an integer outside its
// field's width (a tile above 65535, an address above 2^32 - 1, a negative
// number, a fraction), an unknown, repeated or missing field, another kind of
// document or a version above the writer's is an error. The first error is returned, its
// message naming the JSON Pointer of the offending value and what was
// expected: "/schedule/allocations/17/tile: expected an integer from 0 to
// 65535, found 70000". Text that is not JSON fails with "not valid JSON:
// {reason}". Reading checks the form of the record, not its meaning (use the
// validators for that). Memory use is bounded by a small multiple of the
// input's size. Pass text read by `read_file`, which leaves the padding the
// parser wants; other strings are copied once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessel/error.hpp"
#include "tessel_compiler/program.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_package/memory_profile.hpp"
#include "tessel_package/profile.hpp"
#include "tessel_runtime/graph.hpp"
#include "tessel_runtime/profiling/profile_layout.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_io {

// The first format version; every reader still reads it.
inline constexpr std::uint64_t FORMAT_VERSION = 1;

enum class DocumentKind : std::uint8_t {
  Schedule,         // "schedule": a `Schedule`
  ExecutableGraph,  // "executable_graph": an `ExecutableGraph` with its schedule
  TilePrograms,     // "tile_programs": every tile's `LoweredTileProgram`
  ProfileLayout,    // "profile_layout": a `ProfileLayout`
  ProfileReport,    // "profile_report": a `ProfileReport`
  MemoryProfile,    // "memory_profile": a `MemoryProfile`
  // The tool's reports, written only (<tessel_io/reports.hpp>):
  ValidationReport,  // "validation_report": every problem of a graph
  MemoryStatistics,  // "memory_statistics": per-tile statistics and the board summary
  ProfileSummary,    // "profile_summary": cycles per kernel, tile and region
  TilePlacement,     // "tile_placement": code and data ranges, relocations
  GraphDiff,         // "graph_diff": two graphs compared
  ProfileDiff,       // "profile_diff": two profile reports compared
};

// The name a document of `kind` carries in its "kind" member.
[[nodiscard]] std::string_view document_kind_name(DocumentKind kind) noexcept;
// The version the writer of `kind` writes, and the newest its reader reads.
[[nodiscard]] std::uint64_t document_version(DocumentKind kind) noexcept;

[[nodiscard]] std::string write_schedule(const tessel_compiler::Schedule& schedule);
[[nodiscard]] std::string write_executable_graph(const tessel_runtime::ExecutableGraph& graph);
[[nodiscard]] std::string write_tile_programs(std::span<const tessel_compiler::LoweredTileProgram> programs);
[[nodiscard]] std::string write_profile_layout(const tessel_runtime::ProfileLayout& layout);
[[nodiscard]] std::string write_profile_report(const tessel_package::ProfileReport& report);
[[nodiscard]] std::string write_memory_profile(const tessel_package::memory_profile::MemoryProfile& profile);

[[nodiscard]] tessel::Result<tessel_compiler::Schedule> read_schedule(const std::string& json);
[[nodiscard]] tessel::Result<tessel_runtime::ExecutableGraph> read_executable_graph(const std::string& json);
[[nodiscard]] tessel::Result<std::vector<tessel_compiler::LoweredTileProgram>> read_tile_programs(
    const std::string& json);
[[nodiscard]] tessel::Result<tessel_runtime::ProfileLayout> read_profile_layout(const std::string& json);
[[nodiscard]] tessel::Result<tessel_package::ProfileReport> read_profile_report(const std::string& json);
[[nodiscard]] tessel::Result<tessel_package::memory_profile::MemoryProfile> read_memory_profile(
    const std::string& json);

}  // namespace tessel_io
TESSEL_PUBLIC_END
