#pragma once
// Value-or-error result used by every fallible operation.
//
// `Expected<T, E>` follows the subset of `std::expected` that we use, so it can
// be swapped for the standard type once every supported compiler ships it:
// `has_value`, `value`, `error`, `*`, `->`, `value_or`, `error_or` and the
// monadic `and_then`, `transform`, `or_else`, `transform_error`. Differences:
//   - `value()` on an error throws `BadExpectedAccess`, whose `what()` is the
//     error's display text, so a caller that requires a value fails with the
//     error's own message;
//   - `*` and `->` on an error are an internal error in builds without NDEBUG
//     (undefined behaviour, as for `std::expected`, with NDEBUG);
//   - an `Unexpected<G>` converts to an `Expected<T, E>` whose E cannot be
//     built from G when `ErrorConversion<E, G>` says how ("tessel/error.hpp"
//     passes every displayable error on as a generic `Error`), so
//     `TESSEL_TRY` passes a `CompileError` up from a function returning
//     `tessel::Result<T>`.

#include <concepts>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "tessel/export.hpp"
#include "tessel/internal_error.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

// Thrown by `Expected::value()` when it holds an error.
class BadExpectedAccess : public std::exception {
 public:
  explicit BadExpectedAccess(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  [[nodiscard]] const E& error() const& { return error_; }
  [[nodiscard]] E& error() & { return error_; }
  [[nodiscard]] E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
[[nodiscard]] Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// How an error of type G is passed on as an error of type E that cannot be
// constructed from it: a specialisation with `static E convert(const G&)`.
template <class E, class G>
struct ErrorConversion {};

template <class T, class E>
class Expected;

namespace detail {
template <class T>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<Unexpected<E>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<Expected<T, E>> : std::true_type {};

// E from an error G: constructed directly where it can be, else converted.
template <class E, class G>
concept error_from = std::is_constructible_v<E, G> || requires(const std::remove_cvref_t<G>& error) {
  { ErrorConversion<E, std::remove_cvref_t<G>>::convert(error) } -> std::same_as<E>;
};

template <class E, class G>
[[nodiscard]] E make_error(G&& error) {
  if constexpr (std::is_constructible_v<E, G&&>) {
    return E(std::forward<G>(error));
  } else {
    return ErrorConversion<E, std::remove_cvref_t<G>>::convert(error);
  }
}

template <class E>
[[nodiscard]] std::string display(const E& error) {
  if constexpr (fmt::is_formattable<E>::value) {
    return fmt::format("{}", error);
  } else {
    return "bad expected access";
  }
}

template <class E>
[[noreturn]] void throw_bad_access(const E& error) {
  throw BadExpectedAccess(display(error));
}

template <class E>
[[noreturn]] void throw_dereferenced_error(const E& error) {
  throw InternalError("internal error: dereferenced an Expected that holds an error: " + display(error));
}
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T>
    requires(std::is_constructible_v<T, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !detail::is_unexpected<std::remove_cvref_t<U>>::value)
  Expected(U&& value)  // NOLINT(bugprone-forwarding-reference-overload): constrained as std::expected's
      : storage_(std::in_place_index<0>, std::forward<U>(value)) {}

  template <class G>
    requires detail::error_from<E, const G&>
  Expected(const Unexpected<G>& error)
      : storage_(std::in_place_index<1>, detail::make_error<E>(error.error())) {}

  template <class G>
    requires detail::error_from<E, G &&>
  Expected(Unexpected<G>&& error)
      : storage_(std::in_place_index<1>, detail::make_error<E>(std::move(error).error())) {}

  [[nodiscard]] bool has_value() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  [[nodiscard]] T& value() & {
    if (!has_value()) detail::throw_bad_access(error());
    return std::get<0>(storage_);
  }
  [[nodiscard]] const T& value() const& {
    if (!has_value()) detail::throw_bad_access(error());
    return std::get<0>(storage_);
  }
  [[nodiscard]] T&& value() && {
    if (!has_value()) detail::throw_bad_access(error());
    return std::get<0>(std::move(storage_));
  }

  // Precondition: holds an error.
  [[nodiscard]] const E& error() const& { return std::get<1>(storage_); }
  [[nodiscard]] E& error() & { return std::get<1>(storage_); }
  [[nodiscard]] E&& error() && { return std::get<1>(std::move(storage_)); }

  // Precondition: holds a value (checked without NDEBUG).
  [[nodiscard]] T& operator*() & { return *get(); }
  [[nodiscard]] const T& operator*() const& { return *get(); }
  [[nodiscard]] T&& operator*() && { return std::move(*get()); }
  [[nodiscard]] T* operator->() { return get(); }
  [[nodiscard]] const T* operator->() const { return get(); }

  template <class U>
  [[nodiscard]] T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(storage_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  [[nodiscard]] T value_or(U&& fallback) && {
    return has_value() ? std::get<0>(std::move(storage_)) : static_cast<T>(std::forward<U>(fallback));
  }

  // The error, or `fallback` when holding a value.
  template <class G>
  [[nodiscard]] E error_or(G&& fallback) const& {
    return has_value() ? static_cast<E>(std::forward<G>(fallback)) : error();
  }
  template <class G>
  [[nodiscard]] E error_or(G&& fallback) && {
    return has_value() ? static_cast<E>(std::forward<G>(fallback)) : std::move(*this).error();
  }

  // f(value), an Expected<U, E>, or this error.
  template <class F>
  [[nodiscard]] auto and_then(F&& f) const& {
    using Result = std::remove_cvref_t<std::invoke_result_t<F, const T&>>;
    static_assert(detail::is_expected<Result>::value, "and_then: f must return an Expected");
    if (has_value()) return std::invoke(std::forward<F>(f), std::get<0>(storage_));
    return Result(unexpected(error()));
  }
  template <class F>
  [[nodiscard]] auto and_then(F&& f) && {
    using Result = std::remove_cvref_t<std::invoke_result_t<F, T&&>>;
    static_assert(detail::is_expected<Result>::value, "and_then: f must return an Expected");
    if (has_value()) return std::invoke(std::forward<F>(f), std::get<0>(std::move(storage_)));
    return Result(unexpected(std::move(*this).error()));
  }

  // Expected<U, E> holding f(value), or this error.
  template <class F>
  [[nodiscard]] auto transform(F&& f) const& {
    using U = std::remove_cv_t<std::invoke_result_t<F, const T&>>;
    if (!has_value()) return Expected<U, E>(unexpected(error()));
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f), std::get<0>(storage_));
      return Expected<U, E>();
    } else {
      return Expected<U, E>(std::invoke(std::forward<F>(f), std::get<0>(storage_)));
    }
  }
  template <class F>
  [[nodiscard]] auto transform(F&& f) && {
    using U = std::remove_cv_t<std::invoke_result_t<F, T&&>>;
    if (!has_value()) return Expected<U, E>(unexpected(std::move(*this).error()));
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f), std::get<0>(std::move(storage_)));
      return Expected<U, E>();
    } else {
      return Expected<U, E>(std::invoke(std::forward<F>(f), std::get<0>(std::move(storage_))));
    }
  }

  // This value, or f(error), an Expected<T, G>.
  template <class F>
  [[nodiscard]] auto or_else(F&& f) const& {
    using Result = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    static_assert(detail::is_expected<Result>::value, "or_else: f must return an Expected");
    if (has_value()) return Result(std::get<0>(storage_));
    return std::invoke(std::forward<F>(f), error());
  }
  template <class F>
  [[nodiscard]] auto or_else(F&& f) && {
    using Result = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    static_assert(detail::is_expected<Result>::value, "or_else: f must return an Expected");
    if (has_value()) return Result(std::get<0>(std::move(storage_)));
    return std::invoke(std::forward<F>(f), std::move(*this).error());
  }

  // This value, or Expected<T, G> holding f(error).
  template <class F>
  [[nodiscard]] auto transform_error(F&& f) const& {
    using G = std::remove_cv_t<std::invoke_result_t<F, const E&>>;
    if (has_value()) return Expected<T, G>(std::get<0>(storage_));
    return Expected<T, G>(unexpected(std::invoke(std::forward<F>(f), error())));
  }
  template <class F>
  [[nodiscard]] auto transform_error(F&& f) && {
    using G = std::remove_cv_t<std::invoke_result_t<F, E&&>>;
    if (has_value()) return Expected<T, G>(std::get<0>(std::move(storage_)));
    return Expected<T, G>(unexpected(std::invoke(std::forward<F>(f), std::move(*this).error())));
  }

 private:
  [[nodiscard]] T* get() {
#ifndef NDEBUG
    if (!has_value()) detail::throw_dereferenced_error(error());
#endif
    return std::get_if<0>(&storage_);
  }
  [[nodiscard]] const T* get() const {
#ifndef NDEBUG
    if (!has_value()) detail::throw_dereferenced_error(error());
#endif
    return std::get_if<0>(&storage_);
  }

  std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;

  template <class G>
    requires detail::error_from<E, const G&>
  Expected(const Unexpected<G>& error)
      : storage_(std::in_place_index<1>, detail::make_error<E>(error.error())) {}

  template <class G>
    requires detail::error_from<E, G &&>
  Expected(Unexpected<G>&& error)
      : storage_(std::in_place_index<1>, detail::make_error<E>(std::move(error).error())) {}

  [[nodiscard]] bool has_value() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  void value() const {
    if (!has_value()) detail::throw_bad_access(error());
  }

  [[nodiscard]] const E& error() const& { return std::get<1>(storage_); }
  [[nodiscard]] E& error() & { return std::get<1>(storage_); }
  [[nodiscard]] E&& error() && { return std::get<1>(std::move(storage_)); }

  template <class G>
  [[nodiscard]] E error_or(G&& fallback) const& {
    return has_value() ? static_cast<E>(std::forward<G>(fallback)) : error();
  }

  // f(), an Expected<U, E>, or this error.
  template <class F>
  [[nodiscard]] auto and_then(F&& f) const& {
    using Result = std::remove_cvref_t<std::invoke_result_t<F>>;
    static_assert(detail::is_expected<Result>::value, "and_then: f must return an Expected");
    if (has_value()) return std::invoke(std::forward<F>(f));
    return Result(unexpected(error()));
  }

  // Expected<U, E> holding f(), or this error.
  template <class F>
  [[nodiscard]] auto transform(F&& f) const& {
    using U = std::remove_cv_t<std::invoke_result_t<F>>;
    if (!has_value()) return Expected<U, E>(unexpected(error()));
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f));
      return Expected<U, E>();
    } else {
      return Expected<U, E>(std::invoke(std::forward<F>(f)));
    }
  }

  // Nothing, or f(error), an Expected<void, G>.
  template <class F>
  [[nodiscard]] auto or_else(F&& f) const& {
    using Result = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    static_assert(detail::is_expected<Result>::value, "or_else: f must return an Expected");
    if (has_value()) return Result();
    return std::invoke(std::forward<F>(f), error());
  }

  // Nothing, or Expected<void, G> holding f(error).
  template <class F>
  [[nodiscard]] auto transform_error(F&& f) const& {
    using G = std::remove_cv_t<std::invoke_result_t<F, const E&>>;
    if (has_value()) return Expected<void, G>();
    return Expected<void, G>(unexpected(std::invoke(std::forward<F>(f), error())));
  }

 private:
  std::variant<std::monostate, E> storage_;
};

}  // namespace tessel

// Evaluates `expr` (an Expected); on error returns that error from the
// enclosing function, otherwise binds the value to a new variable `var`. The
// error converts to the function's error type as `Expected` allows: a
// `CompileError` passes into a `tessel::Result<T>` as its display text.
// NOLINTBEGIN(bugprone-macro-parentheses): `var` names a variable
#define TESSEL_TRY(var, expr)                                        \
  auto var##_expected_ = (expr);                                     \
  if (!var##_expected_.has_value())                                  \
    return ::tessel::unexpected(std::move(var##_expected_).error()); \
  auto var = std::move(*var##_expected_)
// NOLINTEND(bugprone-macro-parentheses)

// Like TESSEL_TRY for an Expected<void, E>: returns its error, if any.
#define TESSEL_TRY_VOID(expr)                                           \
  do {                                                                  \
    auto tessel_expected_ = (expr);                                     \
    if (!tessel_expected_.has_value())                                  \
      return ::tessel::unexpected(std::move(tessel_expected_).error()); \
  } while (false)

TESSEL_PUBLIC_END
