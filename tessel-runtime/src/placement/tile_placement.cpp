/*
 * Plans, for each logical tile of a schedule, a code region and a data region placed around the
 * tile's permanent allocations, then moves transient allocations out of those regions. The
 * permanent ranges feed the code-base search first. The code region, rounded to whole memory
 * elements, is then passed as an extra reservation to the data-base search, so the two regions do
 * not overlap. The resulting regions become reservations for the relocation pass, which rewrites
 * the graph and reports both the records and the schedule positions it moved.
 */
#include "tessel_runtime/placement/tile_placement.hpp"

#include <span>

#include "relocation_positions.hpp"
#include "tessel/integer.hpp"
#include "tessel_runtime/placement/regions.hpp"

namespace tessel_runtime {
namespace {

using tessel::AddressRange;
using tessel_compiler::Allocation;

// Each tile's permanent allocations, as address ranges.
tessel::Result<std::vector<std::vector<AddressRange>>> permanent_ranges(const tessel_compiler::Schedule& schedule) {
  std::vector<std::vector<AddressRange>> ranges(schedule.tile_count);
  for (const Allocation& allocation : schedule.allocations) {
    // Allocations on tiles beyond tile_count, empty ones, transient ones (not live to the end) and
    // ones with an empty lifetime are not treated as permanent.
    if (allocation.tile >= schedule.tile_count || allocation.size == 0 ||
        allocation.live_until != tessel_compiler::LIVE_TO_END || allocation.live_from >= allocation.live_until) {
      continue;
    }
    TESSEL_TRY(range, allocation_range(allocation));
    ranges[allocation.tile].push_back(range);
  }
  return ranges;
}

tessel::Result<std::vector<TileRegions>> place_tiles(const tessel_compiler::Schedule& schedule,
                                                     const TilePlacementOptions& options) {
  TESSEL_TRY(ranges, permanent_ranges(schedule));
  // Only the code end is rounded to a whole element; the base search receives the unrounded byte
  // count. A size that cannot be rounded within 32 bits fails the whole plan.
  const auto code_size = tessel::checked_align_up(options.code_bytes, MEMORY_ELEMENT_SIZE);
  if (!code_size) return tessel::fail("{} bytes of code do not fit in tile memory", options.code_bytes);
  std::vector<TileRegions> tiles;
  tiles.reserve(schedule.tile_count);
  for (std::uint16_t tile = 0; tile < schedule.tile_count; ++tile) {
    TESSEL_TRY(code, executable_region_base_for_tile(
                         ranges[tile], {.tile = tile, .runtime_end = options.runtime_end, .required_size = options.code_bytes}));
    TESSEL_TRY(code_end, tile_memory_end(code, *code_size));
    const AddressRange code_range{code, code_end};
    // The data search avoids the permanent ranges and also the code range just placed.
    TESSEL_TRY(data, data_region_base_for_tile(ranges[tile], {.tile = tile,
                                                              .runtime_end = options.runtime_end,
                                                              .required_size = options.data_bytes,
                                                              .alignment = options.data_alignment,
                                                              .additional_reserved = std::span(&code_range, 1)}));
    TESSEL_TRY(data_end, tile_memory_end(data, options.data_bytes));
    // The data region ends at its exact byte count and is not rounded.
    tiles.push_back({code_range, {data, data_end}});
  }
  return tiles;
}

}  // namespace

tessel::Result<TilePlacementPlan> plan_tile_placements(ExecutableGraph& graph, const tessel_exchange::Topology& topology,
                                                       const TilePlacementOptions& options) {
  TilePlacementPlan plan;
  TESSEL_TRY(tiles, place_tiles(graph.schedule, options));
  plan.tiles = std::move(tiles);
  std::vector<ExecutableReservation> reservations;
  reservations.reserve(plan.tiles.size());
  // Reservations are indexed by logical tile, in the same order as `plan.tiles`, which the
  // relocation pass relies on.
  for (const TileRegions& tile : plan.tiles) reservations.push_back({tile.code, tile.data});
  // `plan.relocated` receives, for each record in order, the position of the allocation it moved.
  TESSEL_TRY(relocations, detail::relocate_transient_allocations_at(graph, topology, reservations, plan.relocated));
  plan.relocations = std::move(relocations);
  return plan;
}

tessel::Result<TilePlacementPlan> plan_tile_placements(ExecutableGraph& graph, const TilePlacementOptions& options) {
  // Without a topology argument, the `slate` topology is used.
  return plan_tile_placements(graph, tessel_exchange::Topology::slate(), options);
}

}  // namespace tessel_runtime
