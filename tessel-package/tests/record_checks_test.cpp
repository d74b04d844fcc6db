// The references and machine limits of profile reports and memory profiles.
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "tessel_package/record_checks.hpp"
#include "tessel_testing/matchers.hpp"

using namespace tessel_package;
using memory_profile::MemoryProfile;
using memory_profile::MemoryRegion;
using memory_profile::TileMemory;
using tessel_testing::problem_texts;

namespace {

// The machine size passed to every check here; valid physical tiles are 0 through 1471.
constexpr std::uint64_t MACHINE_TILES = 1472;

// Only the fields the checks read are parameters; the category defaults to an accepted name and
// the two remaining fields are fixed.
MemoryRegion region(std::uint32_t address, std::uint32_t size, std::uint64_t from, std::uint64_t until,
                    std::string category = "home") {
  return MemoryRegion{address, size, std::move(category), "t", std::nullopt, from, until};
}

}  // namespace

TEST_CASE("a profile report needs a clock and tiles of the machine") {
  // Each row holds a name, a report and the expected problem texts in document order. In the
  // second row tile 3 is valid, so only entries 0 and 2 are reported, the last at the 32-bit
  // maximum.
  const auto [name, report, problems] = GENERATE(table<std::string, ProfileReport, std::vector<std::string>>({
      {"valid", ProfileReport{1'000'000, {TileProfile{0, {}}, TileProfile{1471, {}}}}, {}},
      {"a clock of 0 and tiles off the machine",
       ProfileReport{0, {TileProfile{1472, {}}, TileProfile{3, {}}, TileProfile{4294967295, {}}}},
       {"/clock_hz: profile clock rate is zero",
        "/tiles/0/physical_tile: physical tile 1472 is not a tile of the 1472-tile machine",
        "/tiles/2/physical_tile: physical tile 4294967295 is not a tile of the 1472-tile machine"}},
  }));
  CAPTURE(name);
  CHECK(problem_texts(check_profile_report(report, MACHINE_TILES)) == problems);
  // With a limit of 1 the result holds at most one problem: none for the valid row, one otherwise.
  CHECK(check_profile_report(report, MACHINE_TILES, {.limit = 1}).size() == std::min<std::size_t>(problems.size(), 1));
}

TEST_CASE("a memory profile's tiles ascend and its regions lie in the mapped memory") {
  // The valid row covers edges that pass: a region ending exactly at the map end 0xE8000, a
  // lifetime [2, 2) and a zero-size region. The last row maps only [0x4C000, 0x4D000), so each
  // region fails one check: starting below the base, ending one byte past the end, a reversed
  // lifetime, and a 40-byte category echoed as 32 bytes.
  const auto [name, profile, problems] = GENERATE(table<std::string, MemoryProfile, std::vector<std::string>>({
      {"valid",
       MemoryProfile{0x4C000, 0x9C000,
                     {TileMemory{0, 4, {region(0x4C000, 16, 0, 2), region(0xE7FF0, 16, 2, 2, "exchange_staging")}},
                      TileMemory{1, 6, {region(0x60000, 0, 1, 9, "home_alias")}}}},
       {}},
      {"a map past the address space", MemoryProfile{0xFFFF0000, 0x20000, {}},
       {"/memory_size: bytes [0xffff0000, 0x100010000) pass the 32-bit address space"}},
      {"tiles out of order, repeated, off the machine",
       MemoryProfile{0x4C000, 0x9C000, {TileMemory{3, 0, {}}, TileMemory{1, 0, {}}, TileMemory{1, 1472, {}}}},
       {"/tiles/1/logical_tile: logical tile 1 comes after logical tile 3",
        "/tiles/2/logical_tile: logical tile 1 comes after logical tile 1",
        "/tiles/2/physical_tile: physical tile 1472 is not a tile of the 1472-tile machine"}},
      {"regions outside the map, ending before they start, of no known category",
       MemoryProfile{0x4C000, 0x1000,
                     {TileMemory{0, 0,
                                 {region(0x4B000, 16, 0, 1), region(0x4CFF0, 17, 0, 1), region(0x4C000, 16, 3, 2),
                                  region(0x4C000, 16, 0, 1, std::string(40, 'x'))}}}},
       {"/tiles/0/regions/0/address: bytes [0x4b000, 0x4b010) lie outside the mapped memory [0x4c000, 0x4d000)",
        "/tiles/0/regions/1/address: bytes [0x4cff0, 0x4d001) lie outside the mapped memory [0x4c000, 0x4d000)",
        "/tiles/0/regions/2/live_until: lifetime [3, 2) ends before it starts",
        "/tiles/0/regions/3/category: category \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" is not home, home_alias or "
        "exchange_staging"}},
  }));
  CAPTURE(name);
  // Problems are compared in order as "path: message" texts.
  CHECK(problem_texts(check_memory_profile(profile, MACHINE_TILES)) == problems);
  CHECK(check_memory_profile(profile, MACHINE_TILES, {.limit = 1}).size() == std::min<std::size_t>(problems.size(), 1));
}
