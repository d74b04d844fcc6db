/*
 * Checks the per-tile and per-board memory statistics. Random tiles, built from clustered regions
 * around the tile memory's base and part boundaries, are compared with an oracle that marks every
 * byte of every phase. Hand-drawn tiles pin down the peak, fragmentation, free runs, live-byte
 * steps and the order of the largest regions. Board statistics are checked for their peak
 * summaries, threshold and top-tile lists, the peak-phase histogram, an empty board, independence
 * from the thread count, and top_tiles_by for each sort field.
 */
#include <catch2/catch.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_package/tile_memory.hpp"
#include "tessel_testing/memory_regions.hpp"

using tessel_inspect::board_statistics;
using tessel_inspect::BoardStatistics;
using tessel_inspect::tile_statistics;
using tessel_inspect::TileStatistics;
using tessel_package::memory_profile::MemoryProfile;
using tessel_package::memory_profile::MemoryRegion;
using tessel_package::memory_profile::TileMemory;

namespace {

// An end phase meaning the region is never freed.
constexpr std::uint64_t NEVER = UINT64_MAX;
constexpr std::uint64_t LAST_PHASE = 12;  // random lifetimes end by here, or never

// A small tile memory across both part boundaries: [0x7ffc0, 0x88040).
constexpr std::uint32_t BASE = 0x7FFC0;
// BASE + SIZE = 0x88040, so the memory ends just past the cluster starting at 0x88000.
constexpr std::uint32_t SIZE = 0x8080;

// The position in this list is the rank the oracle uses: a byte covered by several live regions
// counts for the earliest of their categories.
const std::vector<std::string> CATEGORIES{"home", "home_alias", "exchange_staging", "scratch"};

// Regions in small clusters at the bottom of the memory, around both part
// boundaries and below the base, some overlapping, some never live, some
// never freed.
TileMemory random_tile(std::mt19937_64& random) {
  // Offsets of 0 to 95 and sizes below 80 keep every region within [BASE - 0x20, 0x880AE), inside
  // the oracle's window.
  const std::uint32_t clusters[] = {BASE - 0x20, 0x7FFE0, 0x87FE0, 0x88000};
  TileMemory tile{.logical_tile = 3, .physical_tile = 130, .regions = {}};
  // From 0 to 11 regions, so some tiles are empty.
  const auto count = random() % 12;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t from = random() % LAST_PHASE;
    // One region in eight is never freed; the rest last 0 to 4 phases, and 0 phases gives a region
    // that is never live.
    const std::uint64_t until = random() % 8 == 0 ? NEVER : from + random() % 5;  // sometimes empty
    // One size in seven is forced to 0, and the other draws can also give 0.
    tile.regions.push_back(MemoryRegion{
        .address = clusters[random() % 4] + static_cast<std::uint32_t>(random() % 96),
        .size = static_cast<std::uint32_t>(random() % 7 == 0 ? 0 : random() % 80),
        .category = CATEGORIES[random() % CATEGORIES.size()],
        .name = "region " + std::to_string(i),
        .tensor = i,
        .live_from = from,
        .live_until = until,
    });
  }
  return tile;
}

// The statistics by walking every byte of every phase.
TileStatistics brute_force(const TileMemory& tile, std::uint32_t largest_regions) {
  // A region counts only if it has bytes, and only in phases within [live_from, live_until).
  const auto live = [](const MemoryRegion& region, std::uint64_t phase) {
    return region.size > 0 && region.live_from <= phase && phase < region.live_until;
  };
  // The window [0x7FF80, 0x880C0) starts below the lowest cluster and ends past the highest
  // possible region end.
  const std::uint64_t low = BASE - 0x40;
  const std::uint64_t high = std::uint64_t{BASE} + SIZE + 0x80;
  TileStatistics expected;
  expected.logical_tile = tile.logical_tile;
  expected.physical_tile = tile.physical_tile;
  expected.region_count = tile.regions.size();
  // Defaults for a tile with no peak: all of tile memory is free as one block at the base.
  expected.largest_free_block = SIZE;
  expected.largest_free_address = BASE;
  expected.headroom = SIZE;

  std::uint64_t lowest = NEVER;
  std::uint64_t highest = 0;
  // The lowest start and high water span every region ever live, not just those at the peak. They
  // are measured from BASE, so they are negative for regions below it.
  for (const auto& region : tile.regions) {
    if (region.size == 0 || region.live_from >= region.live_until) continue;
    lowest = std::min<std::uint64_t>(lowest, region.address);
    highest = std::max<std::uint64_t>(highest, std::uint64_t{region.address} + region.size);
  }
  if (lowest != NEVER) {
    expected.lowest_start = static_cast<std::int64_t>(lowest) - BASE;
    expected.high_water = static_cast<std::int64_t>(highest) - BASE;
  }

  // Copied before any peak is found, so each new peak starts without the previous peak's
  // categories, parts and region list.
  const TileStatistics before_peak = expected;
  // Every finite lifetime starts before LAST_PHASE, and live bytes rise only when a region starts,
  // so checking phases up to LAST_PHASE finds the peak.
  for (std::uint64_t phase = 0; phase <= LAST_PHASE; ++phase) {
    // Per byte: the best category rank covering it, 4 when free.
    std::vector<int> owner(high - low, 4);
    // Indices of the regions live in this phase, kept for the largest-regions list.
    std::vector<std::size_t> live_regions;
    for (std::size_t i = 0; i < tile.regions.size(); ++i) {
      const auto& region = tile.regions[i];
      if (!live(region, phase)) continue;
      live_regions.push_back(i);
      const int rank = static_cast<int>(std::find(CATEGORIES.begin(), CATEGORIES.end(), region.category) - CATEGORIES.begin());
      for (std::uint64_t byte = region.address; byte < std::uint64_t{region.address} + region.size; ++byte) {
        // Overlapping bytes count once, credited to the lowest rank.
        owner[byte - low] = std::min(owner[byte - low], rank);
      }
    }
    const auto bytes = static_cast<std::uint64_t>(std::count_if(owner.begin(), owner.end(), [](int o) { return o < 4; }));
    // A tie with the peak so far is skipped, so the earliest phase of the highest use is the peak.
    if (bytes <= expected.peak_bytes) continue;

    TileStatistics peak = before_peak;
    peak.peak_bytes = bytes;
    peak.peak_phase = phase;
    std::uint64_t run = 0;
    peak.largest_free_block = 0;
    peak.largest_free_address.reset();
    peak.headroom = 0;
    std::uint64_t live_low = NEVER;
    std::uint64_t live_high = 0;
    for (std::uint64_t byte = low; byte < high; ++byte) {
      const int o = owner[byte - low];
      // Live bytes outside tile memory count in the outside part and are never counted as free.
      const bool inside = byte >= BASE && byte < std::uint64_t{BASE} + SIZE;
      if (o < 4) {
        live_low = std::min(live_low, byte);
        live_high = byte + 1;
        (o == 0 ? peak.peak_by_category.home
         : o == 1 ? peak.peak_by_category.home_alias
         : o == 2 ? peak.peak_by_category.exchange_staging
                  : peak.peak_by_category.other) += 1;
        if (!inside) ++peak.peak_by_part.outside;
        else if (byte < tessel_inspect::INTERLEAVED_MEMORY_BASE) ++peak.peak_by_part.ordinary_low;
        else if (byte < tessel_package::TESSEL21_INTERLEAVED_MEMORY_LIMIT) ++peak.peak_by_part.interleaved;
        else ++peak.peak_by_part.ordinary_high;
      }
      // A free run counts consecutive free bytes inside tile memory; a live byte or an address
      // outside the memory resets it.
      run = (inside && o == 4) ? run + 1 : 0;
      if (inside && o == 4) ++peak.headroom;
      // Strictly greater keeps the lowest of equal runs; the run's start is its last byte + 1
      // minus its length.
      if (run > peak.largest_free_block) {
        peak.largest_free_block = run;
        peak.largest_free_address = static_cast<std::uint32_t>(byte + 1 - run);
      }
    }
    // Fragmentation is the share of the live span that is not live: 48 live bytes across a 64-byte
    // span give 0.25. The span is never empty here because this phase has live bytes.
    peak.fragmentation = 1.0 - static_cast<double>(bytes) / static_cast<double>(live_high - live_low);
    // Largest first, ties broken by the lower address; the stable sort keeps profile order for
    // regions of equal size and address.
    std::stable_sort(live_regions.begin(), live_regions.end(), [&](std::size_t left, std::size_t right) {
      const auto& a = tile.regions[left];
      const auto& b = tile.regions[right];
      return a.size != b.size ? a.size > b.size : a.address < b.address;
    });
    // Keeps at most `largest_regions` of them.
    for (std::size_t k = 0; k < std::min<std::size_t>(largest_regions, live_regions.size()); ++k) {
      peak.largest_at_peak.push_back(tile.regions[live_regions[k]]);
    }
    expected = peak;
  }
  return expected;
}

// The live bytes of `tile` at `phase`, counted byte by byte.
std::uint64_t live_bytes_brute_force(const TileMemory& tile, std::uint64_t phase) {
  // Covers [BASE - 0x40, BASE + SIZE + 0xC0), enough for every random region; a byte covered twice
  // counts once.
  std::vector<bool> used(std::uint64_t{SIZE} + 0x100, false);
  for (const auto& region : tile.regions) {
    if (region.size == 0 || phase < region.live_from || phase >= region.live_until) continue;
    for (std::uint32_t byte = region.address; byte < region.address + region.size; ++byte) used[byte - (BASE - 0x40)] = true;
  }
  return static_cast<std::uint64_t>(std::count(used.begin(), used.end(), true));
}

}  // namespace

// Seeds 1 to 300, each giving one random tile.
TEST_CASE("tile statistics match a byte-by-byte oracle on random tiles", "[statistics]") {
  std::mt19937_64 random(GENERATE(range(std::uint64_t{1}, std::uint64_t{301})));
  const TileMemory tile = random_tile(random);
  TileStatistics expected = brute_force(tile, 3);
  TileStatistics actual = tile_statistics(tile, BASE, SIZE, {.largest_regions = 3});
  CAPTURE(tile.regions);
  // The steps give the live bytes of every phase, including the phases after
  // every finite end, where only the regions that never end stay.
  for (const std::uint64_t phase : std::initializer_list<std::uint64_t>{0, 1, 2, 3, 5, 8, 11, 12, 13, 15, 16, 17, 1000}) {
    CAPTURE(phase);
    // The phases include some past every finite end, the latest being 11 + 4 = 15, and 1000, where
    // only never-freed regions count.
    CHECK(tessel_inspect::live_bytes_at(actual.live_bytes, phase) == live_bytes_brute_force(tile, phase));
  }
  // Steps are strictly increasing in phase, and each changes the byte count, so none repeats its
  // predecessor.
  CHECK(std::adjacent_find(actual.live_bytes.begin(), actual.live_bytes.end(), [](const auto& a, const auto& b) {
          return a.phase >= b.phase || a.bytes == b.bytes;
        }) == actual.live_bytes.end());
  // The first step never states zero live bytes.
  if (!actual.live_bytes.empty()) CHECK(actual.live_bytes.front().bytes != 0);
  // The oracle does not compute steps, so they are copied over. Fragmentation is compared
  // approximately and then copied, so the whole-struct comparison checks every other field
  // exactly.
  expected.live_bytes = actual.live_bytes;
  CHECK(actual.fragmentation == Approx(expected.fragmentation));
  actual.fragmentation = expected.fragmentation;
  CHECK(actual == expected);
}

// Each drawing row spans up to the next row's address, each column is a phase, and the last
// address only closes the drawing.
TEST_CASE("tile statistics of hand-drawn tiles", "[statistics]") {
  using memory_regions::tile_of;
  using tessel_compiler::AllocationKind;
  SECTION("the first phase of the highest use is the peak; fragmentation is the hole in the used span") {
    // At phase 2, A, C and D are live: 64 bytes, no hole.
    const TileMemory tile = tile_of(R"(
      phase     01234567
      0x4c000 | AAAA....
      0x4c010 | AAAA..BB
      0x4c020 | ..CCCCBB
      0x4c030 | ..DD....
      0x4c040
    )");
    // Phase 2 holds A (32 bytes) and C and D (16 each), packed from the base: 64 bytes with no
    // hole. Phase 3 holds the same 64 bytes, but the first phase wins.
    const TileStatistics statistics = tile_statistics(tile, 0x4C000, 0x100);
    CHECK(statistics.peak_bytes == 64);
    CHECK(statistics.peak_phase == 2U);
    CHECK(statistics.fragmentation == 0.0);
    // The other 0x100 - 64 bytes lie above the used ones as one block.
    CHECK(statistics.largest_free_block == 0x100 - 64);
    CHECK(statistics.high_water == 64);
    CHECK(statistics.lowest_start == 0);
    REQUIRE(statistics.largest_at_peak.size() == 3);
    CHECK(statistics.largest_at_peak[0].name == "A");
  }
  SECTION("a hole at the peak splits the free memory and counts as fragmentation") {
    const TileMemory tile = tile_of(R"(
      phase     012345
      0x4c000 | ..AAA.
      0x4c010 | ......
      0x4c020 | .BBB..
      0x4c030 | .BBB..
      0x4c040
    )");
    // At phase 2, A [0x4c000, 0x4c010) and B [0x4c020, 0x4c040) are live: 48 bytes across a
    // 64-byte span, so fragmentation is 0.25. The free runs in 0x60 bytes are the 16-byte hole and
    // the 32 bytes above B.
    const TileStatistics statistics = tile_statistics(tile, 0x4C000, 0x60);
    CHECK(statistics.peak_bytes == 48);
    CHECK(statistics.peak_phase == 2U);
    CHECK(statistics.fragmentation == Approx(0.25));
    CHECK(statistics.largest_free_block == 0x20);
  }
  SECTION("an alias inside its home and a staging transfer beside its allocation count once") {
    // S is drawn as a staging region, while H counts as home.
    TileMemory tile = tile_of(R"(
      phase     0123
      0x60000 | HHH.
      0x60020 | .SS.
      0x60030
    )", {{'S', AllocationKind::ExchangeStaging{1}}});
    // The alias covers the home's second half; the transfer repeats the staging.
    tile.regions.push_back({0x60010, 16, "home_alias", "alias", 7, 0, 2});
    tile.regions.push_back({0x60020, 16, "exchange_staging", "transfer", 8, 1, 2});
    // At phase 1, H, S, the alias and the transfer are all live, but together they cover only
    // [0x60000, 0x60030), which is 48 bytes. The alias's bytes lie inside H and count under home,
    // and the transfer's bytes count under staging.
    const TileStatistics statistics = tile_statistics(tile, 0x4C000, 0x9C000);
    CHECK(statistics.peak_bytes == 48);
    CHECK(statistics.peak_phase == 1U);
    CHECK(statistics.peak_by_category == tessel_inspect::CategoryBytes{.home = 32, .exchange_staging = 16});
    CHECK(statistics.peak_by_part == tessel_inspect::MemoryPartBytes{.ordinary_low = 48});
  }
  SECTION("a tile with nothing live has no peak and all its memory free") {
    // Neither region ever holds bytes: the first has size 0 and the second an empty lifetime.
    TileMemory tile{.logical_tile = 1, .physical_tile = 2, .regions = {{0x60000, 0, "home", "empty", {}, 0, 5},
                                                                       {0x60000, 16, "home", "dead", {}, 4, 4}}};
    const TileStatistics statistics = tile_statistics(tile, 0x4C000, 0x9C000);
    // Only the counts, the free block at the base and the full headroom differ from the defaults.
    CHECK(statistics == TileStatistics{.logical_tile = 1, .physical_tile = 2, .region_count = 2,
                                       .largest_free_block = 0x9C000, .largest_free_address = 0x4C000,
                                       .headroom = 0x9C000});
  }
}

// Each row gives a drawing, the memory size from base 0x1000, the letters never freed, and the
// expected live-byte steps, peak phase, headroom at the peak, and largest free block with its
// address. In the third row, A [0x1000, 0x1010) and B [0x1030, 0x1040) are live at the phase-1
// peak, so headroom is 0x80 - 0x20 = 0x60. The free runs are 0x20 and 0x40 bytes, and the one at
// 0x1040 is the largest. B is never freed, so the step at phase 3 stays at 16.
TEST_CASE("live bytes over phases, headroom and the largest free gap of hand-drawn tiles", "[statistics]") {
  using tessel_inspect::LiveStep;
  using Steps = std::vector<LiveStep>;
  // Tile memory starts at 0x1000; the letters in `never` are never freed.
  auto [drawing, memory_size, never, steps, peak_phase, headroom, gap, gap_address] =
      GENERATE(table<std::string, std::uint32_t, std::string, Steps, std::optional<std::uint64_t>, std::uint64_t,
                     std::uint64_t, std::optional<std::uint32_t>>({
          // The peak comes in phase 3 and fills the tile; A stays after the rest end.
          {R"(
            phase    012345
            0x1000 | AAAAAA
            0x1010 | ..BBB.
            0x1020 | ..BBB.
            0x1030 | ...CC.
            0x1040
          )", 0x40, "A", Steps{{0, 16}, {2, 48}, {3, 64}, {5, 16}}, 3, 0, 0, std::nullopt},
          // Free room only below the one region.
          {R"(
            phase    0123
            0x1000 | ....
            0x1020 | .AA.
            0x1040
          )", 0x40, "", Steps{{1, 32}, {3, 0}}, 1, 32, 32, 0x1000},
          // A hole between the regions, and more room above them.
          {R"(
            phase    0123
            0x1000 | AAA.
            0x1010 | ....
            0x1030 | .BB.
            0x1040
          )", 0x80, "B", Steps{{0, 16}, {1, 32}, {3, 16}}, 1, 0x60, 0x40, 0x1040},
          // Equal free runs: the lowest is named.
          {R"(
            phase    01
            0x1000 | ..
            0x1010 | A.
            0x1020 | ..
            0x1030 | B.
            0x1040
          )", 0x50, "", Steps{{0, 32}, {1, 0}}, 0, 0x30, 16, 0x1000},
          // Nothing: no steps, no peak, the whole memory free.
          {R"(
            phase    01
            0x1000 | ..
            0x1010
          )", 0x40, "", Steps{}, std::nullopt, 0x40, 0x40, 0x1000},
      }));
  TileMemory tile = memory_regions::tile_of(drawing);
  for (auto& region : tile.regions) {
    // Letters listed in `never` lose their drawn end and stay live forever.
    if (never.find(region.name.front()) != std::string::npos) region.live_until = NEVER;
  }
  CAPTURE(drawing);
  const TileStatistics statistics = tile_statistics(tile, 0x1000, memory_size);
  // Each step gives the live bytes from its phase on; a tile that empties ends with a step to 0,
  // and an empty tile has no steps.
  CHECK(statistics.live_bytes == steps);
  CHECK(statistics.peak_phase == peak_phase);
  CHECK(statistics.headroom == headroom);
  CHECK(statistics.largest_free_block == gap);
  CHECK(statistics.largest_free_address == gap_address);
}

TEST_CASE("the regions live at the peak, largest first; ties by address, then profile order", "[statistics]") {
  // The peak is phase 2: A and D (32 bytes), B, C and E (16 bytes); an alias
  // of all of A follows A in the profile.
  TileMemory tile = memory_regions::tile_of(R"(
    phase    0123
    0x1000 | AAA.
    0x1010 | AAA.
    0x1020 | .BB.
    0x1030 | CCCC
    0x1040 | .DD.
    0x1050 | .DD.
    0x1060 | ..E.
    0x1070
  )");
  // Inserted right after A with the same address and size, so only profile order separates the
  // two.
  tile.regions.insert(tile.regions.begin() + 1, MemoryRegion{0x1000, 32, "home_alias", "a", 9, 0, 3});
  tile.regions.push_back({0x1060, 64, "home", "later", 10, 3, 4});  // larger, but not live at the peak
  const auto [largest, names] = GENERATE(table<std::uint32_t, std::vector<std::string>>({
      {tessel_inspect::ALL_REGIONS, {"A", "a", "D", "B", "C", "E"}},
      {2, {"A", "a"}},
      {0, {}},
  }));
  // Tile memory is [0x1000, 0x2000). At phase 2 the 32-byte regions come first: A and its alias
  // tie on address and keep profile order, then D follows. The 16-byte B, C and E follow by
  // address. ALL_REGIONS keeps all six and 0 keeps none.
  const TileStatistics statistics = tile_statistics(tile, 0x1000, 0x1000, {.largest_regions = largest});
  REQUIRE(statistics.peak_phase == 2U);
  std::vector<std::string> found;
  for (const auto& region : statistics.largest_at_peak) found.push_back(region.name);
  CHECK(found == names);
}

namespace {

// Builds one tile per entry, each with at most one region of peaks[i] bytes at the base, live from
// phase i % 3 and never freed. The tile's peak is therefore peaks[i] at that phase, and a 0 leaves
// the tile empty. A memory size of 1000 makes the percentages easy to follow.
MemoryProfile profile_with_peaks(const std::vector<std::uint32_t>& peaks) {
  MemoryProfile profile{.memory_base = 0x4C000, .memory_size = 1000, .tiles = {}};
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    TileMemory tile{.logical_tile = static_cast<std::uint16_t>(i), .physical_tile = static_cast<std::uint16_t>(i),
                    .regions = {}};
    if (peaks[i] > 0) tile.regions.push_back({0x4C000, peaks[i], "home", "r", {}, i % 3, NEVER});
    profile.tiles.push_back(tile);
  }
  return profile;
}

}  // namespace

TEST_CASE("board statistics summarise the tile peaks", "[statistics]") {
  // Peaks 0, 100, ..., 900, then 950 and 990; phases rotate 0, 1, 2.
  std::vector<std::uint32_t> peaks{500, 0, 900, 100, 950, 300, 990, 200, 700, 400, 600, 800};
  // The threshold is 80% of 1000 = 800. Tiles 6, 4 and 2, with 990, 950 and 900, are above it,
  // listed from the largest; tile 11's 800 is not.
  const BoardStatistics board = board_statistics(profile_with_peaks(peaks), {.threshold_percent = 80, .top_tiles = 3});
  CHECK(board.max_peak == 990);
  CHECK(board.median_peak == 500);  // 6th of 12
  CHECK(board.p99_peak == 990);     // 12th of 12
  CHECK(board.above_threshold == std::vector<std::size_t>{6, 4, 2});
  CHECK(board.top_tiles == std::vector<std::size_t>{6, 4, 2});
  // Tile 1 never holds anything and is not counted.
  CHECK(board.peak_phase_histogram ==
        std::vector<tessel_inspect::PeakPhaseCount>{{0, 4}, {1, 3}, {2, 4}});
}

TEST_CASE("board statistics order equal peaks by tile and handle an empty board", "[statistics]") {
  // Equal peaks keep tile order: the two 7s at tiles 1 and 2, then the 5s at tiles 0 and 3. The
  // median is the lower middle, the 2nd of the four sorted values 5, 5, 7, 7.
  const BoardStatistics board = board_statistics(profile_with_peaks({5, 7, 7, 5}), {.top_tiles = 10});
  CHECK(board.top_tiles == std::vector<std::size_t>{1, 2, 0, 3});
  CHECK(board.median_peak == 5);

  const BoardStatistics empty = board_statistics(MemoryProfile{0x4C000, 0x9C000, {}});
  // With no tiles every summary keeps its default, and the threshold defaults to 90 percent.
  CHECK(empty == BoardStatistics{.memory_base = 0x4C000, .memory_size = 0x9C000, .threshold_percent = 90});
}

TEST_CASE("board statistics split over threads give the same result", "[statistics]") {
  std::mt19937_64 random(11);
  MemoryProfile profile{.memory_base = BASE, .memory_size = SIZE, .tiles = {}};
  // Thirty-seven random tiles, renumbered so their logical tiles differ.
  for (std::uint16_t t = 0; t < 37; ++t) {
    profile.tiles.push_back(random_tile(random));
    profile.tiles.back().logical_tile = t;
  }
  // Zero threads, uneven splits and more threads than tiles must all match the one-thread result.
  const auto threads = GENERATE(0U, 2U, 5U, 64U);
  CAPTURE(threads);
  CHECK(board_statistics(profile, {.threads = threads}) == board_statistics(profile, {.threads = 1}));
}

TEST_CASE("the top tiles by each field, ties in tile order", "[statistics]") {
  using tessel_inspect::TileSort;
  // index: peak, high water, fragmentation, largest free block, regions, logical tile
  BoardStatistics board;
  // Builds a tile with only the fields the sorts read.
  const auto tile = [](std::uint64_t peak, std::int64_t high_water, double fragmentation, std::uint64_t free,
                       std::uint64_t regions, std::uint16_t logical) {
    return TileStatistics{.logical_tile = logical, .region_count = regions, .peak_bytes = peak, .high_water = high_water,
                          .fragmentation = fragmentation, .largest_free_block = free};
  };
  // By peak, tiles 1 and 3 tie at 30 and keep index order ahead of tile 2's 20. LargestFreeBlock
  // sorts ascending, least room first, and LogicalTile sorts ascending, so logical 0, 1 and 3 are
  // indices 3, 1 and 2. The other fields sort descending.
  board.tiles = {tile(10, 100, 0.5, 300, 2, 5), tile(30, 50, 0.1, 100, 9, 1), tile(20, 100, 0.9, 200, 2, 3),
                 tile(30, 10, 0.0, 100, 1, 0)};
  const auto [sort, expected] = GENERATE(table<TileSort, std::vector<std::size_t>>({
      {TileSort::PeakBytes, {1, 3, 2}},
      {TileSort::HighWater, {0, 2, 1}},
      {TileSort::Fragmentation, {2, 0, 1}},
      {TileSort::LargestFreeBlock, {1, 3, 2}},  // the least room first
      {TileSort::RegionCount, {1, 0, 2}},
      {TileSort::LogicalTile, {3, 1, 2}},
  }));
  CAPTURE(static_cast<int>(sort));
  CHECK(tessel_inspect::top_tiles_by(board, sort, 3) == expected);
  // Asking for more tiles than exist returns all four.
  CHECK(tessel_inspect::top_tiles_by(board, sort, 10).size() == 4);

  // By peak it is the board's own list.
  const BoardStatistics computed = board_statistics(profile_with_peaks({5, 7, 7, 5, 9}), {.top_tiles = 3});
  // For the peak field, top_tiles_by agrees with the list that board_statistics stores.
  CHECK(tessel_inspect::top_tiles_by(computed, TileSort::PeakBytes, 3) == computed.top_tiles);
}
