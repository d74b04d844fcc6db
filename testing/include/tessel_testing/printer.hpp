#pragma once
// One Catch2 printer for every type {fmt} can format, and for `Expected`.
//
// Catch2 prints a value in a failed assertion through `StringMaker<T>`. This
// header gives every type with a `fmt::formatter` its display text, so no
// test writes its own `StringMaker`. Types Catch2 already prints (numbers,
// strings, pointers, ranges, pairs, tuples, optionals, variants, durations,
// anything with `operator<<`) keep Catch2's printer. An `Expected` prints
// as "ok: <value>" (or "ok") or "error: <display text>".
//
// Include it in every test file that prints model types, before the first
// assertion: two files of one executable must not print one type in two ways.
// Test executables made with `tessel_add_test_executable` include it ahead of
// every file, which also turns on Catch2's printers of the standard types.

#ifndef CATCH_CONFIG_ENABLE_ALL_STRINGMAKERS
#define CATCH_CONFIG_ENABLE_ALL_STRINGMAKERS
#endif
#include <catch2/catch.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "tessel/expected.hpp"

namespace tessel_testing::detail {

template <class T>
struct catch_prints_it : std::false_type {};
template <class A, class B>
struct catch_prints_it<std::pair<A, B>> : std::true_type {};
template <class... Types>
struct catch_prints_it<std::tuple<Types...>> : std::true_type {};
template <class T>
struct catch_prints_it<std::optional<T>> : std::true_type {};
template <class... Types>
struct catch_prints_it<std::variant<Types...>> : std::true_type {};
template <class Value, class Ratio>
struct catch_prints_it<std::chrono::duration<Value, Ratio>> : std::true_type {};

template <class T>
concept printed_by_fmt = fmt::is_formattable<T>::value && !catch_prints_it<T>::value && !Catch::is_range<T>::value &&
                         !Catch::Detail::IsStreamInsertable<T>::value && !std::is_arithmetic_v<T> &&
                         !std::is_pointer_v<T> && !std::is_array_v<T> && !std::is_convertible_v<T, std::string_view>;

}  // namespace tessel_testing::detail

namespace Catch {

template <class T>
struct StringMaker<T, std::enable_if_t<tessel_testing::detail::printed_by_fmt<T>>> {
  static std::string convert(const T& value) { return fmt::format("{}", value); }
};

template <class T, class E>
struct StringMaker<tessel::Expected<T, E>> {
  static std::string convert(const tessel::Expected<T, E>& result) {
    if (!result.has_value()) {
      if constexpr (fmt::is_formattable<E>::value) {
        return fmt::format("error: {}", result.error());
      } else {
        return "error: " + Catch::Detail::stringify(result.error());
      }
    }
    if constexpr (std::is_void_v<T>) {
      return "ok";
    } else {
      return "ok: " + Catch::Detail::stringify(*result);
    }
  }
};

}  // namespace Catch
