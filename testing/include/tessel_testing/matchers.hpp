#pragma once
// Catch2 matchers for `Expected` results: say what a result must be in one
// assertion instead of unpacking it by hand.
//
//   CHECK_THAT(allocate(...), holds(0x1140U));
//   CHECK_THAT(schedule.validate_allocations(), is_ok());
//   CHECK_THAT(tile_memory_end(0xFFFFF000, 0x1000), fails_with("tile memory range overflow"));
//   CHECK_THAT(result, !is_ok());
//
// `fails_with` compares the error's whole display text (its `{}` format);
// `fails_starting_with` its beginning, for oracles that know only the kind
// of error. A failed match prints the result through printer.hpp.

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessel/expected.hpp"
#include "tessel/problems.hpp"
#include "tessel_testing/printer.hpp"

namespace tessel_testing {

// Works on any `Expected<T, E>`; the result type is a template of `match`.
class ExpectedMatcher : public Catch::Matchers::Impl::MatcherUntypedBase {
 protected:
  template <class E>
  static std::string display(const E& error) {
    return fmt::format("{}", error);
  }
};

class IsOk final : public ExpectedMatcher {
 public:
  template <class T, class E>
  bool match(const tessel::Expected<T, E>& result) const {
    return result.has_value();
  }
  std::string describe() const override { return "is ok"; }
};

template <class V>
class Holds final : public ExpectedMatcher {
 public:
  explicit Holds(V expected) : expected_(std::move(expected)) {}
  template <class T, class E>
  bool match(const tessel::Expected<T, E>& result) const {
    return result.has_value() && *result == expected_;
  }
  std::string describe() const override { return "is ok and holds " + Catch::Detail::stringify(expected_); }

 private:
  V expected_;
};

class FailsWith final : public ExpectedMatcher {
 public:
  FailsWith(std::string message, bool whole) : message_(std::move(message)), whole_(whole) {}
  template <class T, class E>
  bool match(const tessel::Expected<T, E>& result) const {
    if (result.has_value()) return false;
    const std::string text = display(result.error());
    return whole_ ? text == message_ : text.starts_with(message_);
  }
  std::string describe() const override {
    return (whole_ ? "fails with \"" : "fails with a message starting \"") + message_ + "\"";
  }

 private:
  std::string message_;
  bool whole_;
};

// The opposite of an `Expected` matcher: `!holds(8U)`, `!is_ok()`.
template <class M>
requires std::is_base_of_v<ExpectedMatcher, M>
class Not final : public ExpectedMatcher {
 public:
  explicit Not(M matcher) : matcher_(std::move(matcher)) {}
  template <class T, class E>
  bool match(const tessel::Expected<T, E>& result) const {
    return !matcher_.match(result);
  }
  std::string describe() const override { return "not " + matcher_.toString(); }

 private:
  M matcher_;
};

template <class M>
requires std::is_base_of_v<ExpectedMatcher, M>
[[nodiscard]] Not<M> operator!(M matcher) { return Not<M>(std::move(matcher)); }

[[nodiscard]] inline IsOk is_ok() { return {}; }

template <class V>
[[nodiscard]] Holds<V> holds(V expected) {
  return Holds<V>(std::move(expected));
}

[[nodiscard]] inline FailsWith fails_with(std::string message) { return {std::move(message), true}; }
[[nodiscard]] inline FailsWith fails_starting_with(std::string prefix) { return {std::move(prefix), false}; }

// The problems of a consistency check as "{path}: {message}" lines, for
// comparing the whole list with a table row.
[[nodiscard]] inline std::vector<std::string> problem_texts(const std::vector<tessel::Problem>& problems) {
  std::vector<std::string> texts;
  for (const tessel::Problem& problem : problems) texts.push_back(fmt::format("{}", problem));
  return texts;
}

}  // namespace tessel_testing
