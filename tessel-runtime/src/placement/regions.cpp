/*
 * Works out where static executable code and static data may live in a tile's memory by building
 * an AddressSpace, reserving the fixed ranges, the runtime area, compiler allocations and caller
 * ranges, and reading back the free regions. Code regions lie between the tile-memory header and
 * the below-interleaved limit and are returned at memory-element granularity. Data gaps span all
 * of tile memory at byte granularity. Single-region queries take the first region that fits, while
 * multi-object packing hands the regions to pack_objects_in_gaps. The overloads taking plain
 * parameters build the request structs and forward to the struct versions.
 */
#include "tessel_runtime/placement/regions.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "tessel/integer.hpp"
#include "tessel_package/tile_memory.hpp"
#include "tessel_runtime/placement/address_space.hpp"

namespace tessel_runtime {
namespace {

using placement::AddressSpace;

constexpr AddressRange TILE_MEMORY_HEADER{0x4C000, 0x4C018};  // first 24 bytes of tile memory
constexpr AddressRange LOW_RESERVED{0x50000, 0x58000};
constexpr std::uint32_t RUNTIME_START = 0x58000;  // the runtime's area is [RUNTIME_START, runtime_end)
constexpr AddressRange BELOW_INTERLEAVED_LIMIT{0x80000, tessel_package::TESSEL21_INTERLEAVED_MEMORY_LIMIT};
// Code may sit anywhere from the byte after the 24-byte header, 0x4C018, up to 0x80000, where the
// below-interleaved range begins.
constexpr AddressRange CODE_BOUNDS{TILE_MEMORY_HEADER.end, BELOW_INTERLEAVED_LIMIT.start};

// Totals reported in placement-failure messages.
struct FreeSpace {
  std::uint64_t total = 0;    // bytes
  std::uint32_t largest = 0;  // bytes
};

// The total is summed in 64 bits so that the lengths of many regions cannot overflow it.
FreeSpace free_space(std::span<const AddressRange> regions) {
  FreeSpace space;
  for (const auto& region : regions) {
    space.total += region.length();
    space.largest = std::max(space.largest, region.length());
  }
  return space;
}

// The free bytes of tile memory for static data, at byte granularity.
tessel::Result<std::vector<AddressRange>> data_gaps(std::span<const AddressRange> allocation_ranges,
                                                    std::uint32_t runtime_end, bool reserve_below_interleaved,
                                                    std::span<const AddressRange> additional_reserved) {
  // The end of tile memory is checked for overflow before it bounds the address space.
  TESSEL_TRY(memory_end, tile_memory_end(tessel_package::TILE_MEMORY_BASE, tessel_package::TILE_MEMORY_SIZE));
  AddressSpace space(AddressRange{tessel_package::TILE_MEMORY_BASE, memory_end});
  space.reserve(TILE_MEMORY_HEADER);
  space.reserve(LOW_RESERVED);
  space.reserve({RUNTIME_START, runtime_end});
  // Set when packing must not use the below-interleaved range; data_region_base_for_tile always
  // passes false.
  if (reserve_below_interleaved) space.reserve(BELOW_INTERLEAVED_LIMIT);
  space.reserve_all(allocation_ranges);
  space.reserve_all(additional_reserved);
  // Granularity 1 keeps every free byte, unlike the element granularity that
  // executable_regions_for_tile uses.
  return std::move(space).free_regions(1);
}

}  // namespace

// Fails when base plus size overflows instead of wrapping.
tessel::Result<std::uint32_t> tile_memory_end(std::uint32_t base, std::uint32_t size) {
  const auto end = tessel::checked_add(base, size);
  if (!end) return tessel::fail("tile memory range overflow");
  return *end;
}

// The allocation becomes [address, address + size), and the call fails when that sum overflows.
tessel::Result<AddressRange> allocation_range(const tessel_compiler::Allocation& allocation) {
  const auto end = tessel::checked_add(allocation.address, allocation.size);
  if (!end) return tessel::fail("allocation address overflow");
  return AddressRange{allocation.address, *end};
}

std::vector<AddressRange> executable_regions_for_tile(std::span<const AddressRange> allocation_ranges,
                                                      std::uint32_t runtime_end,
                                                      std::span<const AddressRange> additional_reserved) {
  // Reserves the same fixed ranges as data_gaps, but here the below-interleaved range is reserved
  // unconditionally.
  AddressSpace space(CODE_BOUNDS);
  space.reserve(TILE_MEMORY_HEADER);
  space.reserve(LOW_RESERVED);
  space.reserve(BELOW_INTERLEAVED_LIMIT);
  space.reserve({RUNTIME_START, runtime_end});
  space.reserve_all(allocation_ranges);
  space.reserve_all(additional_reserved);
  // Free regions are returned at MEMORY_ELEMENT_SIZE granularity, so code regions are expressed in
  // whole memory elements.
  return std::move(space).free_regions(MEMORY_ELEMENT_SIZE);
}

tessel::Result<std::uint32_t> executable_region_base_for_tile(std::span<const AddressRange> allocation_ranges,
                                                              std::optional<std::uint16_t> tile,
                                                              std::uint32_t runtime_end, std::uint32_t required_size,
                                                              std::span<const AddressRange> additional_reserved) {
  return executable_region_base_for_tile(allocation_ranges, ExecutableRegionRequest{.tile = tile,
                                                                                    .runtime_end = runtime_end,
                                                                                    .required_size = required_size,
                                                                                    .additional_reserved =
                                                                                        additional_reserved});
}

tessel::Result<std::uint32_t> executable_region_base_for_tile(std::span<const AddressRange> allocation_ranges,
                                                              const ExecutableRegionRequest& request) {
  // The binding order must match the field order of ExecutableRegionRequest.
  const auto& [tile, runtime_end, required_size, additional_reserved] = request;
  const auto regions = executable_regions_for_tile(allocation_ranges, runtime_end, additional_reserved);
  // Rounded in 64 bits, where whole elements always fit: a size whose rounding
  // passes 2^32 fits no region and is still reported exactly.
  const auto rounded = tessel::checked_align_up<std::uint64_t>(required_size, MEMORY_ELEMENT_SIZE).value();
  // First fit in the order of the regions, not best fit; the chosen region's start is returned as
  // it is.
  const auto region = std::ranges::find_if(regions, [&](const AddressRange& r) { return r.length() >= rounded; });
  if (region != regions.end()) return region->start;
  // The label reads "common" when no tile is given, as for executable_region_base.
  const std::string which = tile ? fmt::format("tile {} ", *tile) : std::string("common ");
  const auto space = free_space(regions);
  return tessel::fail(
      "no {}tile-memory interval can hold {} bytes of executable code: {} executable bytes free, {}-byte largest gap",
      which, rounded, space.total, space.largest);
}

tessel::Result<std::uint32_t> executable_region_base(const ExecutableGraph& graph, std::uint32_t runtime_end,
                                                     std::uint32_t required_size) {
  // Used for the region shared by all tiles, so no tile is named and no extra ranges are reserved;
  // the first allocation whose end overflows aborts the call.
  std::vector<AddressRange> ranges;
  ranges.reserve(graph.schedule.allocations.size());
  for (const auto& allocation : graph.schedule.allocations) {
    TESSEL_TRY(range, allocation_range(allocation));
    ranges.push_back(range);
  }
  return executable_region_base_for_tile(
      ranges, {.tile = std::nullopt, .runtime_end = runtime_end, .required_size = required_size});
}

tessel::Result<PackedExecutableObjects> pack_executable_objects_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint16_t tile, std::uint32_t runtime_end,
    std::span<const AddressRange> objects, std::span<const AddressRange> additional_reserved,
    std::span<const AddressRange> additional_available) {
  // Caller-supplied available ranges are appended after the reservations are applied, so they are
  // not checked against those reservations.
  auto gaps = executable_regions_for_tile(allocation_ranges, runtime_end, additional_reserved);
  gaps.insert(gaps.end(), additional_available.begin(), additional_available.end());
  // Objects are packed largest first at 8-byte alignment into the best-fitting gap.
  TESSEL_TRY(packed, pack_objects_in_gaps(tile, objects, std::move(gaps), "static executable"));

  std::vector<AddressRange> elements;
  elements.reserve(packed.placed.size());
  for (const auto& range : packed.placed) {
    // Code placed in a caller's gap at the very top of the address space
    // would end in an element that ends at 2^32.
    const auto end = tessel::checked_align_up(range.end, MEMORY_ELEMENT_SIZE);
    if (!end) return tessel::fail("static executable placement overflow");
    // Each placed range is widened to whole elements. With element size E, a range [E+4, 2E+1)
    // becomes [E, 3E).
    elements.push_back({tessel::align_down(range.start, MEMORY_ELEMENT_SIZE), *end});
  }
  // Returns the relocations, the exact byte ranges and the merged element ranges that cover them.
  return PackedExecutableObjects{std::move(packed.relocations), std::move(packed.placed),
                                 tessel::merge_ranges(std::move(elements))};
}

tessel::Result<std::uint32_t> data_region_base_for_tile(std::span<const AddressRange> allocation_ranges,
                                                        std::uint16_t tile, std::uint32_t runtime_end,
                                                        std::uint32_t required_size, std::uint32_t alignment,
                                                        std::span<const AddressRange> additional_reserved) {
  return data_region_base_for_tile(allocation_ranges, DataRegionRequest{.tile = tile,
                                                                        .runtime_end = runtime_end,
                                                                        .required_size = required_size,
                                                                        .alignment = alignment,
                                                                        .additional_reserved = additional_reserved});
}

tessel::Result<std::uint32_t> data_region_base_for_tile(std::span<const AddressRange> allocation_ranges,
                                                        const DataRegionRequest& request) {
  const auto& [tile, runtime_end, required_size, alignment, additional_reserved] = request;
  // These checks run before the gaps are built, so a bad request fails without any reservation
  // work.
  if (required_size == 0 || !tessel::is_power_of_two(alignment)) {
    return tessel::fail("data region size must be nonzero and alignment must be a power of two");
  }
  // The below-interleaved range stays available here, unlike in pack_data_objects_for_tile when
  // interleaved placement is disallowed.
  TESSEL_TRY(gaps, data_gaps(allocation_ranges, runtime_end, false, additional_reserved));
  // The first gap in address order that fits is used. Example: gap [0x58004, 0x58100), alignment
  // 16, size 0x20 gives candidate 0x58010, end 0x58030 ≤ 0x58100, so 0x58010 is returned.
  for (const auto& gap : gaps) {
    // A gap whose aligned start would pass 2^32 holds nothing.
    const auto candidate = tessel::checked_align_up(gap.start, alignment);
    if (!candidate) continue;
    // An overflowing end fails the check, so that gap is skipped like one that is too short.
    const auto end = tessel::checked_add(*candidate, required_size);
    if (end && *end <= gap.end) return *candidate;
  }
  // Reaching this point means no gap fits; the message reports the data gaps' total and largest
  // sizes.
  const auto space = free_space(gaps);
  return tessel::fail(
      "no tile-memory interval can hold {} bytes of static data on tile {}: {} free bytes, {}-byte largest gap",
      required_size, tile, space.total, space.largest);
}

tessel::Result<PackedObjects> pack_data_objects_for_tile(std::span<const AddressRange> allocation_ranges,
                                                         std::uint16_t tile, std::uint32_t runtime_end,
                                                         std::span<const AddressRange> objects, bool allow_interleaved,
                                                         std::span<const AddressRange> additional_reserved) {
  return pack_data_objects_for_tile(allocation_ranges, objects,
                                    DataPackingOptions{.tile = tile,
                                                       .runtime_end = runtime_end,
                                                       .allow_interleaved = allow_interleaved,
                                                       .additional_reserved = additional_reserved});
}

tessel::Result<PackedObjects> pack_data_objects_for_tile(std::span<const AddressRange> allocation_ranges,
                                                         std::span<const AddressRange> objects,
                                                         const DataPackingOptions& options) {
  // allow_interleaved is inverted: disallowing it reserves the below-interleaved range so no data
  // is packed there.
  TESSEL_TRY(gaps, data_gaps(allocation_ranges, options.runtime_end, !options.allow_interleaved,
                             options.additional_reserved));
  return pack_objects_in_gaps(options.tile, objects, std::move(gaps), "static data");
}

}  // namespace tessel_runtime
