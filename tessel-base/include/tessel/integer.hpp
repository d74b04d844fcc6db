#pragma once
// Integer helpers: checked narrowing and overflow-checked address arithmetic.
// The alignment helpers live in "tessel/alignment.hpp", included here.
//
// Nothing here relies on unsigned wrap-around: every helper either reports
// the overflow (an empty optional or an error) or saturates by name.

#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "tessel/alignment.hpp"  // IWYU pragma: export
#include "tessel/error.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

// The message of a failed narrowing conversion; it passes through callers
// unchanged.
inline constexpr std::string_view CONVERSION_ERROR = "out of range integral type conversion attempted";

// `value` as `To` when it is representable, otherwise nothing.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr std::optional<To> try_narrow(From value) noexcept {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

// `value` as `To`, or the conversion error.
template <std::integral To, std::integral From>
[[nodiscard]] Result<To> narrow(From value) {
  if (!std::in_range<To>(value)) return unexpected(Error{std::string(CONVERSION_ERROR)});
  return static_cast<To>(value);
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_add(T left, T right) noexcept {
  if (right > std::numeric_limits<T>::max() - left) return std::nullopt;
  return static_cast<T>(left + right);
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T left, T right) noexcept {
  if (left != 0 && right > std::numeric_limits<T>::max() / left) return std::nullopt;
  return static_cast<T>(left * right);
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_add(T left, T right) noexcept {
  return right > std::numeric_limits<T>::max() - left ? std::numeric_limits<T>::max()
                                                      : static_cast<T>(left + right);
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr bool is_power_of_two(T value) noexcept {
  return std::has_single_bit(value);
}

}  // namespace tessel
TESSEL_PUBLIC_END
