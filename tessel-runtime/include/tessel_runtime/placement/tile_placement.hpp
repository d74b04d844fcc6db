#pragma once
// Where every tile's executable code and static data go, and which transient
// allocations move out of their way.
//
// Input: an executable graph, the options below and a topology (the slate
// board unless the caller gives one). Steps:
//   1. Each tile's permanent allocations are collected: those of the tile
//      that are non-empty and live to the end of the program (from a phase
//      before LIVE_TO_END). Allocations on tiles outside the schedule are
//      left to validation.
//   2. Tile by tile, in logical order, the code region is placed first: the
//      lowest whole-element base of regions.hpp clear of the permanent
//      allocations, `code_bytes` rounded up to whole memory elements.
//   3. Then the data region: the lowest `data_alignment`-aligned base clear
//      of the permanent allocations and of the tile's code region.
//   4. The two ranges of each tile become its measured-executable
//      reservation, and the transient allocations that share memory
//      elements with them are relocated as relocation.hpp describes
//      (largest first, into [0x88000, 0xE8000), aliases and literal
//      addresses following). A data region that itself lies in that range
//      is not avoided by the moved allocations; the final validation then
//      reports any overlap.
// Both placements are first fit; nothing is searched for a better layout.
//
// Fails, with the first error met and in the order of the steps, with
// "allocation address overflow" (a permanent allocation past 2^32), "{n}
// bytes of code do not fit in tile memory", the errors of
// `executable_region_base_for_tile` and `data_region_base_for_tile` naming
// the tile that cannot fit ("no tile 0 tile-memory interval can hold ..."),
// "tile memory range overflow", or the errors of
// `relocate_transient_allocations_with_records`.
//
// The graph's allocations, initial buffers and host bindings are edited in
// place by step 4 and are not restored on failure: a caller that receives an
// error must discard the graph. Steps 1 to 3 change nothing, so a failure
// there leaves the graph as it was.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessel/error.hpp"
#include "tessel/export.hpp"
#include "tessel/range.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_runtime/graph.hpp"
#include "tessel_runtime/placement/relocation.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_runtime {

// What to place on every tile; the defaults are those of `tessel place`.
struct TilePlacementOptions {
  std::uint32_t code_bytes = 0x10000;   // bytes of executable code per tile, rounded up to whole memory elements
  std::uint32_t data_bytes = 0x1000;    // bytes of static data per tile, nonzero
  std::uint32_t data_alignment = 8;     // bytes; alignment of the data region, a power of two
  std::uint32_t runtime_end = 0x58000;  // byte address past the runtime's own area, which starts at 0x58000
};

// One tile's regions.
struct TileRegions {
  tessel::AddressRange code;  // byte addresses; whole memory elements
  tessel::AddressRange data;  // byte addresses; exactly `data_bytes` long

  bool operator==(const TileRegions&) const = default;
};

struct TilePlacementPlan {
  std::vector<TileRegions> tiles;        // indexed by logical tile, one per tile of the schedule
  std::vector<Relocation> relocations;   // one per moved allocation, largest first (equal sizes in allocation order)
  std::vector<std::size_t> relocated;    // position in the schedule's allocations of each record's allocation

  bool operator==(const TilePlacementPlan&) const = default;
};

// Places code and data on every tile of `graph` and relocates the transient
// allocations in their way, editing `graph` in place (see above).
[[nodiscard]] tessel::Result<TilePlacementPlan> plan_tile_placements(ExecutableGraph& graph,
                                                                      const tessel_exchange::Topology& topology,
                                                                      const TilePlacementOptions& options);

// The same on the slate board.
[[nodiscard]] tessel::Result<TilePlacementPlan> plan_tile_placements(ExecutableGraph& graph,
                                                                      const TilePlacementOptions& options);

}  // namespace tessel_runtime
TESSEL_PUBLIC_END
