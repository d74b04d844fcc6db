// Checks of the placement module: address-space reservation, gap packing,
// executable and data regions, and the relocation of transient allocations.
#include <algorithm>
#include <vector>

#include "tessel/alignment.hpp"
#include "tessel/range.hpp"
#include "tessel_checks/check.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_package/tile_memory.hpp"
#include "tessel_runtime/graph.hpp"
#include "tessel_runtime/placement/address_space.hpp"
#include "tessel_runtime/placement/gap_packing.hpp"
#include "tessel_runtime/placement/regions.hpp"
#include "tessel_runtime/placement/relocation.hpp"

namespace tessel_runtime::placement::tests {

// The space is [0x1000, 0x2000). The check expects reservations to be clipped to it ([0x800,
// 0x1101) keeps [0x1000, 0x1101)) and overlapping ones to be merged ([0x11F0, 0x1300) with
// [0x1200, 0x1401)). Free gaps shrink to whole 0x100 units: [0x1401, 0x1F80) becomes [0x1500,
// 0x1F00), and [0x1101, 0x11F0) holds no whole unit and vanishes.
void reservations_are_clipped_merged_and_granularity_aligned() {
  AddressSpace space(AddressRange{0x1000, 0x2000});
  space.reserve_all(std::vector<AddressRange>{{0x800, 0x1101}, {0x11F0, 0x1300}, {0x1200, 0x1401}, {0x1F80, 0x2800}});
  const std::vector<AddressRange> expected{{0x1500, 0x1F00}};
  // free_regions is called on an rvalue, so the space is not used afterwards.
  TESSEL_CHECK_EQ(std::move(space).free_regions(0x100), expected);
}

}  // namespace tessel_runtime::placement::tests

namespace tessel_runtime::tests {
namespace {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::TensorId;
using Ranges = std::vector<AddressRange>;

constexpr std::uint32_t element = MEMORY_ELEMENT_SIZE;

// Every allocation here is on tile 0; only tensor, address, size, lifetime and kind vary.
Allocation allocation(std::uint64_t tensor, std::uint32_t address, std::uint32_t size, std::uint64_t from,
                      std::uint64_t until, AllocationKind kind) {
  return Allocation{.tensor = TensorId(tensor),
                    .tile = 0,
                    .address = address,
                    .size = size,
                    .live_from = from,
                    .live_until = until,
                    .kind = kind};
}

// True when [start, end) fits wholly inside one range rather than spanning two.
bool within_one(const Ranges& ranges, std::uint32_t start, std::uint32_t end) {
  return std::ranges::any_of(ranges, [&](const AddressRange& r) { return r.start <= start && end <= r.end; });
}

}  // namespace

void executable_objects_are_packed_without_order_induced_fragmentation() {
  // The second gap holds exactly one element, so it cannot take the two-element object. The check
  // asserts only that each result keeps its requested size and that the two results do not
  // overlap.
  const Ranges gaps{{0x10000, 0x18000}, {0x20000, 0x20000 + element}};
  const std::vector<std::uint32_t> sizes{element, 2 * element};
  // .value() throws when packing returns an error, which fails the check.
  const auto result = pack_sized_objects_in_gaps(0, sizes, gaps, element, "test executable").value();
  TESSEL_CHECK_EQ(result[0].end - result[0].start, element);
  TESSEL_CHECK_EQ(result[1].end - result[1].start, 2 * element);
  TESSEL_CHECK(!tessel::ranges_overlap(result[0].start, result[0].end, result[1].start, result[1].end));
}

void executable_objects_reserve_complete_memory_elements() {
  const Ranges allocation_ranges{{0x60080, 0x60100}};
  const Ranges objects{{0x1000, 0x1080}, {0x2000, 0x2080}};
  // Two 0x80-byte objects are packed around the single allocation range [0x60080, 0x60100).
  const auto packed = pack_executable_objects_for_tile(allocation_ranges, 0, 0x58000, objects, {}, {}).value();
  const auto& relocations = packed.relocations;
  const auto& storage = packed.storage;
  const auto& elements = packed.elements;
  TESSEL_CHECK_EQ(relocations.size(), 2U);
  // Each reserved element must start and end on an element boundary and stay clear of the
  // allocation range.
  TESSEL_CHECK(std::ranges::all_of(elements, [&](const AddressRange& e) {
    return e.start % element == 0 && e.end % element == 0 &&
           !tessel::ranges_overlap(e.start, e.end, allocation_ranges[0].start, allocation_ranges[0].end);
  }));
  // The second member of each relocation must fall inside some storage range.
  TESSEL_CHECK(std::ranges::all_of(relocations, [&](const auto& relocation) {
    return std::ranges::any_of(storage, [&](const AddressRange& r) { return r.contains(relocation.second); });
  }));
}

void executable_placement_reserves_complete_memory_elements() {
  const std::uint32_t runtime_end = 0x5A000;
  // The allocation sits one element past the element-aligned runtime end and is 4 bytes long.
  const std::uint32_t allocation_address = tessel::asserting_align_up(runtime_end, element) + element;
  const std::uint32_t allocation_size = 4;
  ExecutableGraph graph;
  graph.schedule.allocations = {allocation(1, allocation_address, allocation_size, 0, 1, AllocationKind::Home{})};
  graph.schedule.tile_count = 1;
  const std::uint32_t required_size = 0x4001;
  const std::uint32_t base = executable_region_base(graph, runtime_end, required_size).value();
  // The region's end is base plus required_size rounded up to a whole element.
  const std::uint32_t end = base + tessel::asserting_align_up(required_size, element);
  TESSEL_CHECK_EQ(base % element, 0U);
  TESSEL_CHECK(base >= tessel::asserting_align_up(runtime_end, element));
  // The allocation is widened to the elements it touches, so the region may not share even a
  // partial element with it.
  TESSEL_CHECK(!tessel::ranges_overlap(base, end, tessel::align_down(allocation_address, element),
                                       tessel::asserting_align_up(allocation_address + allocation_size, element)));
}

void static_data_placement_uses_multiple_available_intervals() {
  const std::uint32_t memory_base = tessel_package::TILE_MEMORY_BASE;
  const std::uint32_t runtime_end = 0x59000;
  const std::uint32_t first_gap_end = 0x59014;
  // Allocations cover [0x4C008, 0x50000) and [0x59014, 0x5A014). The 20 bytes [0x59000, 0x59014)
  // from runtime_end up to the second range cannot hold two 16-byte regions.
  const Ranges allocation_ranges{{0x4C008, 0x50000}, {first_gap_end, first_gap_end + 0x1000}};
  const DataRegionRequest request{.tile = 0, .runtime_end = runtime_end, .required_size = 16, .alignment = 4};
  const std::uint32_t first = data_region_base_for_tile(allocation_ranges, request).value();
  const Ranges first_reserved{{first, first + 16}};
  DataRegionRequest beside_first = request;
  // The second request also treats the first region as taken.
  beside_first.additional_reserved = first_reserved;
  const std::uint32_t second = data_region_base_for_tile(allocation_ranges, beside_first).value();
  for (const std::uint32_t address : {first, second}) {
    TESSEL_CHECK_EQ(address % 4, 0U);
    TESSEL_CHECK(address >= memory_base);
    TESSEL_CHECK(address + 16 <= memory_base + tessel_package::TILE_MEMORY_SIZE);
    TESSEL_CHECK(std::ranges::none_of(allocation_ranges, [&](const AddressRange& range) {
      return tessel::ranges_overlap(address, address + 16, range.start, range.end);
    }));
  }
  TESSEL_CHECK(!tessel::ranges_overlap(first, first + 16, second, second + 16));
  // The check expects the second region at or above the end of the second allocation, 0x59014 +
  // 0x1000 = 0x5A014.
  TESSEL_CHECK(second >= first_gap_end + 0x1000);
}

void static_objects_use_multiple_gaps_when_no_single_gap_is_large_enough() {
  // Only [0x90000, 0x900A0) and [0x90200, 0x902A0) stay free. Each gap is 0xA0 (160) bytes and
  // lies above the interleaved limit 0x88000. The two 0x80-byte objects need 256 bytes, so no
  // single gap holds both.
  const Ranges allocation_ranges{{0x4C000, 0x90000}, {0x900A0, 0x90200}, {0x902A0, 0xE8000}};
  const Ranges objects{{0x1000, 0x1080}, {0x2000, 0x2080}};
  const auto packed = pack_data_objects_for_tile(allocation_ranges, objects,
                                                 {.tile = 0, .runtime_end = 0x58000, .allow_interleaved = false})
                          .value();
  const auto& relocations = packed.relocations;
  const auto& ranges = packed.placed;
  TESSEL_CHECK_EQ(ranges.size(), 2U);
  // Each object's start must map through relocations to an address whose 0x80 bytes lie within a
  // single placed range.
  TESSEL_CHECK(std::ranges::all_of(objects, [&](const AddressRange& object) {
    const auto placed = relocations.find(object.start);
    return placed != relocations.end() && within_one(ranges, placed->second, placed->second + 0x80);
  }));
}

void measured_executable_relocation_updates_aliases_and_literal_addresses() {
  const auto topology = tessel_exchange::Topology::slate();
  // One reservation per logical tile, all default except tile 0, which reserves [0x5C000, 0x64000)
  // and [0x64000, 0x68000).
  std::vector<ExecutableReservation> reservations(topology.tile_count(), ExecutableReservation{});
  reservations[0] = {AddressRange{0x5C000, 0x64000}, AddressRange{0x64000, 0x68000}};

  ExecutableGraph graph;
  graph.schedule.tile_count = static_cast<std::uint16_t>(topology.tile_count());
  // Tensor 2 aliases tensor 1 at offset 16; both lie inside tile 0's first reserved range.
  graph.schedule.allocations = {
      allocation(1, 0x60000, 64, 1, 2, AllocationKind::Home{}),
      allocation(2, 0x60010, 16, 1, 2, AllocationKind::HomeAlias{TensorId(1)}),
  };
  // An initial buffer at offset 4 and, below, a host-input slice at offset 8, both inside tensor
  // 1's 64 bytes.
  graph.initial_buffers = {InitialBuffer{0, 0x60004, {1}}};
  const std::uint32_t physical_tile = topology.physical(0).value();
  graph.host_inputs = {tessel_package::Binding{"input", "u32", {1}, {{physical_tile, 0x60008, 0, 4}}}};

  const auto moved = relocate_transient_allocations_for_executables(graph, topology, reservations).value();
  // The check expects a count of one, yet the alias moves as well, keeping its offset of 16.
  TESSEL_CHECK_EQ(moved, 1U);
  const std::uint32_t relocated = graph.schedule.allocations[0].address;
  // The new address lies in the ordinary high part of tile memory.
  TESSEL_CHECK(relocated >= tessel_package::TESSEL21_INTERLEAVED_MEMORY_LIMIT);
  TESSEL_CHECK_EQ(graph.schedule.allocations[1].address, relocated + 16);
  // Addresses inside the moved allocation keep their offsets: +4 for the buffer and +8 for the
  // host slice.
  TESSEL_CHECK_EQ(graph.initial_buffers[0].address, relocated + 4);
  TESSEL_CHECK_EQ(graph.host_inputs[0].slices[0].tile_address, relocated + 8);
}

}  // namespace tessel_runtime::tests

namespace tessel_runtime::checks {

// Each entry's name is the function's qualified name; registry() sorts the lists, so this order is
// not relied on. Both flags keep their defaults, so every check here runs by default and must
// pass.
std::span<const CheckDescriptor> placement_checks() {
  static constexpr CheckDescriptor checks[] = {
      {"placement::tests::reservations_are_clipped_merged_and_granularity_aligned",
       &placement::tests::reservations_are_clipped_merged_and_granularity_aligned},
      {"tests::executable_objects_are_packed_without_order_induced_fragmentation",
       &tests::executable_objects_are_packed_without_order_induced_fragmentation},
      {"tests::executable_objects_reserve_complete_memory_elements",
       &tests::executable_objects_reserve_complete_memory_elements},
      {"tests::executable_placement_reserves_complete_memory_elements",
       &tests::executable_placement_reserves_complete_memory_elements},
      {"tests::measured_executable_relocation_updates_aliases_and_literal_addresses",
       &tests::measured_executable_relocation_updates_aliases_and_literal_addresses},
      {"tests::static_data_placement_uses_multiple_available_intervals",
       &tests::static_data_placement_uses_multiple_available_intervals},
      {"tests::static_objects_use_multiple_gaps_when_no_single_gap_is_large_enough",
       &tests::static_objects_use_multiple_gaps_when_no_single_gap_is_large_enough},
  };
  return checks;
}

}  // namespace tessel_runtime::checks
