// The memory-map views on arbitrary tiles: any addresses (up to the end of
// the 32-bit space), sizes, lifetimes (empty, inverted, never ending), any
// categories and names. Statistics must hold their own accounting (bytes by
// category and by part add up to the peak, which no single phase of the
// byte-by-byte sum of region sizes exceeds, and a peak phase exactly when
// something is live; the live-bytes steps rise to the peak at the peak phase
// and never above it; headroom and the bytes live in tile memory make up the
// capacity, the largest free run fits in the headroom and has an address
// exactly when it is not empty), and every writer must finish without a
// sanitizer report on the same input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "tessel_inspect/views.hpp"
#include "tessel_testing/property.hpp"

namespace {

using tessel_package::memory_profile::MemoryProfile;
using tessel_package::memory_profile::MemoryRegion;
using tessel_package::memory_profile::TileMemory;

using tessel_testing::require;

const char* const CATEGORIES[] = {"home", "home_alias", "exchange_staging", "other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  MemoryProfile profile{.memory_base = input.ConsumeIntegral<std::uint32_t>(),
                        .memory_size = input.ConsumeIntegral<std::uint32_t>(),
                        .tiles = {}};
  const auto tiles = input.ConsumeIntegralInRange<std::uint16_t>(0, 4);
  for (std::uint16_t t = 0; t < tiles; ++t) {
    TileMemory tile{.logical_tile = t, .physical_tile = input.ConsumeIntegral<std::uint16_t>(), .regions = {}};
    const auto regions = input.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < regions; ++i) {
      MemoryRegion region;
      region.address = input.ConsumeIntegral<std::uint32_t>();
      region.size = input.ConsumeIntegral<std::uint32_t>();
      region.category = CATEGORIES[input.ConsumeIntegralInRange<int>(0, 3)];
      region.name = input.ConsumeRandomLengthString(24);
      if (input.ConsumeBool()) region.tensor = input.ConsumeIntegral<std::uint64_t>();
      region.live_from = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(0, 40)
                                             : input.ConsumeIntegral<std::uint64_t>();
      region.live_until = input.ConsumeBool() ? UINT64_MAX : input.ConsumeIntegralInRange<std::uint64_t>(0, 48);
      tile.regions.push_back(std::move(region));
    }
    profile.tiles.push_back(std::move(tile));
  }

  const auto board = tessel_inspect::board_statistics(profile, {.threads = 2});
  for (std::size_t t = 0; t < board.tiles.size(); ++t) {
    const auto& statistics = board.tiles[t];
    const auto& category = statistics.peak_by_category;
    const auto& part = statistics.peak_by_part;
    require(category.home + category.home_alias + category.exchange_staging + category.other == statistics.peak_bytes);
    require(part.ordinary_low + part.interleaved + part.ordinary_high + part.outside == statistics.peak_bytes);
    require(statistics.largest_free_block <= profile.memory_size);
    bool live = false;
    std::uint64_t bound = 0;
    for (const auto& region : profile.tiles[t].regions) {
      const bool at_peak = statistics.peak_phase && region.live_from <= *statistics.peak_phase &&
                           *statistics.peak_phase < region.live_until;
      live = live || (region.size > 0 && region.live_from < region.live_until);
      if (at_peak) bound += region.size;
    }
    require(live == statistics.peak_phase.has_value());
    require(statistics.peak_bytes <= bound);
    const auto& steps = statistics.live_bytes;
    require(steps.empty() == !live);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      require(steps[k].bytes <= statistics.peak_bytes);
      if (k > 0) require(steps[k - 1].phase < steps[k].phase && steps[k - 1].bytes != steps[k].bytes);
    }
    if (statistics.peak_phase) {
      require(tessel_inspect::live_bytes_at(steps, *statistics.peak_phase) == statistics.peak_bytes);
    }
    require(statistics.headroom + part.ordinary_low + part.interleaved + part.ordinary_high == profile.memory_size);
    require(statistics.largest_free_block <= statistics.headroom);
    require(statistics.largest_free_address.has_value() == (statistics.largest_free_block > 0));
    require(!statistics.largest_free_address || *statistics.largest_free_address >= profile.memory_base);
    require(statistics.fragmentation >= 0.0 && statistics.fragmentation < 1.0);
  }

  std::ostringstream out;
  tessel_inspect::write_board_summary(out, board);
  tessel_inspect::write_board_html(out, profile, board);
  for (const auto& tile : profile.tiles) {
    tessel_inspect::write_tile_chart(out, tile, profile.memory_base, profile.memory_size, {.max_rows = 8, .max_columns = 16});
    tessel_inspect::write_tile_svg(out, tile, profile.memory_base, profile.memory_size);
  }
  return 0;
}
