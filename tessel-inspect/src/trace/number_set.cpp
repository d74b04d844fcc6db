/*
 * Parses text such as 0-15,40 into a NumberSet of half-open ranges, each bound checked against a
 * maximum, and answers membership by binary search over range starts, which needs the ranges
 * sorted by start as merged.
 */
#include "tessel_inspect/trace/number_set.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <limits>
#include <optional>

namespace tessel_inspect {

namespace {

// `text` as a decimal number up to `max`: digits only.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max) {
  // Digits only, so empty items, signs and spaces fail; leading zeros pass, and 007 reads as 7.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

bool NumberSet::contains(std::uint64_t value) const noexcept {
  const auto after = std::ranges::upper_bound(ranges, value, std::ranges::less{},
                                              [](const tessel::Range<std::uint64_t>& range) { return range.start; });
  // upper_bound finds the first range starting above value, so only the range before it can hold
  // it: 20 in [0,16),[40,41) lands after [0,16) and is not found.
  return after != ranges.begin() && std::prev(after)->contains(value);
}

tessel::Result<NumberSet> parse_number_set(std::string_view text, std::uint64_t max) {
  assert(max < std::numeric_limits<std::uint64_t>::max() && "ranges need a half-open end");
  std::vector<tessel::Range<std::uint64_t>> ranges;
  std::size_t at = 0;
  while (true) {
    const auto comma = text.find(',', at);
    const auto item = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    const auto dash = item.find('-');
    const auto low = decimal(item.substr(0, dash), max);
    const auto high = dash == std::string_view::npos ? low : decimal(item.substr(dash + 1), max);
    if (!low || !high || *high < *low) {
      return tessel::fail("expected numbers and ranges from 0 to {} such as 0-15,40, found {}", max,
                          item.empty() ? text : item);
    }
    // The inclusive high becomes a half-open end, so 0-15 gives {0, 16}; this is why max must stay
    // below 2^64 - 1.
    ranges.push_back({*low, *high + 1});
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return NumberSet{.ranges = tessel::merge_ranges(std::move(ranges))};
}

}  // namespace tessel_inspect
