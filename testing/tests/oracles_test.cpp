/*
 * Exercises the oracles on small hand-built allocations and byte maps. Each check traces one
 * boundary: touching ranges, other tiles, empty records, aliases skipped or counted, backing
 * through chains and cycles, window clipping in fits, granule rounding, and code ties.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <utility>
#include <vector>

#include "tessel_testing/builders.hpp"
#include "tessel_testing/oracles.hpp"

using namespace tessel_testing;
using tessel_compiler::MemoryArena;
using tessel_compiler::MemoryPlacement;
using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

TEST_CASE("overlap needs one tile, a common byte and a common phase") {
  const auto a = home(1, 0, 0x1000, 0x40, 0, 4);
  // 0x103F is a's last byte and phase 3 its last live phase, so the two meet in exactly one byte
  // and one phase.
  CHECK(overlap(a, home(2, 0, 0x103F, 1, 3, 4)));
  CHECK_FALSE(overlap(a, home(2, 0, 0x1040, 1, 0, 4)));  // touching bytes
  CHECK_FALSE(overlap(a, home(2, 0, 0x1000, 1, 4, 5)));  // touching lifetimes
  CHECK_FALSE(overlap(a, home(2, 1, 0x1000, 1, 0, 4)));  // another tile
  CHECK_FALSE(overlap(a, home(2, 0, 0x1000, 0, 0, 4)));  // empty
  // Ends are taken in 64 bits, so a record reaching 0x100000010 still covers 0xFFFFFFFF.
  CHECK(overlap(home(1, 0, 0xFFFFFFF0, 0x20, 0, 1), home(2, 0, 0xFFFFFFFF, 1, 0, 1)));  // ends past 2^32
  const std::vector all{a, alias(2, 1, 0, 0x1000, 0x10, 0, 4), staging(3, 0, 0, 0x1020, 0x10, 1, 2)};
  // The alias at 0x1000 overlaps the home only when aliases are counted; the staging record at
  // 0x1020 in phase 1 overlaps either way.
  CHECK(overlapping_pairs(all, Aliases::Count) == Pairs{{0, 1}, {0, 2}});
  CHECK(overlapping_pairs(all, Aliases::Skip) == Pairs{{0, 2}});
}

TEST_CASE("an alias is backed by a home-addressed record of its source holding it") {
  const std::vector all{home(1, 0, 0x1000, 0x40, 0, 4), staging(2, 0, 0, 0x2000, 0x40, 0, 4)};
  CHECK(alias_is_backed(all, alias(3, 1, 0, 0x1000, 0x40, 0, 4)));
  // A record one byte or one phase longer than the home, one on another tile, one sourced from a
  // staging record, or the home itself all fail.
  CHECK_FALSE(alias_is_backed(all, alias(3, 1, 0, 0x1000, 0x41, 0, 4)));
  CHECK_FALSE(alias_is_backed(all, alias(3, 1, 0, 0x1000, 0x40, 0, 5)));
  CHECK_FALSE(alias_is_backed(all, alias(3, 1, 1, 0x1000, 0x40, 0, 4)));
  CHECK_FALSE(alias_is_backed(all, alias(3, 2, 0, 0x2000, 0x10, 0, 4)));
  CHECK_FALSE(alias_is_backed(all, all[0]));
  // Through a backed alias, but never by itself or by a cycle of aliases alone.
  const std::vector chain{home(1, 0, 0x1000, 0x40, 0, 4), alias(3, 1, 0, 0x1000, 0x20, 0, 4),
                          alias(4, 4, 0, 0x1000, 0x10, 0, 4), alias(5, 6, 0, 0x1000, 0x10, 0, 4),
                          alias(6, 5, 0, 0x1000, 0x10, 0, 4)};
  // Tensor 3 aliases the home and is backed, so an alias of 3 is backed too; 4 names itself and 5
  // and 6 name each other, so none of them reaches a home.
  CHECK(alias_is_backed(chain, alias(7, 3, 0, 0x1000, 0x10, 1, 2)));
  CHECK(backed_aliases(chain) == std::vector{false, true, false, false, false});
}

TEST_CASE("aligned fits scan the byte map from either end") {
  ByteMap map(0, 64);
  map.mark(8, 20);
  map.mark(40, 100);  // clipped to the window
  CHECK(lowest_aligned_fit(map, 0, 64, 8, 8) == 0U);
  // From address 1, addresses 8 and 16 run into the marked bytes 8 to 19, so the result is 24.
  CHECK(lowest_aligned_fit(map, 1, 64, 8, 8) == 24U);
  // Going down, 56, 48 and 40 fall in the marked bytes 40 to 63, so the result is 32.
  CHECK(highest_aligned_fit(map, 0, 64, 8, 8) == 32U);
  // The free bytes 20 to 39 hold exactly 20, so size 21 fits nowhere.
  CHECK(highest_aligned_fit(map, 0, 64, 20, 1) == 20U);
  CHECK(highest_aligned_fit(map, 0, 64, 21, 1) == std::nullopt);
  CHECK(lowest_aligned_fit(map, 0, 64, 25, 1) == std::nullopt);
  CHECK(highest_aligned_fit(map, 60, 64, 8, 1) == std::nullopt);
  const std::vector arenas{MemoryArena{40, 64, MemoryPlacement::Low}, MemoryArena{0, 40, MemoryPlacement::High}};
  // The low arena is fully marked, so the high arena gives its top aligned slot, 36.
  CHECK(first_fit_in_arenas(map, arenas, 4, 4) == 36U);
}

TEST_CASE("occupied bytes hold the live records of one tile") {
  const std::vector all{home(1, 0, 0, 4, 0, 2), home(2, 0, 8, 4, 2, 3), home(3, 1, 16, 4, 0, 9)};
  // Only record 1 is live in phase 1 on tile 0; record 2 starts at phase 2 and record 3 sits on
  // tile 1.
  const auto map = occupied_bytes(all, 0, 1, 2, 0, 32);
  CHECK_FALSE(map.is_free(0, 4));
  CHECK(map.is_free(4, 32));
}

TEST_CASE("free space rounds reservations out to whole granules") {
  const std::vector<AddressRange> reserved{{0x30, 0x31}, {0x90, 0x80}, {0x70, 0x70}};
  // [0x30, 0x31) widens to [0x30, 0x40), the reversed and empty ranges reserve nothing, and the
  // scan starts at 0x10.
  CHECK(free_space({0x08, 0xA8}, reserved, 0x10) == std::vector<AddressRange>{{0x10, 0x30}, {0x40, 0xA8}});
  // Rounding the start up to a 0x100 granule reaches 2^32, past the end, so nothing is free.
  CHECK(free_space({0xFFFFFF01, 0xFFFFFFFF}, {}, 0x100).empty());
}

TEST_CASE("nearest f143 codes") {
  CHECK(f143_code_value(0x40) == 1.0);
  CHECK(f143_code_value(0x01) == std::ldexp(1.0, -10));
  CHECK(f143_code_value(0x7F) == 240.0);
  CHECK(nearest_f143_code(1.0F, 0) == 0x40);
  CHECK(nearest_f143_code(-1.0F, 1) == 0xB8);
  // The search is skipped far above 240 and the top code is kept.
  CHECK(nearest_f143_code(1e9F, 0) == 0x7F);
  // A value that rounds to code 0 loses its sign.
  CHECK(nearest_f143_code(-1e-9F, 0) == 0x00);
  CHECK(nearest_f143_code(std::nanf(""), 0) == 0x80);
  // 1.0625 lies midway between 0x40 (1.0) and 0x41 (1.125).
  CHECK(nearest_f143_code(1.0625F, 0) == 0x40);  // a tie goes to the even code
}
