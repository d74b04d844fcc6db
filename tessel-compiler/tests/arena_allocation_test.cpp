/*
 * Tests the SRAM arena allocator through four functions. align_u32 does rounding.
 * allocate_from_occupied places one request inside a single base/limit/alignment/placement
 * constraint around a start-sorted list of occupied ranges. allocate_from_occupied_arenas tries a
 * list of arenas in order, and find_free_region_in_arenas derives the blocked bytes from
 * allocations on one tile that are live during a phase range. On success the occupied list gains
 * the new range in start order; in every failing case it is left as it was. Table cases pin
 * addresses and messages, and seeded random rounds compare results against brute-force oracles in
 * tessel_testing.
 */
#include <catch2/catch.hpp>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tessel_compiler/arena_allocation.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_testing/oracles.hpp"

using namespace tessel_compiler;
using tessel_testing::fails_with;
using tessel_testing::holds;
using tessel_testing::home;
using Ranges = std::vector<AddressRange>;

namespace {

// low(base, limit) builds a low-placement arena searched upward from 0x1000. HIGH_ARENA spans the
// same bytes but places from the top, so an empty arena gives 0x2000 − 0x100 = 0x1F00 for a 0x100
// request.
const MemoryArena LOW_ARENA = MemoryArena::low(0x1000, 0x2000);
const MemoryArena HIGH_ARENA{0x1000, 0x2000, MemoryPlacement::High};

}  // namespace

TEST_CASE("align_u32 rounds up to a multiple and reports what does not fit") {
  // Rounds up to any positive multiple, not only powers of two: 10 with 3 gives 12. No value comes
  // back when the alignment is 0 or when the result would pass 2^32, as 0xFFFFFFC1 would round to
  // 0x100000000.
  auto [value, alignment, expected] = GENERATE(table<std::uint32_t, std::uint32_t, std::optional<std::uint32_t>>({
      {0x1104, 0x40, 0x1140},
      {0x1140, 0x40, 0x1140},
      {0, 8, 0},
      {10, 3, 12},
      {0xFFFFFFC0, 0x40, 0xFFFFFFC0},
      {0xFFFFFFC1, 0x40, std::nullopt},
      {0xFFFFFFFF, 2, std::nullopt},
      {5, 0, std::nullopt},
  }));
  CAPTURE(value, alignment);
  CHECK(align_u32(value, alignment) == expected);
}

TEST_CASE("arena allocation takes the first fitting aligned address and records it") {
  struct Case {
    const char* name;
    MemoryArena arena;
    Ranges occupied;
    std::uint32_t size;
    std::uint32_t alignment;
    std::uint32_t expected;
  };
  // Low placement aligns the end of an occupied range upward: 0x1104 becomes 0x1140, and 0x1140 +
  // 0xC0 ends exactly at 0x1200, so that request fits. A 0xC1 request does not fit and falls to
  // 0x1300. High placement takes the highest aligned start whose end stays at or below the next
  // range: 0x1E80 − 0x100 = 0x1D80, rounded down to 0x1D00.
  const auto c = GENERATE(values<Case>({
      {"after the occupied start", LOW_ARENA, {{0x1000, 0x1100}}, 0x80, 0x40, 0x1100},
      {"aligned inside a gap", LOW_ARENA, {{0x1000, 0x1104}, {0x1200, 0x1300}}, 0x80, 0x40, 0x1140},
      {"ending at the next start", LOW_ARENA, {{0x1000, 0x1104}, {0x1200, 0x1300}}, 0xC0, 0x40, 0x1140},
      {"one byte too many for the gap", LOW_ARENA, {{0x1000, 0x1104}, {0x1200, 0x1300}}, 0xC1, 0x40, 0x1300},
      {"high, nothing occupied", HIGH_ARENA, {}, 0x100, 0x100, 0x1F00},
      {"high, below the top range", HIGH_ARENA, {{0x1E80, 0x2000}}, 0x100, 0x100, 0x1D00},
      {"high, inside a gap", HIGH_ARENA, {{0x1000, 0x1100}, {0x1300, 0x2000}}, 0x100, 0x100, 0x1200},
      {"high, down to the base", HIGH_ARENA, {{0x1100, 0x2000}}, 0x100, 0x100, 0x1000},
  }));
  CAPTURE(c.name);
  Ranges occupied = c.occupied;
  const std::vector<MemoryArena> arenas{c.arena};
  const auto address = allocate_from_occupied_arenas(occupied, c.size, arenas, c.alignment);
  CHECK_THAT(address, holds(c.expected));
  // The updated list must equal the old list plus the new range, sorted; none of these cases
  // shares a start with an occupied range.
  Ranges expected = c.occupied;
  expected.push_back({c.expected, c.expected + c.size});
  std::ranges::sort(expected);
  CHECK(occupied == expected);
}

TEST_CASE("a new range goes before an occupied range with the same start") {
  // The empty range at 0x1000 blocks nothing, so the request lands at 0x1000 and the new range is
  // inserted ahead of it rather than after it.
  Ranges occupied{{0x1000, 0x1000}, {0x1100, 0x1200}};
  // The constraint is read as base, limit, alignment, placement.
  const auto address = allocate_from_occupied(occupied, 0x10, {0x1000, 0x2000, 0x10, MemoryPlacement::Low});
  REQUIRE_THAT(address, holds(0x1000U));
  CHECK(occupied == Ranges{{0x1000, 0x1010}, {0x1000, 0x1000}, {0x1100, 0x1200}});
}

TEST_CASE("a full arena hands over to the next one without reporting its error") {
  // The first arena is fully covered, so its failure is dropped and the second arena supplies its
  // base, 0x3000.
  Ranges occupied{{0x1000, 0x2000}};
  const std::vector<MemoryArena> arenas{LOW_ARENA, MemoryArena::low(0x3000, 0x4000)};
  CHECK_THAT(allocate_from_occupied_arenas(occupied, 0x40, arenas, 0x10), holds(0x3000U));
  CHECK(occupied == Ranges{{0x1000, 0x2000}, {0x3000, 0x3040}});
}

TEST_CASE("failed arena allocations report their reason and leave the list unchanged") {
  using Arenas = std::vector<MemoryArena>;
  struct Case {
    const char* name;
    Arenas arenas;
    std::uint32_t size;
    std::uint32_t alignment;
    std::string message;
  };
  // Bad alignments, a zero size, no arenas and a zero-width arena are all rejected as invalid. The
  // empty-arena case fails even though LOW_ARENA alone could hold the request at 0x1FF0, so one
  // bad arena anywhere in the list fails the request. With both arenas valid, 48 bytes do not fit
  // in the 16 free bytes at 0x1FF0, which gives the no-arena message.
  const auto c = GENERATE(values<Case>({
      {"alignment 3", {LOW_ARENA}, 0x10, 3, "SRAM allocation failed: invalid SRAM arena allocation"},
      {"alignment 0", {LOW_ARENA}, 0x10, 0, "SRAM allocation failed: invalid SRAM arena allocation"},
      {"size 0", {LOW_ARENA}, 0, 8, "SRAM allocation failed: invalid SRAM arena allocation"},
      {"no arenas", {}, 0x10, 8, "SRAM allocation failed: invalid SRAM arena allocation"},
      {"empty arena",
       {LOW_ARENA, MemoryArena::low(0x2000, 0x2000)},
       0x10,
       8,
       "SRAM allocation failed: invalid SRAM arena allocation"},
      {"no room",
       {LOW_ARENA, HIGH_ARENA},
       48,
       8,
       "SRAM allocation failed: no arena can hold a 48-byte SRAM allocation"},
  }));
  CAPTURE(c.name);
  // Each failure must leave this list exactly as it was.
  const Ranges before{{0x1000, 0x1FF0}};
  Ranges occupied = before;
  const auto address = allocate_from_occupied_arenas(occupied, c.size, c.arenas, c.alignment);
  CHECK_THAT(address, fails_with(c.message));
  CHECK(occupied == before);
}

TEST_CASE("placement inside one arena fails when no address fits") {
  // 0x1000..0x1F00 leaves 0x100 = 256 free bytes, one short of 0x101 = 257, in either direction.
  // The single-arena message names the size and differs from the arena-list message.
  const auto placement = GENERATE(MemoryPlacement::Low, MemoryPlacement::High);
  Ranges occupied{{0x1000, 0x1F00}};
  const auto address = allocate_from_occupied(occupied, 0x101, {0x1000, 0x2000, 0x1, placement});
  CHECK_THAT(address, fails_with("SRAM allocation failed: no 257-byte region in SRAM arena"));
  CHECK(occupied == Ranges{{0x1000, 0x1F00}});
}

TEST_CASE("high placement does not take bytes of an earlier range that reaches past a later one") {
  // Sorted by start, [0x1A00, 0x2000) covers the top of the arena although
  // the last range [0x1C00, 0x1D00) ends lower: the top gap starts at 0x2000.
  Ranges occupied{{0x1A00, 0x2000}, {0x1C00, 0x1D00}};
  const auto address = allocate_from_occupied(occupied, 0x100, {0x1000, 0x2000, 0x100, MemoryPlacement::High});
  REQUIRE_THAT(address, holds(0x1900U));
  CHECK(occupied == Ranges{{0x1900, 0x1A00}, {0x1A00, 0x2000}, {0x1C00, 0x1D00}});
  // The same through the arena list, and low placement around the same list.
  Ranges listed{{0x1A00, 0x2000}, {0x1C00, 0x1D00}};
  CHECK_THAT(allocate_from_occupied_arenas(listed, 0x100, std::vector{HIGH_ARENA}, 0x100), holds(0x1900U));
  // The longer first range ends at 0x1800 and covers [0x1100, 0x1200), so the space between the
  // two listed ranges is not free and low placement answers 0x1800.
  Ranges low{{0x1000, 0x1800}, {0x1100, 0x1200}};
  CHECK_THAT(allocate_from_occupied(low, 0x100, {0x1000, 0x2000, 0x100, MemoryPlacement::Low}), holds(0x1800U));
}

TEST_CASE("low placement near the top of the address space does not wrap") {
  // Aligning the cursor 0xFFFFFFC1 up to 0x40 would pass 2^32: no fit, rather
  // than an address below the arena.
  Ranges occupied{{0xFFFFFF00, 0xFFFFFFC1}};
  const auto address = allocate_from_occupied(occupied, 0x10, {0xFFFFFF00, 0xFFFFFFFF, 0x40, MemoryPlacement::Low});
  CHECK_THAT(address, fails_with("SRAM allocation failed: no 16-byte region in SRAM arena"));
  // A request whose end would pass 2^32 does not fit either.
  Ranges empty;
  // 0xFFFFFFC0 + 0x100 passes 2^32, so nothing fits, and the list stays empty.
  CHECK_FALSE(allocate_from_occupied(empty, 0x100, {0xFFFFFFC0, 0xFFFFFFFF, 0x40, MemoryPlacement::Low}).has_value());
  CHECK(empty.empty());
}

TEST_CASE("direct placement stays inside the constraint even around unclipped ranges") {
  // An occupied range beyond the limit must not open a gap past it, nor one
  // below the base in high placement.
  Ranges low{{0x3000, 0x3100}};
  // The arena holds only 0x1000 bytes, so a 0x1800 request cannot fit; the range at 0x3000 beyond
  // the limit does not extend the space.
  CHECK_FALSE(allocate_from_occupied(low, 0x1800, {0x1000, 0x2000, 0x10, MemoryPlacement::Low}).has_value());
  Ranges high{{0x0, 0x10}};
  // In the same way, a range at address 0 below the base does not let high placement reach below
  // 0x1000.
  CHECK_FALSE(allocate_from_occupied(high, 0x1800, {0x1000, 0x2000, 0x10, MemoryPlacement::High}).has_value());
  Ranges bad_alignment;
  // An alignment of 24 is rejected as invalid, like 3 and 0 above, although align_u32 accepts 3.
  const auto address = allocate_from_occupied(bad_alignment, 0x10, {0x1000, 0x2000, 24, MemoryPlacement::High});
  CHECK_THAT(address, fails_with("SRAM allocation failed: invalid SRAM arena allocation"));
}

TEST_CASE("free regions ignore other tiles and lifetimes that only touch") {
  const std::vector<MemoryArena> arenas{MemoryArena::low(0x100, 0x1000)};
  struct Case {
    const char* name;
    std::vector<Allocation> allocations;
    std::uint32_t expected;
  };
  // Each case searches tile 0 for 0x100 bytes live in phases 2..4 at alignment 0x40. Only
  // allocations on tile 0 whose bytes and phases intersect the request block it, so lifetimes
  // ending at 2 or starting at 4 do not. Any kind blocks, so the staging buffer at 0x100..0x200
  // and the alias up to 0x240 push the result to 0x240. A range at 0xFFFFFF00 running 0x200 bytes
  // does not wrap onto low addresses, which leaves 0x100 free.
  const auto c = GENERATE(values<Case>({
      {"another tile", {home(1, 1, 0x100, 0x100, 2, 4)}, 0x100},
      {"ends at live_from", {home(1, 0, 0x100, 0x100, 0, 2)}, 0x100},
      {"starts at live_until", {home(1, 0, 0x100, 0x100, 4, 6)}, 0x100},
      {"empty", {home(1, 0, 0x100, 0, 2, 4)}, 0x100},
      {"live", {home(1, 0, 0x100, 0x100, 3, 5)}, 0x200},
      {"touching ranges merge", {home(1, 0, 0x100, 0x100, 0, 9), home(2, 0, 0x200, 0x100, 0, 9)}, 0x300},
      {"any kind blocks",
       {Allocation{TensorId(1), 0, 0x100, 0x100, 0, 9, AllocationKind::ExchangeStaging{0}},
        Allocation{TensorId(2), 0, 0x200, 0x40, 0, 9, AllocationKind::HomeAlias{TensorId(9)}}},
       0x240},
      {"ending past 2^32 saturates", {home(1, 0, 0xFFFFFF00, 0x200, 0, 9)}, 0x100},
  }));
  CAPTURE(c.name);
  CHECK_THAT(find_free_region_in_arenas(c.allocations, 0, 0x100, 2, 4, arenas, 0x40), holds(c.expected));
}

TEST_CASE("free region search needs an arena") {
  // With no arenas this search reports its own message, unlike the "invalid" text of
  // allocate_from_occupied_arenas.
  const auto address = find_free_region_in_arenas({}, 0, 0x10, 0, 1, {}, 8);
  CHECK_THAT(address, fails_with("SRAM allocation failed: allocation requires an SRAM arena"));
}

TEST_CASE("free region search matches a brute-force search on random inputs") {
  std::mt19937 random(20261211);
  const auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<Allocation> allocations;
    const auto count = draw(0, 8);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Tiles 0 and 1, addresses up to 250 and sizes up to 60 keep every byte below 512, the
      // window the oracle scans.
      allocations.push_back(
          home(i, static_cast<std::uint16_t>(draw(0, 1)), draw(0, 250), draw(0, 60), draw(0, 6), draw(0, 8)));
    }
    std::vector<MemoryArena> arenas;
    const auto arena_count = draw(1, 3);
    for (std::uint32_t i = 0; i < arena_count; ++i) {
      const auto base = draw(0, 200);
      // Arenas span 1 to 100 bytes from a base up to 200, with random placement. The alignment is
      // a power of two from 1 to 16, and the lifetime is never empty.
      arenas.push_back({base, base + draw(1, 100), draw(0, 1) == 0 ? MemoryPlacement::Low : MemoryPlacement::High});
    }
    const auto size = draw(1, 50);
    const auto alignment = 1U << draw(0, 4);
    const auto from = draw(0, 6);
    const auto until = from + draw(1, 3);
    CAPTURE(round, size, alignment, from, until);
    const auto found = find_free_region_in_arenas(allocations, 0, size, from, until, arenas, alignment);
    // The oracle builds a per-byte map of tile 0 over [0, 512) for the request's phases, and
    // first_fit_in_arenas yields the expected address or nothing.
    const auto free_bytes = tessel_testing::occupied_bytes(allocations, 0, from, until, 0, 512);
    if (const auto expected = tessel_testing::first_fit_in_arenas(free_bytes, arenas, size, alignment)) {
      CHECK_THAT(found, holds(*expected));
    } else {
      CHECK_THAT(found, fails_with(fmt::format("SRAM allocation failed: no arena can hold a {}-byte SRAM allocation", size)));
    }
    // The per-tile overload over the tile's positions finds the same address.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      if (allocations[i].tile == 0) positions.push_back(i);
    }
    const auto indexed = find_free_region_in_arenas(allocations, positions, 0, size, from, until, arenas, alignment);
    // Only success must agree between the two overloads; their failure messages are not compared.
    CHECK(indexed.has_value() == found.has_value());
    if (found) CHECK_THAT(indexed, holds(*found));
  }
}

TEST_CASE("free region search by positions rejects a position past the allocation list") {
  const std::vector<Allocation> allocations{home(1, 0, 0x100, 0x100, 0, 9), home(2, 0, 0x200, 0x100, 0, 9)};
  const std::vector<MemoryArena> arenas{MemoryArena::low(0x100, 0x1000)};
  // Position 2 is one past the end of a two-entry list, and size_t(-1) prints as its full 64-bit
  // value.
  const auto [positions, expected] = GENERATE(table<std::vector<std::size_t>, std::string>({
      {{0, 2}, "SRAM allocation failed: allocation position 2 is outside the 2-entry allocation list"},
      {{1, static_cast<std::size_t>(-1)},
       "SRAM allocation failed: allocation position 18446744073709551615 is outside the 2-entry allocation list"},
  }));
  CAPTURE(positions);
  CHECK_THAT(find_free_region_in_arenas(allocations, positions, 0, 0x100, 0, 9, arenas, 0x40), fails_with(expected));
  // Valid positions still work: both allocations block [0x100, 0x300).
  CHECK_THAT(find_free_region_in_arenas(allocations, std::vector<std::size_t>{1, 0}, 0, 0x100, 0, 9, arenas, 0x40),
             holds(0x300U));
}

TEST_CASE("occupied lists out of order are rejected and never yield occupied bytes") {
  // Sorted, [0x1000, 0x1100) comes first; out of order, low placement used to
  // answer 0x1000 because the scan only looked at gaps in list order.
  const Ranges unsorted{{0x1800, 0x1900}, {0x1000, 0x1100}};
  const std::string message = "SRAM allocation failed: occupied ranges are not sorted by start";
  const auto placement = GENERATE(MemoryPlacement::Low, MemoryPlacement::High);
  CAPTURE(placement == MemoryPlacement::Low);

  Ranges direct = unsorted;
  // Both placements and both entry points report the unsorted list, and each call leaves the list
  // unchanged.
  CHECK_THAT(allocate_from_occupied(direct, 0x100, {0x1000, 0x2000, 0x100, placement}), fails_with(message));
  CHECK(direct == unsorted);

  Ranges listed = unsorted;
  const std::vector<MemoryArena> arenas{{0x1000, 0x2000, placement}};
  CHECK_THAT(allocate_from_occupied_arenas(listed, 0x100, arenas, 0x100), fails_with(message));
  CHECK(listed == unsorted);
}

TEST_CASE("arena allocation never hands out occupied bytes of a random list") {
  std::mt19937 random(1212);
  const auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int round = 0; round < 300; ++round) {
    Ranges occupied;
    const auto count = draw(1, 6);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Starts are 0x40-aligned within 0x1000..0x2000 and lengths run from 0 to 4 blocks, so
      // ranges may be empty, reach past the 0x2000 limit, or come out unsorted.
      const auto start = 0x1000 + draw(0, 0x40) * 0x40;
      occupied.push_back({start, start + draw(0, 4) * 0x40});
    }
    const bool sorted = std::ranges::is_sorted(occupied, {}, &AddressRange::start);
    const std::vector<MemoryArena> arenas{
        {0x1000, 0x2000, draw(0, 1) == 0 ? MemoryPlacement::Low : MemoryPlacement::High}};
    CAPTURE(round, occupied);
    Ranges list = occupied;
    const auto address = allocate_from_occupied_arenas(list, 0x40, arenas, 0x40);
    // Unsorted lists must be rejected rather than searched.
    if (!sorted) {
      CHECK_THAT(address, fails_with("SRAM allocation failed: occupied ranges are not sorted by start"));
      continue;
    }
    // A full arena may fail; otherwise the 0x40 bytes handed out must miss every range of the
    // original list.
    if (!address) continue;
    for (const auto& range : occupied) CHECK_FALSE(range.overlaps({*address, *address + 0x40}));
  }
}
