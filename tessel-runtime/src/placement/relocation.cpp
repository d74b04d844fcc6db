/*
 * Moves transient home allocations whose memory elements touch a tile's executable reservation
 * into free space in the relocation arena, then rewrites every address that pointed into a moved
 * range. The movable allocations are chosen and sorted largest first, and each one is placed in
 * turn by a free-region search over its own tile's allocations. That search reads the current
 * addresses, so later candidates avoid space taken by earlier moves. After all moves, aliases,
 * initial buffers and host binding slices are shifted by the same offset, and the schedule is
 * validated. The public entry points return either the relocation records or only their count.
 */
#include "tessel_runtime/placement/relocation.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "tessel/integer.hpp"
#include "tessel/internal_error.hpp"
#include "tessel_compiler/allocations_by_tile.hpp"
#include "tessel_compiler/arena_allocation.hpp"
#include "tessel_package/tile_memory.hpp"
#include "tessel_runtime/placement/gap_packing.hpp"
#include "relocation_positions.hpp"

namespace tessel_runtime {
namespace {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::MemoryArena;

constexpr std::uint32_t ELEMENT = 0x4000;           // bytes; reservations are tested on whole elements
constexpr std::uint32_t RELOCATION_ALIGNMENT = 32;  // bytes
// The only arena relocation searches, bounded by the interleaved-memory limit and the end of tile
// memory (base plus size).
constexpr MemoryArena RELOCATION_ARENAS[] = {
    MemoryArena::low(tessel_package::TESSEL21_INTERLEAVED_MEMORY_LIMIT,
                     tessel_package::TILE_MEMORY_BASE + tessel_package::TILE_MEMORY_SIZE)};

// The size is copied beside the position so that candidates sort by size without going back to the
// allocation list.
struct Candidate {
  std::size_t position = 0;  // index into the schedule's allocations
  std::uint32_t size = 0;    // bytes
};

// Logical tile of each physical tile of the topology, indexed by physical
// tile; empty where no logical tile maps. Every logical tile must be a 16-bit
// number.
using LogicalTiles = std::vector<std::optional<std::uint16_t>>;

tessel::Result<LogicalTiles> logical_tiles(const tessel_exchange::Topology& topology) {
  // Fails if the topology has more than 65535 tiles, before any allocation is changed, so no
  // logical tile can be truncated to 16 bits.
  TESSEL_TRY_VOID(tessel::narrow<std::uint16_t>(topology.tile_count()));
  return topology.physical_to_logical();
}

// Whether the whole memory elements under an allocation meet a reserved
// range. An end that cannot be rounded up stays at 2^32 - 1, which still
// covers every reservable byte. An empty reserved range reserves nothing,
// wherever it lies.
bool in_executable_memory(const Allocation& allocation, const ExecutableReservation& reservation) {
  // Example with a 0x4000-byte element: address 0x4010 and size 0x10 give start 0x4000 and end
  // 0x8000, so the whole element [0x4000, 0x8000) is tested.
  const std::uint32_t start = tessel::align_down(allocation.address, ELEMENT);
  const std::uint32_t end =
      tessel::checked_align_up(tessel::saturating_add(allocation.address, allocation.size), ELEMENT)
          .value_or(UINT32_MAX);
  return std::ranges::any_of(reservation, [&](const tessel::AddressRange& reserved) {
    // The test needs any single reserved range to overlap, and empty ranges are skipped.
    return !reserved.empty() && tessel::ranges_overlap(start, end, reserved.start, reserved.end);
  });
}

// The movable allocations, largest first, equal sizes in allocation order.
tessel::Result<std::vector<Candidate>> select_candidates(const std::vector<Allocation>& allocations,
                                                         std::span<const ExecutableReservation> reservations) {
  std::vector<Candidate> candidates;
  for (std::size_t position = 0; position < allocations.size(); ++position) {
    const Allocation& allocation = allocations[position];
    // Allocations of size 0 occupy nothing and never need to move.
    const bool movable = allocation.kind.is<AllocationKind::Home>() &&
                         allocation.live_until != tessel_compiler::LIVE_TO_END && allocation.size > 0;
    if (!movable) continue;
    // A tile with no reservation entry fails the whole relocation rather than counting as
    // unreserved.
    if (allocation.tile >= reservations.size()) {
      return tessel::fail("no measured executable reservation for tile {}", allocation.tile);
    }
    if (in_executable_memory(allocation, reservations[allocation.tile])) {
      candidates.push_back({position, allocation.size});
    }
  }
  // Largest first: sizes 64 at position 1, 64 at position 3 and 128 at position 5 give the order
  // 5, 1, 3, so the biggest requests are searched before smaller moves take arena space.
  std::ranges::stable_sort(candidates, std::ranges::greater{}, &Candidate::size);
  return candidates;
}

// `address` moved from inside [old_start, old_end) to the same offset from
// `new_start`. Records made here place the new range inside the relocation
// arena, so only a record built elsewhere can ask for an address past 2^32.
std::uint32_t moved(std::uint32_t address, const Relocation& relocation) {
  // Callers pass only addresses at or above old_start, so the offset cannot wrap; e.g. old_start
  // 0x1000, new_start 0x80000 and address 0x1040 give 0x80040.
  const auto relocated = tessel::checked_add(relocation.new_start, address - relocation.old_start);
  tessel::invariant(relocated.has_value(), "relocated address fits in 32 bits");
  return *relocated;
}

// The records of `sorted` (stably sorted by `key`) whose key is `wanted`, in
// relocation-list order.
template <class Key, class Value>
std::span<const Relocation> records_with(const std::vector<Relocation>& sorted, Key key, const Value& wanted) {
  const auto first = std::ranges::lower_bound(sorted, wanted, std::ranges::less{}, key);
  // The search starts at `first` because the upper bound cannot lie before the lower bound.
  const auto last = std::ranges::upper_bound(first, sorted.end(), wanted, std::ranges::less{}, key);
  return {first, last};
}

void move_aliases(std::vector<Allocation>& allocations, const std::vector<Relocation>& relocations) {
  // The copy is sorted by (tile, tensor) for binary search, and the caller's list keeps its record
  // order.
  auto by_source = relocations;
  const auto key = [](const Relocation& r) { return std::pair{r.tile, r.tensor}; };
  std::ranges::stable_sort(by_source, std::ranges::less{}, key);
  for (Allocation& alias : allocations) {
    const auto* kind = alias.kind.get_if<AllocationKind::HomeAlias>();
    if (kind == nullptr) continue;
    const std::uint32_t end = tessel::saturating_add(alias.address, alias.size);
    for (const Relocation& relocation : records_with(by_source, key, std::pair{alias.tile, kind->source})) {
      // An alias moves only when it lies wholly inside its source's old range. The first such
      // record in list order wins, and an alias that is partly outside stays where it is.
      if (relocation.old_start <= alias.address && end <= relocation.old_end) {
        alias.address = moved(alias.address, relocation);
        break;
      }
    }
  }
}

// Initial buffers already carry logical tiles. Binding slices carry physical tiles and are mapped
// through `logical_of`. A failure returns with the addresses rewritten before it left as they are.
tessel::Result<void> move_literal_addresses(ExecutableGraph& graph, const std::vector<Relocation>& relocations,
                                            const LogicalTiles& logical_of) {
  auto by_tile = relocations;
  const auto key = [](const Relocation& r) { return r.tile; };
  std::ranges::stable_sort(by_tile, std::ranges::less{}, key);
  const auto relocate = [&](std::uint16_t tile, std::uint32_t& address) {
    relocate_literal_address(tile, address, records_with(by_tile, key, tile));
  };
  for (InitialBuffer& buffer : graph.initial_buffers) relocate(buffer.tile, buffer.address);
  for (auto* bindings : graph.binding_lists()) {
    for (tessel_package::Binding& binding : *bindings) {
      for (tessel_package::RegionSlice& slice : binding.slices) {
        if (slice.tile >= logical_of.size() || !logical_of[slice.tile]) {
          return tessel::fail("host binding references a physical tile outside the topology");
        }
        relocate(*logical_of[slice.tile], slice.tile_address);
      }
    }
  }
  return {};
}

}  // namespace

void relocate_literal_address(std::uint16_t tile, std::uint32_t& address, std::span<const Relocation> relocations) {
  for (const Relocation& relocation : relocations) {
    // Unlike aliases, a literal address moves when it falls inside the old range, whatever follows
    // it. The tile check matters for callers that pass records of several tiles.
    if (relocation.tile == tile && relocation.old_start <= address && address < relocation.old_end) {
      address = moved(address, relocation);
      return;
    }
  }
}

tessel::Result<std::uint64_t> relocate_transient_allocations_for_executables(
    ExecutableGraph& graph, const tessel_exchange::Topology& topology,
    std::span<const ExecutableReservation> reservations) {
  // Only the number of records is kept.
  return relocate_transient_allocations_with_records(graph, topology, reservations)
      .transform([](const std::vector<Relocation>& relocations) { return std::uint64_t{relocations.size()}; });
}

tessel::Result<std::vector<Relocation>> relocate_transient_allocations_with_records(
    ExecutableGraph& graph, const tessel_exchange::Topology& topology,
    std::span<const ExecutableReservation> reservations) {
  std::vector<std::size_t> positions;
  return detail::relocate_transient_allocations_at(graph, topology, reservations, positions);
}

tessel::Result<std::vector<Relocation>> detail::relocate_transient_allocations_at(
    ExecutableGraph& graph, const tessel_exchange::Topology& topology,
    std::span<const ExecutableReservation> reservations, std::vector<std::size_t>& moved_positions) {
  TESSEL_TRY(logical_of, logical_tiles(topology));
  auto& allocations = graph.schedule.allocations;
  TESSEL_TRY(candidates, select_candidates(allocations, reservations));
  // Each search looks at the allocations of its own tile only.
  const tessel_compiler::AllocationsByTile positions(allocations, reservations.size());

  std::vector<Relocation> relocations;
  relocations.reserve(candidates.size());
  moved_positions.reserve(moved_positions.size() + candidates.size());
  // An error in a later iteration returns after earlier candidates have already been given new
  // addresses in the schedule.
  for (const Candidate& candidate : candidates) {
    Allocation& allocation = allocations[candidate.position];
    const auto address = tessel_compiler::find_free_region_in_arenas(
        allocations, positions[allocation.tile], allocation.tile, allocation.size, allocation.live_from,
        allocation.live_until, RELOCATION_ARENAS, RELOCATION_ALIGNMENT);
    if (!address) {
      return tessel::fail("cannot relocate transient tensor {} on tile {} for measured executable placement: {}",
                          allocation.tensor.index, allocation.tile, address.error());
    }
    // An old range whose end passes 2^32 cannot be recorded, so the relocation fails.
    const auto old_end = tessel::checked_add(allocation.address, allocation.size);
    if (!old_end) return tessel::fail("allocation relocation range overflow");
    // The record is built before the address is overwritten, so old_start still holds the original
    // address.
    relocations.push_back({allocation.tensor, allocation.tile, allocation.address, *old_end, *address});
    allocation.address = *address;
    moved_positions.push_back(candidate.position);
  }

  // Aliases and literal addresses are rewritten only after every record exists, so each lookup
  // sees the complete set of moves.
  move_aliases(allocations, relocations);
  TESSEL_TRY_VOID(move_literal_addresses(graph, relocations, logical_of));
  TESSEL_TRY_VOID(graph.schedule.validate_allocations());
  return relocations;
}

}  // namespace tessel_runtime
