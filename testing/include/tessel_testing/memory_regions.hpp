#pragma once
// Memory-map regions from the shared allocation pictures: each allocation of
// a `tessel_testing::picture` becomes the region a memory profile would list
// (category after its kind, named after its letter, tensor kept), in the
// profile's order: by address, then live_from, then live_until.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tessel_package/memory_profile.hpp"
#include "tessel_testing/pictures.hpp"

namespace memory_regions {

using tessel_package::memory_profile::MemoryRegion;
using tessel_package::memory_profile::TileMemory;

// The letter `tessel_testing::picture` reads as `tensor`.
inline char picture_letter(std::uint64_t tensor) {
  return static_cast<char>(tensor <= 26 ? 'A' + (tensor - 1) : 'a' + (tensor - 27));
}

inline TileMemory tile_of(std::string_view drawing,
                          const std::map<char, tessel_compiler::AllocationKind>& kinds = {}) {
  using tessel_compiler::AllocationKind;
  TileMemory tile{.logical_tile = 0, .physical_tile = 0, .regions = {}};
  for (const auto& allocation : tessel_testing::picture(drawing, 0, kinds)) {
    const char* category = allocation.kind.is<AllocationKind::Home>()        ? "home"
                           : allocation.kind.is<AllocationKind::HomeAlias>() ? "home_alias"
                                                                              : "exchange_staging";
    tile.regions.push_back(MemoryRegion{.address = allocation.address,
                                        .size = allocation.size,
                                        .category = category,
                                        .name = std::string(1, picture_letter(allocation.tensor.index)),
                                        .tensor = allocation.tensor.index,
                                        .live_from = allocation.live_from,
                                        .live_until = allocation.live_until});
  }
  std::stable_sort(tile.regions.begin(), tile.regions.end(), [](const MemoryRegion& left, const MemoryRegion& right) {
    if (left.address != right.address) return left.address < right.address;
    if (left.live_from != right.live_from) return left.live_from < right.live_from;
    return left.live_until < right.live_until;
  });
  return tile;
}

}  // namespace memory_regions
