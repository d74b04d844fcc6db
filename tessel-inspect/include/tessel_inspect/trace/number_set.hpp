#pragma once
// A set of numbers as a person writes it on a command line: numbers and
// inclusive ranges separated by commas, "0-15,40" for 0 to 15 and 40. The
// trace uses it to keep some tiles and phases.
//
// `parse_number_set(text, max)` takes decimal digits only (no sign, spaces
// or "0x"), each number from 0 to `max`, each range low-high with low <=
// high; items may overlap or come in any order. Anything else fails with
// "expected numbers and ranges from 0 to {max} such as 0-15,40, found {item}",
// naming the first item that is not one (the whole text when an item is
// empty).

#include <cstdint>
#include <string_view>
#include <vector>

#include "tessel/error.hpp"
#include "tessel/export.hpp"
#include "tessel/range.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

struct NumberSet {
  std::vector<tessel::Range<std::uint64_t>> ranges;  // half-open, sorted, neither overlapping nor touching

  [[nodiscard]] bool contains(std::uint64_t value) const noexcept;

  bool operator==(const NumberSet&) const = default;
};

// `max` is below 2^64 - 1, so that every range has a half-open end.
[[nodiscard]] tessel::Result<NumberSet> parse_number_set(std::string_view text, std::uint64_t max);

}  // namespace tessel_inspect
TESSEL_PUBLIC_END
