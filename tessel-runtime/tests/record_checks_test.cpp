// The references and machine limits of executable graphs and profile layouts.
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "tessel_runtime/record_checks.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/matchers.hpp"

using tessel_exchange::Topology;
using tessel_package::Binding;
using tessel_package::RegionSlice;
using tessel_runtime::ExecutableGraph;
using tessel_runtime::InitialBuffer;
using tessel_runtime::ProfileLayout;
using tessel_runtime::ProfileTileLayout;
using tessel_testing::home;
using tessel_testing::problem_texts;

namespace {

// Two tiles, two exchange phases: logical tiles 0 and 1 are physical 0 and 2.
ExecutableGraph two_tiles() {
  // The one allocation puts 64 bytes of tensor 1 at 0x60000 on tile 0; each case then adds its own
  // buffers and bindings to this graph.
  return tessel_testing::graph(tessel_testing::schedule(2, {tessel_testing::exchange_phase(), tessel_testing::exchange_phase()},
                                                        {home(1, 0, 0x60000, 64, 0, 2)}));
}

// Every binding shares the name, type and shape; only its slices vary between cases.
Binding binding(std::vector<RegionSlice> slices) { return Binding{"b", "f32", {1}, std::move(slices)}; }

}  // namespace

TEST_CASE("an executable graph's buffers and bindings lie in tile memory on tiles of the schedule") {
  ExecutableGraph valid = two_tiles();
  // Two 4-byte entries at 0xE7FF8 end exactly at 0xE8000, the end of tile memory, which is
  // allowed. The second slice, on physical tile 2 (logical 1), likewise ends at 0xE8000.
  valid.initial_buffers = {InitialBuffer{1, 0xE7FF8, {1, 2}}};
  valid.outputs = {binding({{0, 0x60000, 0, 64}, {2, 0xE7FC0, 64, 64}})};
  CHECK(check_executable_graph(valid, Topology::slate()).empty());

  ExecutableGraph graph = two_tiles();
  graph.schedule.allocations.push_back(home(2, 2, 0x60000, 64, 0, 1));
  // Each entry takes four bytes, as the expected ranges show. So {1} at 0xFFFFFFFC covers
  // [0xfffffffc, 0x100000000), an end printed past 32 bits rather than wrapped. The empty buffer
  // on tile 2 is still reported for its tile.
  graph.initial_buffers = {InitialBuffer{0, 0xFFFFFFFC, {1}}, InitialBuffer{2, 0x60000, {}},
                           InitialBuffer{0, 0xE7FFC, {1, 2}}};
  graph.host_weights = {binding({{5000, 0x60000, 0, 4}})};
  // A binding with no slices yields no problem. Physical tile 1 is a tile of the machine, but it
  // maps to a logical tile beyond the schedule.
  graph.host_inputs = {binding({}), binding({{0, 0x60000, 0, 4}, {1, 0x60000, 4, 4}})};
  graph.host_outputs = {binding({{0, 0x4B000, 0, 0x1000}, {0, 0xE0000, 0, std::uint64_t{1} << 63}})};
  // Problems come in field order, each under a path of field names and indices.
  CHECK(problem_texts(check_executable_graph(graph, Topology::slate())) ==
        std::vector<std::string>{
            "/schedule/allocations/1/tile: tile 2 is outside the 2-tile schedule",
            "/initial_buffers/0/address: bytes [0xfffffffc, 0x100000000) lie outside tile memory [0x4c000, 0xe8000)",
            "/initial_buffers/1/tile: tile 2 is outside the 2-tile schedule",
            "/initial_buffers/2/address: bytes [0xe7ffc, 0xe8004) lie outside tile memory [0x4c000, 0xe8000)",
            "/host_weights/0/slices/0/tile: physical tile 5000 is not a tile of the 1472-tile machine",
            "/host_inputs/1/slices/1/tile: physical tile 1 is logical tile 90, outside the 2-tile schedule",
            "/host_outputs/0/slices/0/tile_address: bytes [0x4b000, 0x4c000) lie outside tile memory [0x4c000, 0xe8000)",
            "/host_outputs/0/slices/1/tile_address: bytes [0xe0000, 0x1000e0000) lie outside tile memory [0x4c000, 0xe8000)",
        });
  // The limit caps the report at three of the eight problems.
  CHECK(check_executable_graph(graph, Topology::slate(), {.limit = 3}).size() == 3);
}

TEST_CASE("a profile layout names physical tiles of the topology") {
  const Topology board{{0, 2, 5}};  // three tiles; physical 1, 3 and 4 are not tiles
  // Physical tile 5 is a tile of this board, so only the entries naming 3 and 4294967295 are
  // reported.
  const ProfileLayout layout{0, {ProfileTileLayout{5, 0, {}, true}, ProfileTileLayout{3, 8, {}, true},
                                 ProfileTileLayout{4294967295, 16, {}, false}}};
  CHECK(problem_texts(check_profile_layout(layout, board)) ==
        std::vector<std::string>{"/tiles/1/physical_tile: physical tile 3 is not a tile of the 3-tile machine",
                                 "/tiles/2/physical_tile: physical tile 4294967295 is not a tile of the 3-tile machine"});
  // The full machine has tiles 5 and 3 as well, which leaves only 4294967295, the largest 32-bit
  // value.
  CHECK(check_profile_layout(layout, Topology::slate()) ==
        std::vector<tessel::Problem>{{"/tiles/2/physical_tile", "physical tile 4294967295 is not a tile of the 1472-tile machine"}});
}
