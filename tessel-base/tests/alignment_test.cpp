/*
 * Checks the rounding and alignment helpers against a brute-force oracle over every 8-bit value
 * and multiple, spot-checks them at 32 bits, and checks range merging and overlap on a table of
 * cases. In the 8-bit sweep, `next_multiple` gives the expected answer, and that answer is empty
 * whenever the result would not fit in 8 bits. `checked_round_up` is checked for every multiple.
 * The align helpers are checked only for powers of two.
 */
#include <catch2/catch.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "tessel/alignment.hpp"
#include "tessel/internal_error.hpp"
#include "tessel/range.hpp"

namespace {

// The smallest multiple of `multiple` not below `value`, counted out in a
// wider type: the oracle for every rounding helper.
std::optional<std::uint8_t> next_multiple(unsigned value, unsigned multiple) {
  // `multiple` must be nonzero or the candidate never advances. Counting in `unsigned` lets the
  // candidate pass 0xFF without wrapping: for value 250 and multiple 7, the candidates run ...,
  // 245, 252, so the answer is 252. For value 253 the next candidate, 259, is past 0xFF, so the
  // answer is empty.
  for (unsigned candidate = 0; candidate <= 0xFF; candidate += multiple) {
    if (candidate >= value) return static_cast<std::uint8_t>(candidate);
  }
  return std::nullopt;
}

}  // namespace

TEST_CASE("the alignment helpers agree with counting on every 8-bit value") {
  for (unsigned multiple = 1; multiple <= 0xFF; ++multiple) {
    const auto m = static_cast<std::uint8_t>(multiple);
    // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is
    // 8. Zero never reaches this test because `multiple` starts at 1.
    const bool power_of_two = (multiple & (multiple - 1)) == 0;
    for (unsigned value = 0; value <= 0xFF; ++value) {
      const auto v = static_cast<std::uint8_t>(value);
      const auto expected = next_multiple(value, multiple);
      CAPTURE(value, multiple);
      REQUIRE(tessel::checked_round_up(v, m) == expected);
      // The align helpers are only exercised on power-of-two multiples, while `checked_round_up`
      // above covers every multiple from 1 to 0xFF.
      if (!power_of_two) continue;
      REQUIRE(tessel::checked_align_up(v, m) == expected);
      if (expected) {
        REQUIRE(tessel::asserting_align_up(v, m) == *expected);
      } else {
        REQUIRE_THROWS_AS(tessel::asserting_align_up(v, m), tessel::InternalError);
      }
      // This is the largest multiple that still fits in 8 bits, which is what saturating alignment
      // must return when rounding up overflows: for multiple 64 it is 0xFF / 64 * 64 = 192.
      const auto largest = static_cast<std::uint8_t>(0xFF / multiple * multiple);
      REQUIRE(tessel::saturating_align_up(v, m) == expected.value_or(largest));
      // Rounding down never overflows, so `align_down` is compared with truncating division for
      // every value: 200 with multiple 64 gives 192.
      REQUIRE(tessel::align_down(v, m) == value / multiple * multiple);
    }
  }
  // A zero multiple gives no value rather than a division by zero.
  CHECK_FALSE(tessel::checked_round_up<std::uint32_t>(5, 0).has_value());
}

TEST_CASE("the alignment helpers at 32 bits") {
  constexpr std::uint32_t max = 0xFFFFFFFF;
  CHECK(tessel::checked_align_up<std::uint32_t>(0x4C018, 0x4000) == 0x50000U);
  // max - 0xFE is 0xFFFFFF01. The next multiple of 0x100 is 0x100000000, which does not fit in 32
  // bits.
  CHECK_FALSE(tessel::checked_align_up<std::uint32_t>(max - 0xFE, 0x100).has_value());
  CHECK(tessel::saturating_align_up<std::uint32_t>(max, 0x100) == 0xFFFFFF00U);
  CHECK(tessel::align_down<std::uint32_t>(max, 0x4000) == 0xFFFFC000U);
  CHECK(tessel::checked_round_up<std::uint32_t>(0x1104, 0x40) == 0x1140U);
  // 0xFFFFFFFF is 3 × 1431655765, so both max - 2 and max - 1 round up to max itself and do not
  // overflow.
  CHECK(tessel::checked_round_up<std::uint32_t>(max - 2, 3) == max);
  CHECK(tessel::checked_round_up<std::uint32_t>(max - 1, 3) == max);
}

TEST_CASE("merged ranges cover exactly the elements of the input") {
  using tessel::AddressRange;
  using Ranges = std::vector<AddressRange>;
  // Unsorted input comes out sorted. Touching ranges such as [0, 4) and [4, 8) join into one.
  // Ranges inside another, including an empty one, are absorbed.
  auto [input, expected] = GENERATE(table<Ranges, Ranges>({
      {Ranges{}, Ranges{}},
      {Ranges{{8, 16}, {0, 4}}, Ranges{{0, 4}, {8, 16}}},
      {Ranges{{4, 8}, {0, 4}}, Ranges{{0, 8}}},                     // touching
      {Ranges{{0, 10}, {2, 3}, {9, 12}, {20, 21}}, Ranges{{0, 12}, {20, 21}}},
      {Ranges{{5, 5}, {0, 8}}, Ranges{{0, 8}}},                     // an empty range inside another
      {Ranges{{0, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}}, Ranges{{0, 0xFFFFFFFF}}},
  }));
  CAPTURE(input);
  CHECK(tessel::merge_ranges(input) == expected);
  // Ranges are half-open: [0, 16) and [16, 32) share no element, while [0, 17) shares 16.
  CHECK_FALSE(tessel::ranges_overlap<std::uint32_t>(0, 16, 16, 32));
  CHECK(tessel::ranges_overlap<std::uint32_t>(0, 17, 16, 32));
}
