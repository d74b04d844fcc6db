/*
 * Plans where each tile's cycle samples land in the host output. It validates the programs against
 * the topology and the schedule, assembles each tile's profile steps, and lays the tiles out in
 * physical tile order as aligned, packed byte ranges after the output offset. ProfileLayout later
 * uses the returned layout to cut and decode the samples.
 */
#include "tessel_runtime/profiling/profile_buffer.hpp"

#include <algorithm>
#include <utility>

#include "tessel/integer.hpp"
#include "tessel_compiler/program_consistency.hpp"
#include "tessel_runtime/profiling/profile_assembly.hpp"

namespace tessel_runtime {

using tessel_compiler::LoweredTileProgram;
using tessel_compiler::Schedule;

tessel::Result<ProfileBuffer> plan_profile_buffer(const Schedule& schedule,
                                                  std::span<const LoweredTileProgram> programs,
                                                  ProfileGranularity granularity,
                                                  const tessel_exchange::Topology& topology,
                                                  const ProfileBufferOptions& options) {
  // The area starts at this offset, so aligning it keeps the tile ranges, which are aligned within
  // the area, aligned in the output too.
  if (options.output_offset % PROFILE_TILE_ALIGNMENT != 0) {
    return tessel::fail("profile output offset {} is not a multiple of {}", options.output_offset,
                        PROFILE_TILE_ALIGNMENT);
  }

  // Steps 1 and 2: check each program, then describe its steps.
  std::vector<bool> has_program(topology.tile_count(), false);
  std::vector<ProfileTileLayout> tiles;
  tiles.reserve(programs.size());
  for (const auto& program : programs) {
    // The physical lookup runs first, so a tile the topology rejects fails here before it is used
    // to index has_program.
    auto physical = topology.physical(program.tile);
    if (!physical) return tessel::unexpected(tessel::to_error(physical.error()));
    // Two programs for one tile are rejected.
    if (has_program[program.tile]) return tessel::fail("tile {} has more than one program", program.tile);
    has_program[program.tile] = true;
    // A program that contradicts its schedule would break profile assembly.
    if (const auto problems = tessel_compiler::check_program_against_schedule(schedule, program); !problems.empty()) {
      return tessel::fail("{}", problems.front().message);
    }

    // Each program builds its own single-program index here, one after another; with Graph
    // granularity no program yields steps, so no tile is laid out and the area is zero bytes.
    auto steps = profile_steps(schedule, program, granularity).steps;
    if (!options.regions.empty()) TESSEL_TRY_VOID(annotate_semantic_regions(steps, options.regions));
    // Step 3: a tile without steps is not profiled.
    if (steps.empty()) continue;
    tiles.push_back(ProfileTileLayout{.physical_tile = *physical,
                                      .file_offset = 0,
                                      .steps = std::move(steps),
                                      .boundary_samples = options.boundary_samples});
  }

  // Step 4: physical order (distinct, since the topology maps distinct
  // logical tiles to distinct physical ones), then packed ranges.
  std::sort(tiles.begin(), tiles.end(), [](const ProfileTileLayout& left, const ProfileTileLayout& right) {
    return left.physical_tile < right.physical_tile;
  });
  std::uint64_t cursor = 0;
  for (auto& tile : tiles) {
    TESSEL_TRY(bytes, profile_sample_bytes(tile.steps.size(), tile.boundary_samples));
    // Each start is rounded up to the alignment: were the alignment 64, tiles of 24 and 44 bytes
    // would take offsets 0 and 64, leaving the cursor at 108 and the area at 128.
    const auto start = tessel::checked_align_up(cursor, PROFILE_TILE_ALIGNMENT);
    const auto end = start ? tessel::checked_add(*start, bytes) : std::nullopt;
    if (!end) return tessel::fail("profile area size overflow");
    tile.file_offset = *start;
    cursor = *end;
  }
  const auto area_bytes = tessel::checked_align_up(cursor, PROFILE_TILE_ALIGNMENT);
  // The sum is only checked, so an area that cannot be placed after the offset fails here instead
  // of overflowing later.
  if (!area_bytes || !tessel::checked_add(options.output_offset, *area_bytes)) {
    return tessel::fail("profile area size overflow");
  }
  return ProfileBuffer{.layout = ProfileLayout{.output_offset = options.output_offset, .tiles = std::move(tiles)},
                       .area_bytes = *area_bytes};
}

}  // namespace tessel_runtime
