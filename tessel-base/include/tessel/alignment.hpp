#pragma once
// Alignment of addresses and sizes: the one toolkit every planner rounds with.
//
// Each helper says what happens where rounding would pass the type's maximum:
//   checked_align_up      nothing (an empty optional);
//   saturating_align_up   the largest multiple of the alignment that fits;
//   asserting_align_up    an internal error: the caller promised it fits;
//   align_down            cannot overflow;
//   checked_round_up      nothing; the multiple need not be a power of two.
// The `align` helpers take a power-of-two alignment; callers pass constants
// or validate caller input first. Nothing here relies on unsigned wrap-around.

#include <concepts>
#include <limits>
#include <optional>

#include "tessel/export.hpp"
#include "tessel/internal_error.hpp"

TESSEL_PUBLIC_BEGIN
namespace tessel {

// The smallest multiple of `alignment` (a power of two) not below `value`, or
// nothing when that multiple does not fit in T.
template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_align_up(T value, T alignment) noexcept {
  const auto mask = static_cast<T>(alignment - 1);
  if (value > std::numeric_limits<T>::max() - mask) return std::nullopt;
  return static_cast<T>(static_cast<T>(value + mask) & static_cast<T>(~mask));
}

// The smallest multiple of `alignment` (a power of two) not below `value`;
// where that multiple does not fit in T, the largest multiple that does.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_align_up(T value, T alignment) noexcept {
  const auto mask = static_cast<T>(alignment - 1);
  const T bumped = value > std::numeric_limits<T>::max() - mask ? std::numeric_limits<T>::max()
                                                                 : static_cast<T>(value + mask);
  return static_cast<T>(bumped & static_cast<T>(~mask));
}

// The smallest multiple of `alignment` (a power of two) not below `value`.
// The caller keeps `value` + `alignment` - 1 within T; breaking that throws
// the internal error "assertion failed: value + (alignment - 1) fits in 32
// bits" (the text names the 32-bit addresses every caller rounds).
template <std::unsigned_integral T>
[[nodiscard]] constexpr T asserting_align_up(T value, T alignment) {
  const auto aligned = checked_align_up(value, alignment);
  if (!aligned) throw InternalError("assertion failed: value + (alignment - 1) fits in 32 bits");
  return *aligned;
}

// `value` with the bits below `alignment` (a power of two) cleared.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T align_down(T value, T alignment) noexcept {
  return static_cast<T>(value & static_cast<T>(~static_cast<T>(alignment - 1)));
}

// ceiling(value / multiple) x multiple for any `multiple` above 0, or nothing
// when `multiple` is 0 or the result does not fit in T.
template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_round_up(T value, T multiple) noexcept {
  if (multiple == 0) return std::nullopt;
  const T remainder = static_cast<T>(value % multiple);
  if (remainder == 0) return value;
  const T step = static_cast<T>(multiple - remainder);
  if (value > std::numeric_limits<T>::max() - step) return std::nullopt;
  return static_cast<T>(value + step);
}

}  // namespace tessel
TESSEL_PUBLIC_END
