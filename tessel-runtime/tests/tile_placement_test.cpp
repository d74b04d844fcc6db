/*
 * Tests `plan_tile_placements` on a two-tile board. The tests cover where each tile's code and
 * static data regions land given permanent allocations and options, and how transient allocations
 * in the way are moved and recorded. They also check which failures leave the graph untouched and
 * how an output binding follows a moved allocation. Each table row builds a graph with no phases
 * from its allocations, plans in place, then compares the regions as hex text, the relocation
 * records and the edited addresses.
 */
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "tessel_runtime/placement/tile_placement.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/matchers.hpp"

using namespace tessel_runtime;
using tessel::AddressRange;
using tessel_compiler::Allocation;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::TensorId;
using tessel_testing::fails_with;
using tessel_testing::home;

namespace {

// A two-tile board whose physical tiles are 10 + logical.
tessel_exchange::Topology two_tiles() { return tessel_exchange::Topology{{10, 11}}; }

// Two tiles and no phases, so only the allocations affect placement.
ExecutableGraph graph_of(std::vector<Allocation> allocations) {
  return tessel_testing::graph(tessel_testing::schedule(2, {}, std::move(allocations)));
}

// What an empty tile gets with the default options: code in the first whole
// elements past the runtime's area, data right after tile memory's header.
// "code [0x58000, 0x68000) data [0x4c018, 0x4d018); ..." for failure output.
std::string text(const std::vector<TileRegions>& tiles) {
  std::string result;
  for (const TileRegions& tile : tiles) {
    result += fmt::format("code [{:#x}, {:#x}) data [{:#x}, {:#x}); ", tile.code.start, tile.code.end, tile.data.start,
                          tile.data.end);
  }
  return result;
}

// This is 0x10000 bytes of code and 0x1000 of data, the sizes every row gets when its options
// leave `code_bytes` and `data_bytes` unset.
constexpr TileRegions EMPTY_TILE{{0x58000, 0x68000}, {0x4C018, 0x4D018}};

}  // namespace

TEST_CASE("code goes first, then data, both clear of the allocations that live to the end") {
  struct Case {
    const char* name;
    std::vector<Allocation> allocations;
    TilePlacementOptions options;
    std::vector<TileRegions> tiles;
    // Each record gives tensor, tile, old start, old end and new start. `relocated` holds, in the
    // same order, the index in the graph's allocation list of the allocation each record moved.
    std::vector<Relocation> relocations = {};
    std::vector<std::size_t> relocated = {};
  };
  // In the push rows, a 0x100-byte permanent allocation at 0x58000 moves tile 0's code a whole
  // element up, to 0x5C000. One ending at 0x4D019 moves tile 1's data to start at 0x4D020. In the
  // largest-first row, the 0x100-byte tensor 2 takes 0x88000 and the 0x40-byte tensor 1 follows at
  // 0x88100, while tensor 3 at 0x90000, outside both regions, stays put.
  const auto c = GENERATE_COPY(values<Case>({
      {"empty tiles", {}, {}, {EMPTY_TILE, EMPTY_TILE}},
      {"a permanent allocation pushes the code to the next element",
       {home(1, 0, 0x58000, 0x100, 0, LIVE_TO_END)}, {},
       {{{0x5C000, 0x6C000}, {0x4C018, 0x4D018}}, EMPTY_TILE}},
      {"a permanent allocation pushes the data past it",
       {home(1, 1, 0x4C018, 0x1001, 2, LIVE_TO_END)}, {},
       {EMPTY_TILE, {{0x58000, 0x68000}, {0x4D020, 0x4E020}}}},
      {"data fills the gap below the code when it fits",
       {home(1, 0, 0x4C018, 0x2FE8, 0, LIVE_TO_END)}, {.data_bytes = 0x1000},
       {{{0x58000, 0x68000}, {0x4F000, 0x50000}}, EMPTY_TILE}},
      {"data too large for the gap goes above the code",
       {home(1, 0, 0x4C018, 0x2FE8, 0, LIVE_TO_END)}, {.data_bytes = 0x1001},
       {{{0x58000, 0x68000}, {0x68000, 0x69001}}, {{0x58000, 0x68000}, {0x4C018, 0x4D019}}}},
      {"transient allocations do not push the code; they move",
       {home(1, 0, 0x58000, 0x40, 1, 2)}, {},
       {EMPTY_TILE, EMPTY_TILE}, {{TensorId(1), 0, 0x58000, 0x58040, 0x88000}}, {0}},
      {"an allocation sharing an element with the data moves",
       {home(1, 1, 0x4F000, 0x40, 1, 2)}, {},
       {EMPTY_TILE, EMPTY_TILE}, {{TensorId(1), 1, 0x4F000, 0x4F040, 0x88000}}, {0}},
      {"records come largest first and say which allocation they moved",
       {home(1, 0, 0x60000, 0x40, 1, 2), home(2, 0, 0x61000, 0x100, 1, 2), home(3, 0, 0x90000, 0x40, 1, 2)}, {},
       {EMPTY_TILE, EMPTY_TILE},
       {{TensorId(2), 0, 0x61000, 0x61100, 0x88000}, {TensorId(1), 0, 0x60000, 0x60040, 0x88100}}, {1, 0}},
      {"code rounded up to whole elements, the runtime's area avoided",
       {}, {.code_bytes = 0x4001, .runtime_end = 0x60000},
       {{{0x60000, 0x68000}, {0x4C018, 0x4D018}}, {{0x60000, 0x68000}, {0x4C018, 0x4D018}}}},
      {"aligned data",
       {}, {.data_bytes = 0x10, .data_alignment = 0x1000},
       {{{0x58000, 0x68000}, {0x4D000, 0x4D010}}, {{0x58000, 0x68000}, {0x4D000, 0x4D010}}}},
  }));
  CAPTURE(c.name);
  ExecutableGraph graph = graph_of(c.allocations);
  // Planning edits `graph` in place, so each row builds its own. As a traced example, 0x4001 code
  // bytes round up to two 0x4000-byte elements, giving [0x60000, 0x68000) once the runtime's area
  // below 0x60000 is avoided.
  const auto plan = plan_tile_placements(graph, two_tiles(), c.options);
  // REQUIRE ends the row before `plan` is dereferenced on failure.
  REQUIRE_THAT(plan, tessel_testing::is_ok());
  CHECK(text(plan->tiles) == text(c.tiles));
  CHECK(plan->relocations == c.relocations);
  CHECK(plan->relocated == c.relocated);
  // The graph is edited in place: each record's allocation is where it says.
  for (std::size_t i = 0; i < plan->relocations.size(); ++i) {
    // `relocated[i]` indexes the graph's allocation list, so this confirms the plan both recorded
    // and applied each move.
    CHECK(graph.schedule.allocations[plan->relocated[i]].address == plan->relocations[i].new_start);
  }
}

TEST_CASE("a tile where code or data cannot fit fails the placement and leaves the graph as it was") {
  struct Case {
    const char* name;
    std::vector<Allocation> allocations;
    TilePlacementOptions options;
    std::string error;
  };
  const auto c = GENERATE_COPY(values<Case>({
      {"code larger than the code area", {}, {.code_bytes = 0x100000},
       "no tile 0 tile-memory interval can hold 1048576 bytes of executable code: 163840 executable bytes free, "
       "163840-byte largest gap"},
      {"code that permanent allocations leave no room for on tile 1",
       {home(1, 1, 0x60000, 0x100, 0, LIVE_TO_END), home(2, 1, 0x70000, 0x100, 0, LIVE_TO_END)}, {},
       "no tile 1 tile-memory interval can hold 65536 bytes of executable code: 131072 executable bytes free, "
       "49152-byte largest gap"},
      {"data larger than what the code leaves", {}, {.data_bytes = 0x100000},
       "no tile-memory interval can hold 1048576 bytes of static data on tile 0: 540648 free bytes, "
       "524288-byte largest gap"},
      {"code size that cannot be rounded up", {}, {.code_bytes = 0xFFFFFFFF},
       "4294967295 bytes of code do not fit in tile memory"},
      {"a permanent allocation past 2^32", {home(1, 0, 0xFFFFFFF0, 0x20, 0, LIVE_TO_END)}, {},
       "allocation address overflow"},
      {"a data alignment that is not a power of two", {}, {.data_alignment = 12},
       "data region size must be nonzero and alignment must be a power of two"},
  }));
  CAPTURE(c.name);
  std::vector<Allocation> allocations = c.allocations;
  allocations.push_back(home(9, 0, 0x60000, 0x40, 1, 2));  // would move, if placement got that far
  const ExecutableGraph before = graph_of(allocations);
  ExecutableGraph graph = before;
  // Every row's error arises before any relocation is applied. The added transient allocation 9 at
  // 0x60000 lies inside the default code region, so it must still be at its old address when the
  // graph is compared whole.
  CHECK_THAT(plan_tile_placements(graph, two_tiles(), c.options), fails_with(c.error));
  CHECK(graph == before);
}

TEST_CASE("a transient allocation with nowhere to go fails the relocation") {
  // Tensor 2 fills [0x88000, 0xE8000) during phases [0, 9), which covers tensor 1's phases [1, 2).
  // The 64-byte tensor 1, pushed out of the code region, therefore finds no free place, and the
  // whole plan fails with the allocator's reason.
  ExecutableGraph graph = graph_of({home(1, 0, 0x60000, 0x40, 1, 2), home(2, 0, 0x88000, 0x60000, 0, 9)});
  CHECK_THAT(plan_tile_placements(graph, two_tiles(), {}),
             fails_with("cannot relocate transient tensor 1 on tile 0 for measured executable placement: SRAM "
                        "allocation failed: no arena can hold a 64-byte SRAM allocation"));
}

TEST_CASE("without a topology the slate board maps the binding slices") {
  ExecutableGraph graph = graph_of({home(1, 1, 0x60000, 0x40, 1, 2)});
  const std::uint32_t physical = tessel_exchange::slate_logical_to_physical(1);
  // The output slice at 0x60010 lies 0x10 bytes into tensor 1 and is keyed by the physical number
  // the slate mapping gives logical tile 1. After tensor 1 moves to 0x88000, the slice must read
  // 0x88010.
  graph.outputs = {tessel_package::Binding{"output", "u32", {1}, {{physical, 0x60010, 0, 4}}}};
  const auto plan = plan_tile_placements(graph, {});
  REQUIRE_THAT(plan, tessel_testing::is_ok());
  CHECK(plan->relocations == std::vector<Relocation>{{TensorId(1), 1, 0x60000, 0x60040, 0x88000}});
  CHECK(graph.outputs[0].slices[0].tile_address == 0x88010U);
}
