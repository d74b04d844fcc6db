#pragma once
// The allocations of a schedule grouped by logical tile.
//
// `AllocationsByTile` lists, for each tile 0 .. tile_count - 1, the positions
// (indexes into the allocation list) of the allocations on that tile, in
// allocation order. Allocations on tiles at or above `tile_count` are left
// out. Built once in O(n + tiles) by counting; the positions of every tile are
// stored in one array, so the index costs two vectors however many tiles
// there are. It holds positions, not pointers: it stays valid while
// allocations are edited in place, but not when the list grows or shrinks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tessel/export.hpp"
#include "tessel_compiler/schedule.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_compiler {

class TESSEL_EXPORT AllocationsByTile {
 public:
  AllocationsByTile() = default;
  AllocationsByTile(std::span<const Allocation> allocations, std::size_t tile_count);
  explicit AllocationsByTile(const Schedule& schedule)
      : AllocationsByTile(schedule.allocations, schedule.tile_count) {}

  // Positions of the allocations on `tile`, in allocation order; empty for a
  // tile at or above `tile_count()`.
  [[nodiscard]] std::span<const std::size_t> operator[](std::size_t tile) const noexcept {
    if (tile + 1 >= starts_.size()) return {};
    return std::span(positions_).subspan(starts_[tile], starts_[tile + 1] - starts_[tile]);
  }

  [[nodiscard]] std::size_t tile_count() const noexcept { return starts_.empty() ? 0 : starts_.size() - 1; }

 private:
  std::vector<std::size_t> starts_;     // tile t's positions are [starts_[t], starts_[t + 1])
  std::vector<std::size_t> positions_;  // positions, tile by tile
};

}  // namespace tessel_compiler
TESSEL_PUBLIC_END
