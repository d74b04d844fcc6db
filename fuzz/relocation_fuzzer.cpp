// Transient relocation on small random graphs, checked against what it
// promises:
//   - exactly the transient, non-empty homes whose memory elements meet a
//     reserved range of their tile move, and the count says how many;
//   - each moved allocation lies 32-byte aligned inside [0x88000, 0xE8000),
//     so its elements meet no reserved range that ends at or below 0x88000
//     (executable code lies below 0x80000); a reserved range inside the
//     arena is not avoided;
//   - nothing else changes except aliases wholly inside a moved source's old
//     range (which keep their offset in it) and literal addresses inside a
//     moved old range, end excluded;
//   - success exactly when the moved schedule validates, and a validation
//     error is the one the moved schedule gives;
//   - "cannot relocate" only for an unmoved candidate for which the arena
//     search on the moved-so-far schedule really fails.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessel_compiler/arena_allocation.hpp"
#include "tessel_runtime/placement/gap_packing.hpp"
#include "tessel_runtime/placement/relocation.hpp"
#include "tessel_testing/property.hpp"

namespace {

using tessel::AddressRange;
using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::TensorId;
using tessel_runtime::ExecutableGraph;
using tessel_runtime::ExecutableReservation;

// Memory elements are 0x4000 bytes wide. An allocation counts as covering every whole element it
// touches, so one at 0x4C010 of 0x10 bytes covers [0x4C000, 0x50000).
constexpr std::uint32_t ELEMENT = 0x4000;
// Moved allocations must lie inside [ARENA_BASE, ARENA_LIMIT). The "cannot relocate" oracle
// searches this same low arena with 32-byte alignment.
constexpr std::uint32_t ARENA_BASE = 0x88000;
constexpr std::uint32_t ARENA_LIMIT = 0xE8000;
// This is the tile count of every generated schedule and the size of the topology. Tile index
// TILES itself is one past the last tile.
constexpr std::uint16_t TILES = 4;

using tessel_testing::require;

// The end is computed in 64 bits so that address plus size does not wrap. For example, 0xFFFFF000
// + 0x2000 gives 0x100001000.
std::uint64_t end_of(const Allocation& a) { return std::uint64_t{a.address} + a.size; }

// rfind from position 0 matches only at the start, so this is a true prefix test.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// These are the relocation candidates before any reservation is considered. Only non-empty Home
// allocations with a finite lifetime qualify; aliases, staging and LIVE_TO_END homes never move.
bool movable(const Allocation& a) { return a.kind.is<AllocationKind::Home>() && a.live_until != LIVE_TO_END && a.size > 0; }

// Rounds the allocation outward to whole elements and tests for half-open overlap with each
// non-empty reserved range. For example, [0x4C000, 0x4C010) becomes [0x4C000, 0x50000), which
// meets a reserved range [0x4F000, 0x4F001) even though the bytes do not.
bool in_reserved_elements(const Allocation& a, const ExecutableReservation& reservation) {
  const std::uint64_t start = a.address / ELEMENT * ELEMENT;
  // The true end is first capped at UINT32_MAX before rounding up. The rounded value is capped
  // again, because rounding an end near the top would pass UINT32_MAX.
  const std::uint64_t end = std::min<std::uint64_t>((std::min<std::uint64_t>(end_of(a), UINT32_MAX) + ELEMENT - 1) / ELEMENT * ELEMENT, UINT32_MAX);
  return std::any_of(reservation.begin(), reservation.end(), [&](const AddressRange& r) {
    // Empty or inverted reserved ranges never match.
    return r.start < r.end && start < r.end && r.start < end;
  });
}

// Each entry describes one moved candidate: its tensor, its tile, its old byte range with the
// 64-bit end, and where it now starts. Aliases and literals are predicted from these entries.
struct Record {
  TensorId tensor;
  std::uint16_t tile;
  std::uint64_t old_start;
  std::uint64_t old_end;
  std::uint64_t new_start;
};

// Maps an address on a tile to its moved place when it lies in a moved old range, with the end
// excluded; the first matching record wins. For example, with old [0x4C000, 0x4C100) moved to
// 0x88000, address 0x4C040 becomes 0x88040, while 0x4C100 stays as it is.
std::uint32_t literal(std::uint16_t tile, std::uint32_t address, const std::vector<Record>& records) {
  for (const Record& r : records) {
    if (r.tile == tile && r.old_start <= address && address < r.old_end) {
      return static_cast<std::uint32_t>(r.new_start + (address - r.old_start));
    }
  }
  return address;
}

// Tensors are drawn from 0..7, so several allocations often share a tensor and tile. One tile in
// 32 is TILES, and a movable allocation there never has a reservation entry.
Allocation make_allocation(FuzzedDataProvider& input) {
  Allocation a;
  a.tensor = TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 7));
  a.tile = static_cast<std::uint16_t>(input.ConsumeIntegralInRange(0, 31) == 0 ? TILES : input.ConsumeIntegralInRange(0, TILES - 1));
  switch (input.ConsumeIntegralInRange(0, 7)) {
    // Case 0 places the allocation inside the arena. Case 1 places it near the top of the 32-bit
    // range, so its end can pass UINT32_MAX. The default places it in the low area where
    // make_reservations puts most reserved ranges.
    case 0: a.address = static_cast<std::uint32_t>(ARENA_BASE + input.ConsumeIntegralInRange(0U, 0x200U) * 0x100U); break;
    case 1: a.address = 0xFFFFF000U + input.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFF); break;
    default: a.address = static_cast<std::uint32_t>(0x4C000 + input.ConsumeIntegralInRange(0U, 0x1000U) * 0x20U); break;
  }
  // One size in 16 is zero, and such an allocation is never movable.
  a.size = input.ConsumeIntegralInRange(0, 15) == 0 ? 0 : input.ConsumeIntegralInRange<std::uint32_t>(1, 0x8000);
  a.live_from = input.ConsumeIntegralInRange<std::uint64_t>(0, 4);
  // One lifetime in 8 is LIVE_TO_END, and such an allocation is never movable.
  a.live_until = input.ConsumeIntegralInRange(0, 7) == 0 ? LIVE_TO_END : input.ConsumeIntegralInRange<std::uint64_t>(0, 6);
  // About a quarter of allocations become aliases of a random tensor, some become exchange
  // staging, and the rest keep the kind they were constructed with.
  if (input.ConsumeIntegralInRange(0, 3) == 0) {
    a.kind = AllocationKind::HomeAlias{TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 7))};
  } else if (input.ConsumeIntegralInRange(0, 5) == 0) {
    a.kind = AllocationKind::ExchangeStaging{0};
  }
  return a;
}

// A literal address near the allocations: inside one, at its end, or anywhere.
std::uint32_t make_literal(FuzzedDataProvider& input, const std::vector<Allocation>& allocations) {
  if (allocations.empty() || input.ConsumeIntegralInRange(0, 3) == 0) return input.ConsumeIntegral<std::uint32_t>();
  const Allocation& a = allocations[input.ConsumeIntegralInRange<std::size_t>(0, allocations.size() - 1)];
  return static_cast<std::uint32_t>(a.address + input.ConsumeIntegralInRange<std::uint32_t>(0, a.size));
}

// Up to 12 allocations are placed on the 4 tiles. Most aliases are then moved inside a home of
// their source, and finally initial buffers and host bindings are added whose addresses are
// literals near those allocations.
ExecutableGraph make_graph(FuzzedDataProvider& input, const tessel_exchange::Topology& topology) {
  ExecutableGraph graph;
  graph.schedule.tile_count = TILES;
  const int count = input.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count; ++i) graph.schedule.allocations.push_back(make_allocation(input));
  // Aliases placed inside some home of their source, most of the time.
  for (Allocation& a : graph.schedule.allocations) {
    const auto* alias = a.kind.get_if<AllocationKind::HomeAlias>();
    // One alias in four keeps its random placement, so aliases outside any home, which must not
    // follow a move, are still exercised.
    if (alias == nullptr || input.ConsumeIntegralInRange(0, 3) == 0) continue;
    for (const Allocation& home : graph.schedule.allocations) {
      // Only the first non-empty Home of the source on the alias's tile is used. Empty homes are
      // skipped, because home.size - 1 would wrap.
      if (home.tensor != alias->source || home.tile != a.tile || !home.kind.is<AllocationKind::Home>() || home.size == 0) continue;
      const std::uint32_t offset = input.ConsumeIntegralInRange<std::uint32_t>(0, home.size - 1);
      a.address = home.address + offset;
      // The size ranges up to the rest of the home, so the alias ends at or before the home's end,
      // wholly inside it as check_moves requires for following. It also takes the home's lifetime.
      a.size = input.ConsumeIntegralInRange<std::uint32_t>(0, home.size - offset);
      a.live_from = home.live_from;
      a.live_until = home.live_until;
      break;
    }
  }
  const auto& allocations = graph.schedule.allocations;
  const int buffers = input.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < buffers; ++i) {
    const auto tile = static_cast<std::uint16_t>(input.ConsumeIntegralInRange(0, TILES - 1));
    // Initial buffers name logical tiles, which literal() compares with record tiles directly.
    graph.initial_buffers.push_back({tile, make_literal(input, allocations), {1}});
  }
  for (auto* bindings : {&graph.outputs, &graph.host_weights, &graph.host_inputs, &graph.host_outputs}) {
    if (!input.ConsumeBool()) continue;
    tessel_package::Binding binding{"b", "u32", {1}, {}};
    const int slices = input.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < slices; ++i) {
      // Slices name physical tiles taken from the shuffled topology. One in 32 names 99, which is
      // outside it, to provoke the foreign-slice error.
      const std::uint32_t physical = input.ConsumeIntegralInRange(0, 31) == 0
                                         ? 99U
                                         : topology.logical_to_physical[input.ConsumeIntegralInRange<std::size_t>(0, TILES - 1)];
      binding.slices.push_back({physical, make_literal(input, allocations), 0, 4});
    }
    bindings->push_back(std::move(binding));
  }
  return graph;
}

std::vector<ExecutableReservation> make_reservations(FuzzedDataProvider& input) {
  // One time in 16 only TILES - 1 reservations are made, so tile TILES - 1 has none.
  const std::size_t count = input.ConsumeIntegralInRange(0, 15) == 0 ? TILES - 1 : TILES;
  std::vector<ExecutableReservation> reservations(count, ExecutableReservation{});
  for (auto& reservation : reservations) {
    for (auto& range : reservation) {
      // Half the ranges of each reservation keep their constructed value.
      if (input.ConsumeBool()) continue;
      const bool anywhere = input.ConsumeIntegralInRange(0, 7) == 0;
      // Most starts fall in [0x4C000, 0x88000] so they meet the low allocations; one in 8 starts
      // anywhere.
      const std::uint32_t start = anywhere ? input.ConsumeIntegral<std::uint32_t>()
                                           : 0x4C000 + input.ConsumeIntegralInRange<std::uint32_t>(0, 0x3C000);
      // The length is clamped to UINT32_MAX - start so the end never wraps. For example, start
      // 0xFFFFFFF0 with length 0x100 gives end 0xFFFFFFFF.
      const std::uint32_t end = start + std::min(UINT32_MAX - start, input.ConsumeIntegralInRange<std::uint32_t>(0, 0x10000));
      range = {start, end};
    }
  }
  return reservations;
}

// A candidate is identified by its position in the original allocation list. Its size is the sort
// key that sets the order of moves.
struct Candidate {
  std::size_t position;
  std::uint32_t size;
};

// Every postcondition on allocations, given the allocations before and after.
void check_moves(const std::vector<Allocation>& before, const std::vector<Allocation>& after,
                 const std::vector<Candidate>& candidates, const std::vector<ExecutableReservation>& reservations,
                 std::vector<Record>& records) {
  for (const Candidate& c : candidates) {
    const Allocation& old = before[c.position];
    const Allocation& moved = after[c.position];
    // Every candidate lands 32-byte aligned and wholly inside the arena.
    require(moved.address % 32 == 0 && moved.address >= ARENA_BASE && end_of(moved) <= ARENA_LIMIT);
    for (const AddressRange& reserved : reservations[moved.tile]) {
      // Only reserved ranges ending at or below the arena base are checked. Each one is wrapped as
      // a one-range reservation so in_reserved_elements can test it alone.
      if (reserved.end <= ARENA_BASE) require(!in_reserved_elements(moved, ExecutableReservation{reserved, {}}));
    }
    // Records follow candidate order, and both literal() and the alias lookup take the first
    // match.
    records.push_back({old.tensor, old.tile, old.address, end_of(old), moved.address});
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Allocation& old = before[i];
    Allocation expected = old;
    expected.address = after[i].address;
    // Comparing the whole allocation after copying the new address proves that no field but the
    // address changed.
    require(after[i] == expected);  // only addresses change
    const bool candidate = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.position == i; });
    if (candidate) continue;
    // A non-candidate keeps its address unless it is an alias lying wholly inside a moved range of
    // its source on its tile. For example, with the source moved from 0x4C000 to 0x88000, an alias
    // at 0x4C100 must be at 0x88100.
    std::uint64_t address = old.address;
    if (const auto* alias = old.kind.get_if<AllocationKind::HomeAlias>()) {
      // The alias end is capped at UINT32_MAX, so an alias reaching past 32 bits follows only a
      // record whose 64-bit old end covers the cap.
      const std::uint64_t end = std::min<std::uint64_t>(end_of(old), UINT32_MAX);
      for (const Record& r : records) {
        if (r.tensor == alias->source && r.tile == old.tile && r.old_start <= old.address && end <= r.old_end) {
          address = r.new_start + (old.address - r.old_start);
          break;
        }
      }
    }
    require(after[i].address == address);
  }
}

// Initial buffers map by their logical tile. Binding slices are first turned from physical to
// logical through the topology, then mapped the same way.
void check_literals(const ExecutableGraph& before, const ExecutableGraph& after, const std::vector<Record>& records,
                    const tessel_exchange::Topology& topology) {
  for (std::size_t i = 0; i < before.initial_buffers.size(); ++i) {
    const auto& old = before.initial_buffers[i];
    require(after.initial_buffers[i].address == literal(old.tile, old.address, records));
  }
  const auto logical_of = [&](std::uint32_t physical) -> std::uint16_t {
    const auto& map = topology.logical_to_physical;
    // A physical tile missing from the map yields the map's size, which matches no record.
    return static_cast<std::uint16_t>(std::find(map.begin(), map.end(), physical) - map.begin());
  };
  const std::vector<const std::vector<tessel_package::Binding>*> lists_before{&before.outputs, &before.host_weights,
                                                                              &before.host_inputs, &before.host_outputs};
  const std::vector<const std::vector<tessel_package::Binding>*> lists_after{&after.outputs, &after.host_weights,
                                                                             &after.host_inputs, &after.host_outputs};
  for (std::size_t l = 0; l < lists_before.size(); ++l) {
    for (std::size_t b = 0; b < lists_before[l]->size(); ++b) {
      const auto& slices = (*lists_before[l])[b].slices;
      for (std::size_t s = 0; s < slices.size(); ++s) {
        const auto expected = literal(logical_of(slices[s].tile), slices[s].tile_address, records);
        require((*lists_after[l])[b].slices[s].tile_address == expected);
      }
    }
  }
}

// Reports whether any binding slice names a physical tile that is absent from the topology.
bool has_foreign_slice(const ExecutableGraph& graph, const tessel_exchange::Topology& topology) {
  const auto& map = topology.logical_to_physical;
  for (const auto* bindings : {&graph.outputs, &graph.host_weights, &graph.host_inputs, &graph.host_outputs}) {
    for (const auto& binding : *bindings) {
      for (const auto& slice : binding.slices) {
        if (std::find(map.begin(), map.end(), slice.tile) == map.end()) return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  tessel_exchange::Topology topology{{10, 11, 12, 13}};
  // This is a Fisher-Yates shuffle of the physical ids 10..13, so logical and physical tile
  // numbers usually differ and check_literals must translate them.
  for (std::size_t i = TILES; i > 1; --i) {
    std::swap(topology.logical_to_physical[i - 1], topology.logical_to_physical[input.ConsumeIntegralInRange<std::size_t>(0, i - 1)]);
  }
  const ExecutableGraph before = make_graph(input, topology);
  const auto reservations = make_reservations(input);
  // The relocation mutates this copy, and `before` is kept for every comparison.
  ExecutableGraph graph = before;
  const auto result = tessel_runtime::relocate_transient_allocations_for_executables(graph, topology, reservations);

  const auto& allocations = before.schedule.allocations;
  // A movable allocation on a tile beyond the reservation list must fail first. The message names
  // the first such tile in allocation order, and the graph must be left untouched.
  const auto missing = std::find_if(allocations.begin(), allocations.end(),
                                    [&](const Allocation& a) { return movable(a) && a.tile >= reservations.size(); });
  if (missing != allocations.end()) {
    require(!result && result.error().message == fmt::format("no measured executable reservation for tile {}", missing->tile));
    require(graph == before);
    return 0;
  }
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    // Candidates are the movable allocations whose element-rounded range meets a reserved range of
    // their own tile.
    if (movable(allocations[i]) && in_reserved_elements(allocations[i], reservations[allocations[i].tile])) {
      candidates.push_back({i, allocations[i].size});
    }
  }
  // Candidates are sorted largest first, with ties kept in allocation order. For example, sizes
  // 0x100, 0x800, 0x100 at positions 0, 1, 2 are ordered 1, 0, 2.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& l, const Candidate& r) { return l.size > r.size; });

  const std::string error = result ? std::string{} : result.error().message;
  if (!result && starts_with(error, "cannot relocate transient tensor ")) {
    // An unmoved candidate for which the search on the current state fails.
    const bool explained = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
      // The graph here is the state left after the failure, so earlier candidates may already have
      // moved.
      const Allocation& a = graph.schedule.allocations[c.position];
      if (a.address != allocations[c.position].address) return false;
      const tessel_compiler::MemoryArena arena = tessel_compiler::MemoryArena::low(ARENA_BASE, ARENA_LIMIT);
      const auto search = tessel_compiler::find_free_region_in_arenas(graph.schedule.allocations, a.tile, a.size,
                                                                      a.live_from, a.live_until, {&arena, 1}, 32);
      // The failure is explained only if the same search over the current allocations fails and
      // the returned message embeds that exact search error.
      return !search &&
             error == fmt::format("cannot relocate transient tensor {} on tile {} for measured executable placement: {}",
                                  a.tensor.index, a.tile, search.error());
    });
    require(explained);
    return 0;
  }
  if (!result && error == "allocation relocation range overflow") {
    // An overflow is explained by an unmoved candidate whose 64-bit end lies past UINT32_MAX.
    require(std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
      return end_of(allocations[c.position]) > UINT32_MAX &&
             graph.schedule.allocations[c.position].address == allocations[c.position].address;
    }));
    return 0;
  }

  // Every candidate moved and the aliases followed.
  std::vector<Record> records;
  // This runs before the binding check, so even when a foreign slice is reported, every candidate
  // must already have moved and every alias must have followed.
  check_moves(allocations, graph.schedule.allocations, candidates, reservations, records);
  if (!result && error == "host binding references a physical tile outside the topology") {
    require(has_foreign_slice(before, topology));
    return 0;
  }
  // If no binding error was returned, no foreign slice may exist.
  require(!has_foreign_slice(before, topology));
  check_literals(before, graph, records, topology);
  const auto valid = graph.schedule.validate_allocations();
  if (result) {
    // On success the count equals the number of candidates and the moved schedule validates.
    // Otherwise the error must be that validation's own message.
    require(*result == candidates.size() && valid.has_value());
  } else {
    require(!valid && error == fmt::format("{}", valid.error()));
  }
  return 0;
}
