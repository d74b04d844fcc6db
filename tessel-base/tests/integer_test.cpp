/*
 * Tests the integer helpers. Narrowing reports failure either as a `Result` carrying the standard
 * conversion error or as `try_narrow`'s optional. Addition and multiplication are checked for
 * overflow and saturation, along with power-of-two alignment, half-open ranges and their formatted
 * text. The last case sweeps every 16-bit value against every 16-bit power of two through
 * `refused_cases`. In that sweep each helper is compared with the exact answer computed in 64
 * bits, and `in_16_bits` turns an answer that does not fit into an empty one.
 */
#include <catch2/catch.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessel/integer.hpp"
#include "tessel/range.hpp"

TEST_CASE("narrowing fails with the standard conversion error") {
  CHECK(tessel::narrow<std::uint16_t>(std::uint64_t{65535}).value() == 65535);
  const auto too_big = tessel::narrow<std::uint16_t>(std::uint64_t{65536});
  REQUIRE_FALSE(too_big.has_value());
  CHECK(too_big.error().message == "out of range integral type conversion attempted");
  // The literal -1 is a signed int, and a negative value never narrows into an unsigned type.
  CHECK_FALSE(tessel::narrow<std::uint32_t>(-1).has_value());
  CHECK(tessel::try_narrow<std::uint8_t>(255U) == std::uint8_t{255});
  CHECK_FALSE(tessel::try_narrow<std::uint8_t>(256U).has_value());
}

TEST_CASE("checked arithmetic reports overflow instead of wrapping") {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  CHECK(tessel::checked_add<std::uint32_t>(max - 1, 1) == max);
  CHECK_FALSE(tessel::checked_add<std::uint32_t>(max, 1).has_value());
  CHECK(tessel::checked_mul<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max()) == 0U);
  // 2^32 × 2^32 is 2^64, one past the largest uint64 value.
  CHECK_FALSE(tessel::checked_mul<std::uint64_t>(std::uint64_t{1} << 32, std::uint64_t{1} << 32).has_value());
  // The sum stops at max instead of wrapping around to 3.
  CHECK(tessel::saturating_add<std::uint32_t>(max - 1, 5) == max);
  CHECK(tessel::checked_align_up<std::uint32_t>(0x4C018, 0x4000) == 0x50000U);
  CHECK(tessel::checked_align_up<std::uint32_t>(0x1000, 0x100) == 0x1000U);
  // max - 0xFF is 0xFFFFFF00, already aligned, so it comes back unchanged. One more, as on the
  // next line, would need 0x100000000.
  CHECK(tessel::checked_align_up<std::uint32_t>(max - 0xFF, 0x100) == max - 0xFF);
  CHECK_FALSE(tessel::checked_align_up<std::uint32_t>(max - 0xFE, 0x100).has_value());
}

TEST_CASE("ranges are half-open") {
  const tessel::AddressRange range{16, 32};
  CHECK(range.length() == 16);
  CHECK(range.contains(16));
  CHECK_FALSE(range.contains(32));
  CHECK_FALSE(range.overlaps({32, 48}));
  CHECK(range.overlaps({31, 48}));
  // A range whose begin lies past its end counts as empty, with length 0 rather than a wrapped
  // difference.
  CHECK(tessel::AddressRange{5, 3}.empty());
  CHECK(tessel::AddressRange{5, 3}.length() == 0);
  // Address ranges print in lowercase hex with 0x; phase ranges print in decimal.
  CHECK(fmt::format("{}", tessel::AddressRange{0x1500, 0x1F00}) == "[0x1500, 0x1f00)");
  CHECK(fmt::format("{}", tessel::PhaseRange{0, 2}) == "[0, 2)");
}

namespace {

// Runs `check(value, alignment)` for every 16-bit value and every 16-bit
// power of two and returns the first cases it refuses, so a broken helper
// reports a few readable cases instead of a million failed assertions.
template <class Check>
std::vector<std::string> refused_cases(Check check) {
  std::vector<std::string> refused;
  for (std::uint32_t value = 0; value <= 0xFFFF; ++value) {
    for (std::uint32_t alignment = 1; alignment <= 0x8000; alignment *= 2) {
      // After five refusals the loop stops recording but keeps sweeping, so all 65536 × 16 =
      // 1,048,576 cases still run.
      if (refused.size() < 5 && !check(static_cast<std::uint16_t>(value), static_cast<std::uint16_t>(alignment))) {
        refused.push_back(fmt::format("value {:#x}, alignment {:#x}", value, alignment));
      }
    }
  }
  return refused;
}

// The 16-bit answer 64-bit arithmetic gives, or nothing when it does not fit.
std::optional<std::uint16_t> in_16_bits(std::uint64_t exact) {
  // An exact answer above 0xFFFF means the 16-bit helper must report overflow, so nothing is
  // expected.
  if (exact > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(exact);
}

}  // namespace

TEST_CASE("16-bit helpers agree with 64-bit arithmetic on every value and power of two") {
  CHECK(refused_cases([](std::uint16_t value, std::uint16_t alignment) {
          return tessel::checked_add(value, alignment) == in_16_bits(std::uint64_t{value} + alignment);
        }).empty());
  CHECK(refused_cases([](std::uint16_t value, std::uint16_t alignment) {
          // The exact sum, clamped at the 16-bit maximum, is what saturating addition must give.
          const std::uint64_t exact = std::min<std::uint64_t>(std::uint64_t{value} + alignment, 0xFFFF);
          return tessel::saturating_add(value, alignment) == exact;
        }).empty());
  CHECK(refused_cases([](std::uint16_t value, std::uint16_t alignment) {
          // This is ceiling division times the alignment. Value 0x4C01 with alignment 0x4000 gives
          // 0x8C00 / 0x4000 = 2, so 0x8000. Value 0xFFFF with alignment 2 gives 0x10000, which
          // `in_16_bits` turns into nothing.
          const std::uint64_t exact = (std::uint64_t{value} + alignment - 1) / alignment * alignment;
          return tessel::checked_align_up(value, alignment) == in_16_bits(exact);
        }).empty());
  // Narrowing: the value itself, and the value less the alignment, which
  // reaches below zero, into 8-bit and signed 16-bit types.
  CHECK(refused_cases([](std::uint16_t value, std::uint16_t alignment) {
          // The shifted value reaches down to 0 - 0x8000 = -32768, exactly the int16 minimum, so
          // both edges of the signed range are crossed.
          const std::int64_t shifted = std::int64_t{value} - alignment;
          const auto narrows = [](auto result, std::int64_t exact, std::int64_t low, std::int64_t high) {
            if (exact < low || exact > high) {
              // An out-of-range conversion must not only fail but carry the standard conversion
              // error text.
              return !result.has_value() && result.error().message == tessel::CONVERSION_ERROR;
            }
            // In range, the narrowed value must equal the exact one.
            return result.has_value() && std::int64_t{*result} == exact;
          };
          return narrows(tessel::narrow<std::uint8_t>(value), value, 0, 0xFF) &&
                 narrows(tessel::narrow<std::int16_t>(value), value, -0x8000, 0x7FFF) &&
                 narrows(tessel::narrow<std::uint8_t>(shifted), shifted, 0, 0xFF) &&
                 narrows(tessel::narrow<std::int16_t>(shifted), shifted, -0x8000, 0x7FFF) &&
                 narrows(tessel::narrow<std::uint16_t>(shifted), shifted, 0, 0xFFFF);
        }).empty());
}
