#pragma once
// Profile buffer planning: where in the host result every profiled tile
// writes its cycle samples, as the `ProfileLayout` that decodes them.
//
// `plan_profile_buffer(schedule, programs, granularity, topology, options)`:
//   1. checks every program: its tile is on the board, no tile has two
//      programs, and it is consistent with the schedule
//      (`check_program_against_schedule`; the first problem is the error);
//   2. builds each program's profile steps with `profile_steps` at
//      `granularity`, and annotates them with `options.regions` when given;
//   3. drops programs without profile steps (every program at Graph
//      granularity): a tile that measures nothing writes nothing;
//   4. orders the profiled tiles by physical tile number, the order in which
//      they sit on the board, and packs their sample ranges in that order from
//      offset 0 of the profile area, each starting at the next multiple of
//      `PROFILE_TILE_ALIGNMENT` (8 bytes: the widest store a tile makes, and
//      the size of one paired sample, so no sample straddles an 8-byte word).
//      The only gaps are the up to 4 bytes of padding after a boundary-sample
//      range with an odd number of timestamps.
// The profile area's size is the end of the last range rounded up to the
// alignment, so a buffer that follows it stays aligned. The area begins at
// `options.output_offset` in the host result, which must itself be aligned.
// Fails with the first problem met, in program order, and returns no plan.

#include <cstdint>
#include <span>
#include <vector>

#include "tessel/error.hpp"
#include "tessel_compiler/program.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_runtime/profiling/profile_layout.hpp"
#include "tessel_runtime/profiling/profile_records.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_runtime {

// Alignment of every tile's range and of the profile area, bytes.
inline constexpr std::uint64_t PROFILE_TILE_ALIGNMENT = 8;

struct ProfileBufferOptions {
  bool boundary_samples = true;              // encoding of every tile: boundary (4 x (N + 1) bytes) or paired (8 x N)
  std::uint64_t output_offset = 0;           // bytes of the host result before the profile area; a multiple of 8
  std::vector<StaticProfileRegion> regions;  // when not empty, each step gets its "semantic_region"
};

struct ProfileBuffer {
  ProfileLayout layout;         // profiled tiles in physical order, ranges packed from offset 0
  std::uint64_t area_bytes = 0;  // size of the profile area, bytes, a multiple of PROFILE_TILE_ALIGNMENT

  // Bytes of a host result that holds the whole profile area.
  [[nodiscard]] std::uint64_t host_result_bytes() const noexcept { return layout.output_offset + area_bytes; }

  bool operator==(const ProfileBuffer&) const = default;
};

// Messages: "profile output offset {} is not a multiple of 8", the topology's
// "logical tile {} is out of range", "tile {} has more than one program", the
// first program problem ("tile {} step {} is an exchange step in compute phase
// {}", ...), "profile area size overflow", and the region annotation's
// "profile phase {} is outside the semantic regions".
[[nodiscard]] tessel::Result<ProfileBuffer> plan_profile_buffer(
    const tessel_compiler::Schedule& schedule, std::span<const tessel_compiler::LoweredTileProgram> programs,
    ProfileGranularity granularity, const tessel_exchange::Topology& topology,
    const ProfileBufferOptions& options = {});

}  // namespace tessel_runtime
TESSEL_PUBLIC_END
