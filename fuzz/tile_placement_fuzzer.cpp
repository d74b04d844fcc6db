// Tile placement on small random graphs and options, checked against
// brute-force byte maps of each tile:
//   - each tile's code lies at the lowest whole-element address of
//     [0x4C000, 0x80000) whose bytes are clear of tile memory's header,
//     [0x50000, 0x58000), the runtime's area and the tile's permanent
//     allocations, and its data at the lowest aligned address of tile memory
//     clear of those and of the code; code and data overlap nothing of that;
//   - a tile where either cannot fit fails with that tile's message, and a
//     failure before relocation leaves the graph as it was;
//   - after a successful plan, exactly the non-empty transient homes that
//     shared a memory element with their tile's code or data moved, each
//     record names the allocation it moved and where, and a moved allocation
//     meets no element of its tile's code, nor of its data when the data lies
//     below the relocation range.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessel_runtime/placement/tile_placement.hpp"
#include "tessel_testing/oracles.hpp"
#include "tessel_testing/property.hpp"

namespace {

using tessel::AddressRange;
using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::TensorId;
using tessel_runtime::ExecutableGraph;
using tessel_runtime::TilePlacementOptions;
using tessel_runtime::TileRegions;
using tessel_testing::require;

constexpr std::uint16_t TILES = 3;
constexpr std::uint64_t MEMORY_BASE = 0x4C000;
constexpr std::uint64_t MEMORY_END = 0xE8000;
constexpr std::uint64_t CODE_END = 0x80000;
constexpr std::uint64_t ELEMENT = 0x4000;
constexpr std::uint64_t ARENA_BASE = 0x88000;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool permanent(const Allocation& a) {
  return a.size > 0 && a.live_until == LIVE_TO_END && a.live_from < a.live_until;
}

bool movable(const Allocation& a) { return a.kind.is<AllocationKind::Home>() && a.live_until != LIVE_TO_END && a.size > 0; }

// Whether the whole elements under [start, end) meet [other_start, other_end).
bool share_elements(std::uint64_t start, std::uint64_t end, AddressRange other) {
  if (other.start >= other.end) return false;
  const std::uint64_t low = start / ELEMENT * ELEMENT;
  const std::uint64_t high = (end + ELEMENT - 1) / ELEMENT * ELEMENT;
  return low < other.end && other.start < high;
}

Allocation make_allocation(FuzzedDataProvider& input) {
  Allocation a;
  a.tensor = TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 7));
  a.tile = static_cast<std::uint16_t>(input.ConsumeIntegralInRange(0, 31) == 0 ? TILES : input.ConsumeIntegralInRange(0, TILES - 1));
  a.address = input.ConsumeIntegralInRange(0, 31) == 0
                  ? 0xFFFFF000U + input.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFF)
                  : static_cast<std::uint32_t>(MEMORY_BASE + input.ConsumeIntegralInRange(0U, 0x9C0U) * 0x100U);
  a.size = input.ConsumeIntegralInRange(0, 15) == 0 ? 0 : input.ConsumeIntegralInRange<std::uint32_t>(1, 0x10000);
  a.live_from = input.ConsumeIntegralInRange<std::uint64_t>(0, 4);
  a.live_until = input.ConsumeIntegralInRange(0, 2) == 0 ? LIVE_TO_END : input.ConsumeIntegralInRange<std::uint64_t>(0, 6);
  if (input.ConsumeIntegralInRange(0, 7) == 0) a.kind = AllocationKind::ExchangeStaging{0};
  return a;
}

TilePlacementOptions make_options(FuzzedDataProvider& input) {
  TilePlacementOptions options;
  options.code_bytes = input.ConsumeIntegralInRange(0, 31) == 0 ? 0xFFFFFFFFU
                                                                 : input.ConsumeIntegralInRange<std::uint32_t>(1, 0x30000);
  options.data_bytes = input.ConsumeIntegralInRange<std::uint32_t>(0, 0x4000);
  options.data_alignment = input.ConsumeIntegralInRange(0, 15) == 0
                               ? input.ConsumeIntegralInRange<std::uint32_t>(0, 0x1000)
                               : 1U << input.ConsumeIntegralInRange(3, 12);
  options.runtime_end = static_cast<std::uint32_t>(0x50000 + input.ConsumeIntegralInRange(0U, 0x40U) * 0x1000U);
  return options;
}

// Tile memory as the placement sees it on `tile` before any region is placed.
tessel_testing::ByteMap reserved_bytes(const std::vector<Allocation>& allocations, std::uint16_t tile,
                                       const TilePlacementOptions& options) {
  tessel_testing::ByteMap map(MEMORY_BASE, MEMORY_END - MEMORY_BASE);
  map.mark(0x4C000, 0x4C018);
  map.mark(0x50000, 0x58000);
  if (options.runtime_end > 0x58000) map.mark(0x58000, options.runtime_end);
  for (const Allocation& a : allocations) {
    if (a.tile == tile && permanent(a)) map.mark(a.address, std::uint64_t{a.address} + a.size);
  }
  return map;
}

// The regions the oracle expects, or the error it expects before relocation.
struct Expected {
  std::vector<TileRegions> tiles;
  std::optional<std::string> error;        // the whole message
  std::optional<std::string> error_start;  // or how it starts
};

Expected expected_regions(const std::vector<Allocation>& allocations, const TilePlacementOptions& options) {
  Expected expected;
  if (std::any_of(allocations.begin(), allocations.end(), [](const Allocation& a) {
        return a.tile < TILES && permanent(a) && std::uint64_t{a.address} + a.size > UINT32_MAX;
      })) {
    expected.error = "allocation address overflow";
    return expected;
  }
  const std::uint64_t code_size = (std::uint64_t{options.code_bytes} + ELEMENT - 1) / ELEMENT * ELEMENT;
  if (code_size > UINT32_MAX) {
    expected.error = fmt::format("{} bytes of code do not fit in tile memory", options.code_bytes);
    return expected;
  }
  for (std::uint16_t tile = 0; tile < TILES; ++tile) {
    auto map = reserved_bytes(allocations, tile, options);
    const auto code = tessel_testing::lowest_aligned_fit(map, MEMORY_BASE, CODE_END, static_cast<std::uint32_t>(code_size),
                                                         static_cast<std::uint32_t>(ELEMENT));
    if (!code) {
      expected.error_start =
          fmt::format("no tile {} tile-memory interval can hold {} bytes of executable code:", tile, code_size);
      return expected;
    }
    map.mark(*code, *code + code_size);
    const bool power_of_two = options.data_alignment != 0 && (options.data_alignment & (options.data_alignment - 1)) == 0;
    if (options.data_bytes == 0 || !power_of_two) {
      expected.error = "data region size must be nonzero and alignment must be a power of two";
      return expected;
    }
    const auto data =
        tessel_testing::lowest_aligned_fit(map, MEMORY_BASE, MEMORY_END, options.data_bytes, options.data_alignment);
    if (!data) {
      expected.error_start = fmt::format("no tile-memory interval can hold {} bytes of static data on tile {}:",
                                         options.data_bytes, tile);
      return expected;
    }
    expected.tiles.push_back({{*code, static_cast<std::uint32_t>(*code + code_size)},
                              {*data, *data + options.data_bytes}});
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const TilePlacementOptions options = make_options(input);
  ExecutableGraph before;
  before.schedule.tile_count = TILES;
  const int count = input.ConsumeIntegralInRange(0, 10);
  for (int i = 0; i < count; ++i) before.schedule.allocations.push_back(make_allocation(input));
  const auto& allocations = before.schedule.allocations;

  ExecutableGraph graph = before;
  const auto plan = tessel_runtime::plan_tile_placements(graph, tessel_exchange::Topology{{10, 11, 12}}, options);
  const Expected expected = expected_regions(allocations, options);
  if (expected.error || expected.error_start) {
    require(!plan, "placement fails where the byte maps find no room");
    const std::string& error = plan.error().message;
    require(expected.error ? error == *expected.error : starts_with(error, *expected.error_start),
            "the failure names the tile and the size");
    require(graph == before, "a failed placement changes nothing");
    return 0;
  }
  const auto missing = std::find_if(allocations.begin(), allocations.end(),
                                    [](const Allocation& a) { return movable(a) && a.tile >= TILES; });
  if (missing != allocations.end()) {
    require(!plan && plan.error().message == fmt::format("no measured executable reservation for tile {}", missing->tile),
            "an allocation off the schedule's tiles is refused");
    return 0;
  }
  if (!plan) return 0;  // relocation failures are the relocation fuzzer's business
  require(plan->tiles == expected.tiles, "code and data at the lowest addresses the byte maps allow");
  for (const TileRegions& tile : plan->tiles) {
    require(tile.code.end <= tile.data.start || tile.data.end <= tile.code.start, "code and data do not overlap");
  }

  // Exactly the transient homes in reserved elements moved, as recorded.
  require(plan->relocations.size() == plan->relocated.size(), "one position per record");
  std::vector<bool> moved(allocations.size(), false);
  for (std::size_t i = 0; i < plan->relocations.size(); ++i) {
    const auto& record = plan->relocations[i];
    const std::size_t position = plan->relocated[i];
    require(position < allocations.size() && !moved[position], "each record names its own allocation");
    moved[position] = true;
    const Allocation& old = allocations[position];
    const Allocation& now = graph.schedule.allocations[position];
    require(record.tensor == old.tensor && record.tile == old.tile && record.old_start == old.address &&
                record.old_end == std::uint64_t{old.address} + old.size && record.new_start == now.address,
            "the record says what moved where");
    const TileRegions& regions = plan->tiles[old.tile];
    require(!share_elements(now.address, std::uint64_t{now.address} + now.size, regions.code),
            "a moved allocation leaves the code's elements");
    if (regions.data.end <= ARENA_BASE) {
      require(!share_elements(now.address, std::uint64_t{now.address} + now.size, regions.data),
              "a moved allocation leaves the data's elements");
    }
  }
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    const Allocation& a = allocations[i];
    const bool in_regions =
        movable(a) && (share_elements(a.address, std::uint64_t{a.address} + a.size, plan->tiles[a.tile].code) ||
                       share_elements(a.address, std::uint64_t{a.address} + a.size, plan->tiles[a.tile].data));
    require(moved[i] == in_regions, "exactly the transient homes in code or data elements move");
    if (!moved[i]) require(graph.schedule.allocations[i] == a, "the others stay");
  }
  return 0;
}
