#pragma once
// The generic error of runtime operations: one message text.

#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "tessel/expected.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

struct Error {
  std::string message;  // display text: lower case, no final full stop

  bool operator==(const Error&) const = default;
};

// `return tessel::fail("no {}-byte region", size);` reads like the message it
// produces.
template <class... Args>
[[nodiscard]] Unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return Unexpected<Error>(Error{fmt::format(format, std::forward<Args>(args)...)});
}

// Passes any displayable error on as a generic error whose message is its
// display text.
template <class E>
[[nodiscard]] Error to_error(const E& error) {
  return Error{fmt::format("{}", error)};
}

template <class T>
using Result = Expected<T, Error>;

// Any other displayable error passes into a `Result` as its display text, so
// `TESSEL_TRY` and `return tessel::unexpected(compile_error);` work in a
// function that returns `Result<T>`.
template <class G>
  requires(!std::is_same_v<G, Error> && fmt::is_formattable<G>::value)
struct ErrorConversion<Error, G> {
  [[nodiscard]] static Error convert(const G& error) { return to_error(error); }
};

// `result`, with its error (if any) passed on as a generic error whose
// message is the formatted context, ": " and the error's display text:
//   TESSEL_TRY(address, tessel::with_context(place(tile), "while placing tile {}", tile));
// fails with "while placing tile 17: no 48-byte region in SRAM arena". The
// context is formatted only on error.
template <class T, class E, class... Args>
[[nodiscard]] Result<T> with_context(Expected<T, E> result, fmt::format_string<Args...> context, Args&&... args) {
  if (result.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return Unexpected<Error>(
      Error{fmt::format("{}: {}", fmt::format(context, std::forward<Args>(args)...), result.error())});
}

}  // namespace tessel

template <>
struct TESSEL_EXPORT fmt::formatter<tessel::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tessel::Error& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.message, context);
  }
};
TESSEL_PUBLIC_END
