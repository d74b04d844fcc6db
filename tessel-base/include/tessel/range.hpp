#pragma once
// Half-open ranges [start, end): tile-memory addresses (32-bit) and
// phase or step positions (64-bit).

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

template <class T>
struct Range {
  T start{};  // first element
  T end{};    // first element past the range

  [[nodiscard]] constexpr bool empty() const noexcept { return start >= end; }
  // Number of elements; 0 for an empty or inverted range.
  [[nodiscard]] constexpr T length() const noexcept { return empty() ? T{0} : static_cast<T>(end - start); }
  [[nodiscard]] constexpr bool contains(T value) const noexcept { return start <= value && value < end; }
  // True when both ranges share at least one element; touching ranges do not.
  [[nodiscard]] constexpr bool overlaps(const Range& other) const noexcept {
    return start < other.end && other.start < end;
  }

  constexpr auto operator<=>(const Range&) const = default;
};

using AddressRange = Range<std::uint32_t>;  // tile-memory byte addresses
using PhaseRange = Range<std::uint64_t>;    // schedule phases
using StepRange = Range<std::uint64_t>;     // positions in a tile program

// True when [left_start, left_end) and [right_start, right_end) share an
// element; ranges that only touch do not overlap.
template <std::unsigned_integral T>
[[nodiscard]] constexpr bool ranges_overlap(T left_start, T left_end, T right_start, T right_end) noexcept {
  return left_start < right_end && right_start < left_end;
}

// `ranges` sorted by (start, end), with ranges that overlap or touch merged
// into one. Empty ranges are kept unless another range covers them.
template <class T>
[[nodiscard]] std::vector<Range<T>> merge_ranges(std::vector<Range<T>> ranges) {
  std::ranges::sort(ranges);
  std::size_t merged = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (merged > 0 && ranges[i].start <= ranges[merged - 1].end) {
      ranges[merged - 1].end = std::max(ranges[merged - 1].end, ranges[i].end);
    } else {
      ranges[merged++] = ranges[i];
    }
  }
  ranges.resize(merged);
  return ranges;
}

}  // namespace tessel

// Printed as [start, end); addresses are conventionally shown in hexadecimal,
// so 32-bit ranges print as [0x1500, 0x1f00) and 64-bit ones in decimal.
template <class T>
struct TESSEL_EXPORT fmt::formatter<tessel::Range<T>> {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
  template <class Context>
  auto format(const tessel::Range<T>& range, Context& context) const {
    if constexpr (sizeof(T) == 4) {
      return fmt::format_to(context.out(), "[{:#x}, {:#x})", range.start, range.end);
    } else {
      return fmt::format_to(context.out(), "[{}, {})", range.start, range.end);
    }
  }
};
TESSEL_PUBLIC_END
