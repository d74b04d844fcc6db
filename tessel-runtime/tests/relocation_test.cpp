/*
 * Tests relocate_transient_allocations_for_executables, which moves transient home allocations out
 * of the 0x4000-byte memory elements touched by a tile's executable reservation. It also tests
 * relocate_literal_address, which shifts one address by a list of relocation records. In these
 * cases moved homes land from 0x88000 upward, larger first, and carry along their aliases and the
 * initial buffers and binding slices that fall inside them. Bindings name physical tiles, which
 * the topology maps to logical ones. Failures come back as error text, and a tile with no
 * reservation entry is reported before the graph changes.
 */
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "tessel/integer.hpp"
#include "tessel/internal_error.hpp"
#include "tessel_runtime/placement/relocation.hpp"

using namespace tessel_runtime;
using tessel::AddressRange;
using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::TensorId;

namespace {

// A four-tile board whose physical tiles are 10 + logical.
tessel_exchange::Topology small_board() { return tessel_exchange::Topology{{10, 11, 12, 13}}; }

// Tile 0's executable occupies [0x5C000, 0x68000); the other tiles have none.
std::vector<ExecutableReservation> reservations_on_tile_0(std::size_t tiles = 4) {
  // One entry per logical tile; default entries reserve nothing, as the tile-1 cases show. An
  // ExecutableReservation holds two address ranges, indexed as reservations[0][1] below.
  std::vector<ExecutableReservation> reservations(tiles, ExecutableReservation{});
  reservations[0] = {AddressRange{0x5C000, 0x64000}, AddressRange{0x64000, 0x68000}};
  return reservations;
}

// The defaults give a Home on tile 0 with lifetime 1..2, the transient kind that relocation may
// move.
Allocation allocation(std::uint64_t tensor, std::uint32_t address, std::uint32_t size, std::uint64_t from = 1,
                      std::uint64_t until = 2, AllocationKind kind = AllocationKind::Home{}, std::uint16_t tile = 0) {
  return Allocation{TensorId(tensor), tile, address, size, from, until, kind};
}

Allocation alias_of(std::uint64_t source, std::uint64_t tensor, std::uint32_t address, std::uint32_t size) {
  // An alias over lifetime 1..2 that names source as the tensor backing it.
  return allocation(tensor, address, size, 1, 2, AllocationKind::HomeAlias{TensorId(source)});
}

ExecutableGraph graph_of(std::vector<Allocation> allocations) {
  ExecutableGraph graph;
  graph.schedule.allocations = std::move(allocations);
  // Four tiles, matching the four physical tiles of small_board.
  graph.schedule.tile_count = 4;
  return graph;
}

tessel_package::Binding binding(std::uint32_t physical_tile, std::uint32_t address) {
  // A 4-byte slice of one u32 at the given physical tile and address.
  return tessel_package::Binding{"input", "u32", {1}, {{physical_tile, address, 0, 4}}};
}

std::vector<std::uint32_t> addresses(const ExecutableGraph& graph) {
  std::vector<std::uint32_t> result;
  for (const auto& a : graph.schedule.allocations) result.push_back(a.address);
  return result;
}

// The error text of a failed call, or the number of moved allocations.
std::string relocate(ExecutableGraph& graph, const std::vector<ExecutableReservation>& reservations) {
  const auto moved = relocate_transient_allocations_for_executables(graph, small_board(), reservations);
  // Success becomes a count of moved allocations, so each test compares one string either way.
  return moved ? fmt::format("moved {}", *moved) : moved.error().message;
}

}  // namespace

TEST_CASE("only transient homes in executable memory elements move") {
  const ExecutableReservation executable = reservations_on_tile_0()[0];
  // from_0x62000 shares the element [0x60000, 0x64000) with an allocation at 0x60000 without
  // overlapping its bytes. empty_at_0x60010 has one empty and one inverted range, and neither
  // reserves anything.
  const ExecutableReservation from_0x62000{AddressRange{0x62000, 0x64000}, AddressRange{0, 0}};
  const ExecutableReservation empty_at_0x60010{AddressRange{0x60010, 0x60010}, AddressRange{0x61000, 0x60000}};
  struct Case {
    const char* name;
    Allocation allocation;
    ExecutableReservation reserved;  // tile 0's
    std::uint32_t expected;
    std::vector<Allocation> others = {};  // after it in the schedule
  };
  // Only the first allocation is checked; the others follow it in the schedule so that relocation
  // sees them. 0x5B000 + 0x1001 = 0x5C001 reaches into the element at 0x5C000 and moves, while an
  // end at 0x5C000 does not. Homes that live to the end, aliases, staging buffers, empty homes and
  // homes on unreserved tiles all stay.
  const auto c = GENERATE_COPY(values<Case>({
      {"a transient home", allocation(1, 0x60000, 64), executable, 0x88000},
      {"sharing an element without sharing bytes", allocation(1, 0x60000, 64), from_0x62000, 0x88000},
      {"reaching one byte into a reserved element", allocation(1, 0x5B000, 0x1001), executable, 0x88000},
      {"ending where the reserved elements start", allocation(1, 0x5B000, 0x1000), executable, 0x5B000},
      {"live to the end", allocation(1, 0x60000, 64, 1, LIVE_TO_END), executable, 0x60000},
      // Backed by a home that stays, since it lives to the end.
      {"an alias", allocation(1, 0x60000, 64, 1, 2, AllocationKind::HomeAlias{TensorId(2)}), executable, 0x60000,
       {allocation(2, 0x60000, 64, 0, LIVE_TO_END)}},
      {"a staging buffer", allocation(1, 0x60000, 64, 1, 2, AllocationKind::ExchangeStaging{0}), executable, 0x60000},
      {"an empty home", allocation(1, 0x60000, 0), executable, 0x60000},
      {"empty and inverted reservations", allocation(1, 0x60000, 64), empty_at_0x60010, 0x60000},
      {"on a tile without reservations", allocation(1, 0x60000, 64, 1, 2, AllocationKind::Home{}, 1), executable,
       0x60000},
  }));
  CAPTURE(c.name);
  auto reservations = reservations_on_tile_0();
  reservations[0] = c.reserved;
  std::vector<Allocation> allocations{c.allocation};
  allocations.insert(allocations.end(), c.others.begin(), c.others.end());
  ExecutableGraph graph = graph_of(allocations);
  // A case expects one move exactly when its expected address differs from where the allocation
  // started.
  REQUIRE(relocate(graph, reservations) == (c.expected == c.allocation.address ? "moved 0" : "moved 1"));
  CHECK(graph.schedule.allocations[0].address == c.expected);
}

TEST_CASE("larger candidates take the lowest free addresses first") {
  // All four tile-0 homes move. The 0x100-byte tensor 2 takes 0x88000 first, and tensors 1 and 5
  // follow at 0x88100 and 0x88140. Tensor 3 reuses 0x88000 because its lifetime 5..6 never
  // overlaps the others.
  ExecutableGraph graph = graph_of({
      allocation(1, 0x60000, 0x40),
      allocation(2, 0x60100, 0x100),
      allocation(3, 0x60200, 0x40, 5, 6),                             // lifetime disjoint from the others
      allocation(4, 0x88000, 0x20, 0, 3, AllocationKind::Home{}, 1),  // another tile does not block
      allocation(5, 0x60300, 0x40),
  });
  REQUIRE(relocate(graph, reservations_on_tile_0()) == "moved 4");
  CHECK(addresses(graph) == std::vector<std::uint32_t>{0x88100, 0x88000, 0x88000, 0x88000, 0x88140});
}

TEST_CASE("moved tensors take their aliases, preloaded buffers and binding slices along") {
  // Tensors 1 and 3 move, and the count leaves out aliases. 64-byte tensor 1 goes to 0x88000 and
  // 32-byte tensor 3 follows at 0x88040. Each alias keeps its offset in its source, so alias 2 at
  // +0x10 lands at 0x88010.
  ExecutableGraph graph = graph_of({
      allocation(1, 0x60000, 64), alias_of(1, 2, 0x60010, 16), allocation(3, 0x61000, 32),
      alias_of(3, 4, 0x61000, 32),                                  // the whole source
      allocation(5, 0x70000, 32, 1, 2, AllocationKind::Home{}, 1),  // tile 1 is not reserved
  });
  // A buffer inside a moved home shifts by the same distance, so 0x60004 becomes 0x88004. 0x6101F,
  // at offset 0x1F in tensor 3, becomes 0x8805F. 0x60040 is tensor 1's exclusive end and stays.
  graph.initial_buffers = {
      InitialBuffer{0, 0x60004, {1}}, InitialBuffer{0, 0x60040, {2}},  // the old end of tensor 1 stays
      InitialBuffer{1, 0x60004, {3}},                                  // another tile
      InitialBuffer{0, 0x6101F, {4}},                                  // the last byte of tensor 3
  };
  // Slices on physical tile 10 are on logical tile 0 and move with the tensor they fall in, so
  // 0x61010 becomes 0x88050. The physical tile 11 slice is on logical tile 1 and stays.
  graph.outputs = {binding(10, 0x60008)};
  graph.host_weights = {binding(11, 0x60008)};  // logical tile 1
  graph.host_inputs = {binding(10, 0x61010)};
  graph.host_outputs = {binding(10, 0x60040)};
  REQUIRE(relocate(graph, reservations_on_tile_0()) == "moved 2");
  CHECK(addresses(graph) == std::vector<std::uint32_t>{0x88000, 0x88010, 0x88040, 0x88040, 0x70000});
  CHECK(graph.initial_buffers[0].address == 0x88004U);
  CHECK(graph.initial_buffers[1].address == 0x60040U);
  CHECK(graph.initial_buffers[2].address == 0x60004U);
  CHECK(graph.initial_buffers[3].address == 0x8805FU);
  CHECK(graph.outputs[0].slices[0].tile_address == 0x88008U);
  CHECK(graph.host_weights[0].slices[0].tile_address == 0x60008U);
  CHECK(graph.host_inputs[0].slices[0].tile_address == 0x88050U);
  CHECK(graph.host_outputs[0].slices[0].tile_address == 0x60040U);
}

TEST_CASE("an alias reaching past its moved source stays and fails validation") {
  // The alias covers [0x60030, 0x60050), 16 bytes past its source's end at 0x60040, so it does not
  // move with its source. The error shows the source already at 0x88000 when the result is
  // validated.
  ExecutableGraph graph = graph_of({allocation(1, 0x60000, 64), alias_of(1, 2, 0x60030, 32)});
  CHECK(relocate(graph, reservations_on_tile_0()) ==
        "SRAM allocation failed: tensor 2 alias 0x60030..0x60050@1..2 on tile 0 is not backed by source tensor 1 "
        "(local: 0x88000..0x88040@1..2 Home; global: "
        "tile0:0x88000..0x88040@1..2 Home)");
  CHECK(graph.schedule.allocations[1].address == 0x60030U);
}

TEST_CASE("relocation failures") {
  SECTION("no room in the high arena") {
    // Tensor 2 fills 0x88000 up to 0xE8000 over lifetimes 0..9, which overlap tensor 1's, so the
    // 64 bytes have nowhere to go.
    ExecutableGraph graph = graph_of({allocation(1, 0x60000, 64), allocation(2, 0x88000, 0x60000, 0, 9)});
    CHECK(relocate(graph, reservations_on_tile_0()) ==
          "cannot relocate transient tensor 1 on tile 0 for measured executable placement: SRAM allocation failed: "
          "no arena can hold a 64-byte SRAM allocation");
  }
  SECTION("a range ending past 2^32") {
    auto reservations = reservations_on_tile_0();
    // The second range of tile 0's reservation now starts at 0xFFFF0000, and the allocation at
    // 0xFFFFFFF0 with 0x20 bytes ends past 2^32.
    reservations[0][1] = {0xFFFF0000, 0xFFFFFFFF};
    ExecutableGraph graph = graph_of({allocation(1, 0xFFFFFFF0, 0x20)});
    CHECK(relocate(graph, reservations) == "allocation relocation range overflow");
  }
  SECTION("a slice on a physical tile outside the topology, even with nothing to move") {
    ExecutableGraph graph = graph_of({allocation(1, 0x70000, 64)});
    // small_board's physical tiles are 10 to 13, so tiles 9 and 14 both fail, though the
    // allocation at 0x70000 touches no reserved element.
    graph.host_outputs = {binding(9, 0x70000)};
    CHECK(relocate(graph, reservations_on_tile_0()) == "host binding references a physical tile outside the topology");
    graph.host_outputs = {binding(14, 0x70000)};
    CHECK(relocate(graph, reservations_on_tile_0()) == "host binding references a physical tile outside the topology");
  }
  SECTION("a missing reservation entry is reported before anything moves") {
    ExecutableGraph graph =
        graph_of({allocation(1, 0x60000, 64), allocation(2, 0x60000, 64, 1, 2, AllocationKind::Home{}, 3)});
    const ExecutableGraph before = graph;
    CHECK(relocate(graph, reservations_on_tile_0(3)) == "no measured executable reservation for tile 3");
    CHECK(graph == before);
  }
  SECTION("validation of the result") {
    ExecutableGraph graph = graph_of({allocation(1, 0x70000, 64, 0, 2, AllocationKind::Home{}, 5)});
    // Six entries give every tile a reservation, so tile 5's allocation reaches the final check
    // against the four-tile schedule.
    CHECK(relocate(graph, std::vector<ExecutableReservation>(6, ExecutableReservation{})) ==
          "SRAM allocation failed: tensor 1 is allocated on tile 5, outside the 4-tile schedule");
  }
  SECTION("a topology with more tiles than 16 bits can number") {
    ExecutableGraph graph = graph_of({});
    // 70000 tiles exceed the 65535 that a 16-bit tile number can hold, and this fails even with no
    // allocations.
    const tessel_exchange::Topology huge{std::vector<std::uint16_t>(70000, 0)};
    const auto moved = relocate_transient_allocations_for_executables(graph, huge, reservations_on_tile_0());
    REQUIRE_FALSE(moved.has_value());
    CHECK(moved.error().message == tessel::CONVERSION_ERROR);
  }
}

TEST_CASE("literal addresses move with the first matching relocation of their tile") {
  const std::vector<Relocation> relocations{
      {TensorId(1), 1, 0x1000, 0x1100, 0x9000},
      {TensorId(2), 0, 0x1000, 0x1100, 0x8000},
      {TensorId(3), 0, 0x1080, 0x1200, 0xA000},
  };
  using Row = std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>;
  // A record holds a tensor, a tile, a start, an exclusive end and a new base; a matching address
  // becomes the new base plus its offset from the start. On tile 0, 0x1100 misses tensor 2's
  // record and falls in tensor 3's at offset 0x80, giving 0xA080. Tile 2 has no records, so its
  // address is unchanged.
  auto [tile, address, expected] = GENERATE(table<std::uint16_t, std::uint32_t, std::uint32_t>({
      Row{0, 0x1000, 0x8000},
      Row{0, 0x1090, 0x8090},  // both contain it; the first in list order wins
      Row{0, 0x1100, 0xA080},  // the first record's end is excluded
      Row{0, 0x1200, 0x1200},
      Row{0, 0x0FFF, 0x0FFF},
      Row{1, 0x10FF, 0x90FF},
      Row{2, 0x1000, 0x1000},
  }));
  CAPTURE(tile, address);
  relocate_literal_address(tile, address, relocations);
  CHECK(address == expected);
}

TEST_CASE("a relocation record that would move an address past 2^32 is an internal error") {
  // 0x1010 lies 0x10 into the record, so its new address would be 0xFFFFFFF0 + 0x10 = 2^32. The
  // call throws instead and leaves the address unchanged.
  const std::vector<Relocation> relocations{{TensorId(1), 0, 0x1000, 0x1100, 0xFFFFFFF0}};
  std::uint32_t address = 0x1010;
  CHECK_THROWS_MATCHES(relocate_literal_address(0, address, relocations), tessel::InternalError,
                       Catch::Matchers::Message("assertion failed: relocated address fits in 32 bits"));
  CHECK(address == 0x1010U);
}
