/*
 * Groups allocation positions by tile in one counting-sort pass. Tile t's positions sit in
 * positions_ from starts_[t] up to starts_[t+1], in input order. Allocations whose tile is at or
 * past tile_count are left out of both.
 */
#include "tessel_compiler/allocations_by_tile.hpp"

namespace tessel_compiler {

AllocationsByTile::AllocationsByTile(std::span<const Allocation> allocations, std::size_t tile_count)
    : starts_(tile_count + 1, 0) {
  // Count each tile's allocations one slot ahead, sum into starts, then place.
  for (const Allocation& allocation : allocations) {
    if (allocation.tile < tile_count) ++starts_[std::size_t{allocation.tile} + 1];
  }
  for (std::size_t tile = 0; tile < tile_count; ++tile) starts_[tile + 1] += starts_[tile];
  positions_.resize(starts_.back());
  // next[t] is tile t's write cursor and starts at its first slot.
  std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
  for (std::size_t position = 0; position < allocations.size(); ++position) {
    const std::uint16_t tile = allocations[position].tile;
    if (tile < tile_count) positions_[next[tile]++] = position;
  }
}

}  // namespace tessel_compiler
