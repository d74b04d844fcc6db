/*
 * Implements the document checks. Each public check builds a tessel::ProblemList from the caller's
 * options and adds problems in document order under JSON Pointer paths. It stops visiting further
 * tiles or regions once the list reports full, then moves the problems out. check_memory_profile
 * checks the mapped range first, then each tile against its predecessor, then each of that tile's
 * regions through check_region; both checks share physical_tile_problem.
 */
#include "tessel_package/record_checks.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "tessel/text.hpp"

namespace tessel_package {
namespace {

// Longest part of a name a message repeats.
constexpr std::size_t ECHOED_NAME_BYTES = 32;

// Accepted region categories; the lookup below matches whole names exactly, so any difference in
// case or spacing counts as unknown.
constexpr std::array<std::string_view, 3> REGION_CATEGORIES{"home", "home_alias", "exchange_staging"};

void check_region(const memory_profile::MemoryProfile& profile, std::size_t tile, std::size_t index,
                  tessel::ProblemList& problems) {
  const memory_profile::MemoryRegion& region = profile.tiles[tile].regions[index];
  // Builds the pointer for one field, e.g. tile 0, region 3, field "category" gives
  // /tiles/0/regions/3/category.
  const auto path = [&](std::string_view field) { return fmt::format("/tiles/{}/regions/{}/{}", tile, index, field); };
  const std::uint64_t base = profile.memory_base;
  // Ends are 64-bit so neither sum can wrap: base 0x4C000 and size 0x1000 give end 0x4D000, and a
  // 17-byte region at 0x4CFF0 ends at 0x4D001 and is reported.
  const std::uint64_t end = base + profile.memory_size;
  const std::uint64_t start = region.address;
  if (start < base || start + region.size > end) {
    problems.add(path("address"), fmt::format("bytes [{:#x}, {:#x}) lie outside the mapped memory [{:#x}, {:#x})",
                                              start, start + region.size, base, end));
  }
  // Equal bounds are an empty lifetime and pass, e.g. [2, 2).
  if (region.live_until < region.live_from) {
    problems.add(path("live_until"),
                 fmt::format("lifetime [{}, {}) ends before it starts", region.live_from, region.live_until));
  }
  if (std::ranges::find(REGION_CATEGORIES, region.category) == REGION_CATEGORIES.end()) {
    // A name of 32 bytes or fewer is kept whole; a 40-byte name is echoed as its first 32 bytes.
    const std::string_view name = std::string_view(region.category).substr(0, ECHOED_NAME_BYTES);
    problems.add(path("category"),
                 fmt::format("category {} is not home, home_alias or exchange_staging", tessel::quoted(name)));
  }
}

}  // namespace

std::optional<std::string> physical_tile_problem(std::uint64_t tile, std::uint64_t physical_tile_count) {
  // The count itself is already off the machine: tile 1472 fails on a 1472-tile machine.
  if (tile < physical_tile_count) return std::nullopt;
  return fmt::format("physical tile {} is not a tile of the {}-tile machine", tile, physical_tile_count);
}

std::vector<tessel::Problem> check_profile_report(const ProfileReport& report, std::uint64_t physical_tile_count,
                                                  const tessel::CheckOptions& options) {
  tessel::ProblemList problems(options);
  if (report.clock_hz == 0) problems.add("/clock_hz", "profile clock rate is zero");
  for (std::size_t index = 0; index < report.tiles.size() && !problems.full(); ++index) {
    if (auto message = physical_tile_problem(report.tiles[index].physical_tile, physical_tile_count)) {
      problems.add(fmt::format("/tiles/{}/physical_tile", index), std::move(*message));
    }
  }
  return std::move(problems).take();
}

std::vector<tessel::Problem> check_memory_profile(const memory_profile::MemoryProfile& profile,
                                                  std::uint64_t physical_tile_count,
                                                  const tessel::CheckOptions& options) {
  tessel::ProblemList problems(options);
  // The base is widened before the sum: 0xFFFF0000 + 0x20000 is 0x100010000, above 2^32, while a
  // map ending exactly at 2^32 passes.
  const std::uint64_t end = std::uint64_t{profile.memory_base} + profile.memory_size;
  if (end > (std::uint64_t{1} << 32)) {
    problems.add("/memory_size",
                 fmt::format("bytes [{:#x}, {:#x}) pass the 32-bit address space", profile.memory_base, end));
  }
  for (std::size_t tile = 0; tile < profile.tiles.size() && !problems.full(); ++tile) {
    const memory_profile::TileMemory& memory = profile.tiles[tile];
    // The comparison is strict and only with the previous entry, so a repeat is reported too:
    // logical tiles 3, 1, 1 give problems at entries 1 and 2.
    if (tile > 0 && memory.logical_tile <= profile.tiles[tile - 1].logical_tile) {
      problems.add(fmt::format("/tiles/{}/logical_tile", tile),
                   fmt::format("logical tile {} comes after logical tile {}", memory.logical_tile,
                               profile.tiles[tile - 1].logical_tile));
    }
    if (auto message = physical_tile_problem(memory.physical_tile, physical_tile_count)) {
      problems.add(fmt::format("/tiles/{}/physical_tile", tile), std::move(*message));
    }
    for (std::size_t index = 0; index < memory.regions.size() && !problems.full(); ++index) {
      check_region(profile, tile, index, problems);
    }
  }
  return std::move(problems).take();
}

}  // namespace tessel_package
