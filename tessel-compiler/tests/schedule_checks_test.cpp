// The references and machine limits of a schedule.
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "tessel_compiler/schedule_checks.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/matchers.hpp"

using namespace tessel_compiler;
using tessel_testing::command;
using tessel_testing::compute_phase;
using tessel_testing::exchange_phase;
using tessel_testing::home;
using tessel_testing::problem_texts;
using tessel_testing::staging;
using tessel_testing::transfer;

namespace {

// Phases: 0 exchange (tile 0 sends to tile 1), 1 compute (tile 1 runs a
// command), 2 exchange.
std::vector<Phase> three_phases() {
  // Tile 0's transfer to tile 1 carries 64 bytes staged at 0x62000 and the compute command runs on
  // tile 1, so a 1-tile schedule trips both references.
  return {exchange_phase({transfer(0, 1, 1, 64, 0x62000)}), compute_phase(0, {command({.tile = 1, .output = 2})}),
          exchange_phase()};
}

Schedule two_tiles(std::vector<Allocation> allocations) {
  return tessel_testing::schedule(2, three_phases(), std::move(allocations));
}

}  // namespace

TEST_CASE("a schedule whose references exist and fit the machine has no problems") {
  // home takes id, tile, address, size, first phase and end phase; staging adds its exchange phase
  // after the id.
  Schedule schedule = two_tiles({
      home(1, 0, 0x4C000, 0x100, 0, 3),             // memory starts at 0x4C000, the lifetime ends with the phases
      home(2, 1, 0xE7F00, 0x100, 1, LIVE_TO_END),   // memory ends at 0xE8000, never freed
      home(3, 1, 0xE8000, 0, 3, 3),                 // empty, at the end of memory and of the phases
      staging(1, 0, 1, 0x62000, 64, 0, 2),          // staging of exchange phase 0
  });
  // The layout tiles 0 and 1 and both peak SRAM entries name existing tiles.
  schedule.layouts.push_back(Layout{TensorId(1), {0, 1}, Sharding::Rows, 8});
  schedule.peak_sram = {{0, 0x100}, {1, 0x140}};
  CHECK(check_schedule(schedule).empty());
  // The machine bound is inclusive: 1472 tiles pass, while 1473 fails in the table below.
  schedule.tile_count = 1472;
  CHECK(check_schedule(schedule).empty());
}

TEST_CASE("every reference that does not exist and every value the machine cannot run is located") {
  // Problems come in document order, phases before allocations, and within one allocation tile,
  // address, lifetime, then staging phase; 0xe7fff with 2 bytes ends at 0xe8001, one past memory,
  // and 0xffffffff plus 0xffffffff shows as 0x1fffffffe, so the end is computed without 32-bit
  // wraparound.
  const auto [name, schedule, problems] = GENERATE(table<std::string, Schedule, std::vector<std::string>>({
      {"no tiles", tessel_testing::schedule(0, {}, {}),
       {"/schedule/tile_count: a schedule runs on 1 to 1472 tiles, found 0"}},
      {"more tiles than the machine", tessel_testing::schedule(1473, {}, {}),
       {"/schedule/tile_count: a schedule runs on 1 to 1472 tiles, found 1473"}},
      {"tiles of an allocation, a transfer and a command",
       tessel_testing::schedule(1, three_phases(), {home(1, 7, 0x60000, 64, 0, 1)}),
       {"/schedule/phases/0/transfers/0/destination_tile: tile 1 is outside the 1-tile schedule",
        "/schedule/phases/1/commands/0/tile: tile 1 is outside the 1-tile schedule",
        "/schedule/allocations/0/tile: tile 7 is outside the 1-tile schedule"}},
      {"addresses below, across the end of and past tile memory",
       two_tiles({home(1, 0, 0x4BFFF, 1, 0, 1), home(2, 0, 0xE7FFF, 2, 0, 1), home(3, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1)}),
       {"/schedule/allocations/0/address: bytes [0x4bfff, 0x4c000) lie outside tile memory [0x4c000, 0xe8000)",
        "/schedule/allocations/1/address: bytes [0xe7fff, 0xe8001) lie outside tile memory [0x4c000, 0xe8000)",
        "/schedule/allocations/2/address: bytes [0xffffffff, 0x1fffffffe) lie outside tile memory [0x4c000, 0xe8000)"}},
      {"lifetimes that end before they start or lie past the last phase",
       two_tiles({home(1, 0, 0x60000, 64, 2, 1), home(2, 0, 0x60000, 64, 1, 4), home(3, 0, 0x60000, 64, 4, LIVE_TO_END),
                  home(4, 0, 0x60000, 64, 5, 5), home(5, 0, 0x60000, 64, LIVE_TO_END, 3)}),
       {"/schedule/allocations/0/live_until: lifetime [2, 1) ends before it starts",
        "/schedule/allocations/1/live_until: lifetime [1, 4) lies past the last phase of the 3-phase schedule",
        "/schedule/allocations/2/live_from: lifetime from phase 4 to the end lies past the last phase of the 3-phase schedule",
        "/schedule/allocations/3/live_from: lifetime [5, 5) lies past the last phase of the 3-phase schedule",
        "/schedule/allocations/4/live_until: lifetime [18446744073709551615, 3) ends before it starts"}},
      {"staging for a compute phase and for a phase that does not exist",
       two_tiles({staging(1, 1, 1, 0x60000, 64, 0, 2), staging(2, 3, 1, 0x61000, 64, 0, 2)}),
       {"/schedule/allocations/0/kind/phase: phase 1 is a compute phase; staging is delivered by exchange phases",
        "/schedule/allocations/1/kind/phase: phase 3 is not a phase of the 3-phase schedule"}},
      {"a transfer's staging buffer outside tile memory",
       tessel_testing::schedule(2, {exchange_phase({transfer(0, 1, 1, 64, 0xE7FF0), transfer(0, 1, 1, 64)})}),
       {"/schedule/phases/0/transfers/0/staging_address: bytes [0xe7ff0, 0xe8030) lie outside tile memory [0x4c000, 0xe8000)"}},
      {"every problem of one allocation", two_tiles({staging(1, 9, 4, 0x100, 64, 2, 1)}),
       {"/schedule/allocations/0/tile: tile 4 is outside the 2-tile schedule",
        "/schedule/allocations/0/address: bytes [0x100, 0x140) lie outside tile memory [0x4c000, 0xe8000)",
        "/schedule/allocations/0/live_until: lifetime [2, 1) ends before it starts",
        "/schedule/allocations/0/kind/phase: phase 9 is not a phase of the 3-phase schedule"}},
  }));
  CAPTURE(name);
  // Lifetimes are half-open [from, until): an end of 3 in a 3-phase schedule is allowed, but [1,
  // 4) and [5, 5) are past it, and a LIVE_TO_END start prints as the largest 64-bit value and so
  // counts as starting after end 3.
  CHECK(problem_texts(check_schedule(schedule)) == problems);
}

TEST_CASE("layouts and peak SRAM entries name tiles of the schedule") {
  // Layout tiles are located by their position in the tile list, 1 and 3 here, and peak SRAM
  // entries by their entry index.
  Schedule schedule = two_tiles({});
  schedule.layouts.push_back(Layout{TensorId(1), {0, 2, 1, 9}, Sharding::Rows, 8});
  schedule.peak_sram = {{1, 64}, {3, 64}};
  CHECK(problem_texts(check_schedule(schedule)) ==
        std::vector<std::string>{"/schedule/layouts/0/tiles/1: tile 2 is outside the 2-tile schedule",
                                 "/schedule/layouts/0/tiles/3: tile 9 is outside the 2-tile schedule",
                                 "/schedule/peak_sram/1/tile: tile 3 is outside the 2-tile schedule"});
}

TEST_CASE("a limit keeps the first problems in document order") {
  // A zero-tile schedule turns the tile count and its tile references into problems, six in all.
  const Schedule schedule =
      tessel_testing::schedule(0, three_phases(), {home(1, 0, 0x60000, 64, 0, 1), home(2, 0, 0x60000, 64, 0, 1)});
  const auto all = check_schedule(schedule);
  REQUIRE(all.size() == 6);
  // Limits run from 0 to one past the total, covering an empty result and a limit above the count;
  // each result must be a prefix of the full list.
  for (std::size_t limit = 0; limit <= all.size() + 1; ++limit) {
    CAPTURE(limit);
    const auto limited = check_schedule(schedule, {.limit = limit});
    CHECK(limited == std::vector(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size()))));
  }
}
