/*
 * Tests the error-or-value type. A `Result` or `Expected` holds a value or an error, and
 * `TESSEL_TRY` and `TESSEL_TRY_VOID` pass the error up. `value()` on an error throws
 * `BadExpectedAccess` with the error's display text. The file also checks the monadic operations,
 * the conversion of other displayable error types into a `Result` with optional context, and the
 * exact texts of internal errors and of `quoted`. Small chains drive the checks: `parse_positive`
 * fails, and `doubled`, `check_positive` and `read_twice` pass its error up.
 */
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "tessel/error.hpp"
#include "tessel/expected.hpp"
#include "tessel/internal_error.hpp"
#include "tessel/text.hpp"

namespace {

tessel::Result<int> parse_positive(int value) {
  // `fail` formats its message with fmt placeholders, so `parse_positive(-3)` fails with "value -3
  // is not positive".
  if (value <= 0) return tessel::fail("value {} is not positive", value);
  return value;
}

tessel::Result<int> doubled(int value) {
  // `TESSEL_TRY` either binds `positive` or returns the error from `doubled` unchanged. That is
  // why `doubled(-3)` carries `parse_positive`'s own message.
  TESSEL_TRY(positive, parse_positive(value));
  return positive * 2;
}

tessel::Expected<void, tessel::Error> check_positive(int value) {
  // The parsed int is not needed here; only success or the error is passed on.
  TESSEL_TRY_VOID(parse_positive(value));
  return {};
}

}  // namespace

TEST_CASE("Expected holds a value or an error and passes errors up") {
  const auto ok = doubled(4);
  REQUIRE(ok.has_value());
  REQUIRE(static_cast<bool>(ok));
  CHECK(*ok == 8);
  CHECK(ok.value() == 8);

  const auto failed = doubled(-3);
  REQUIRE_FALSE(failed.has_value());
  CHECK(failed.error().message == "value -3 is not positive");
  // `value_or` gives its fallback whenever an error is held.
  CHECK(failed.value_or(7) == 7);

  CHECK(check_positive(1).has_value());
  REQUIRE_FALSE(check_positive(0).has_value());
  CHECK(check_positive(0).error().message == "value 0 is not positive");
}

TEST_CASE("value() on an error throws with the error's display text") {
  // The failed `value()` call throws `BadExpectedAccess`, and its `what()` is the error's message
  // after formatting.
  const tessel::Result<std::vector<int>> failed = tessel::fail("no {}-byte region in SRAM arena", 48);
  CHECK_THROWS_MATCHES(failed.value(), tessel::BadExpectedAccess,
                       Catch::Matchers::Message("no 48-byte region in SRAM arena"));
  const tessel::Expected<void, tessel::Error> void_failed = tessel::fail("broken");
  CHECK_THROWS_MATCHES(void_failed.value(), tessel::BadExpectedAccess, Catch::Matchers::Message("broken"));
}

TEST_CASE("Expected works when value and error types coincide") {
  const tessel::Expected<std::string, std::string> value = std::string("value");
  // Both types are `std::string`, so `unexpected` is what marks this one as the error. The bare
  // string on the line above is taken as the value.
  const tessel::Expected<std::string, std::string> error = tessel::unexpected(std::string("error"));
  CHECK(value.has_value());
  CHECK(*value == "value");
  CHECK_FALSE(error.has_value());
  CHECK(error.error() == "error");
}

TEST_CASE("Expected gives access to members through the arrow operator") {
  tessel::Result<std::vector<int>> list = std::vector<int>{1, 2, 3};
  CHECK(list->size() == 3);
  list->push_back(4);
  CHECK(list.value().back() == 4);
}

TEST_CASE("monadic operations follow std::expected") {
  const auto half = [](int value) -> tessel::Result<int> {
    if (value % 2 != 0) return tessel::fail("{} is odd", value);
    return value / 2;
  };
  const tessel::Result<int> eight = 8;
  const tessel::Result<int> odd = tessel::fail("7 is odd");

  CHECK(eight.and_then(half).and_then(half).value() == 2);
  // The value halves 8 → 4 → 2 → 1, and the fourth `half` refuses 1. Once a step fails, later
  // steps are never called.
  CHECK(eight.and_then(half).and_then(half).and_then(half).and_then(half).error().message == "1 is odd");
  CHECK(odd.and_then(half).error().message == "7 is odd");

  CHECK(eight.transform([](int value) { return std::to_string(value); }).value() == "8");
  CHECK(odd.transform([](int value) { return value + 1; }).error().message == "7 is odd");
  int seen = 0;
  // A function returning void still yields a `Result` that holds success, and it runs for its
  // effect on `seen`.
  CHECK(eight.transform([&](int value) { seen = value; }).has_value());
  CHECK(seen == 8);

  const auto recover = [](const tessel::Error&) -> tessel::Result<int> { return 0; };
  CHECK(odd.or_else(recover).value() == 0);
  CHECK(eight.or_else(recover).value() == 8);
  const auto as_length = odd.transform_error([](const tessel::Error& error) { return error.message.size(); });
  // "7 is odd" is 8 characters, so the error becomes the size_t 8.
  CHECK(as_length.error() == 8U);  // "7 is odd"

  CHECK(eight.value_or(0) == 8);
  CHECK(tessel::Result<std::string>(tessel::fail("x")).value_or("fallback") == "fallback");
  CHECK(eight.error_or(tessel::Error{"none"}).message == "none");
  CHECK(odd.error_or(tessel::Error{"none"}).message == "7 is odd");

  // A default-constructed `Result<void>` holds success.
  const tessel::Result<void> done;
  const tessel::Result<void> broken = tessel::fail("broken");
  CHECK(done.and_then([] { return tessel::Result<int>(3); }).value() == 3);
  CHECK(broken.transform([] { return 3; }).error().message == "broken");
  CHECK(broken.or_else([](const tessel::Error&) { return tessel::Result<void>(); }).has_value());
  CHECK(broken.error_or(tessel::Error{"none"}).message == "broken");
}

// An error type of its own, displayable, as a library's error would be.
struct DiskError {
  int code = 0;
};

// This formatter makes `DiskError` displayable. That is what lets `TESSEL_TRY` pass it up into a
// `Result` as the text "disk error N", as the checks below read.
template <>
struct fmt::formatter<DiskError> : fmt::formatter<int> {
  auto format(const DiskError& error, fmt::format_context& context) const {
    return fmt::format_to(context.out(), "disk error {}", error.code);
  }
};

namespace {

tessel::Expected<int, DiskError> read_block(int block) {
  // A negative block fails, carrying its own number as the code.
  if (block < 0) return tessel::unexpected(DiskError{block});
  return block * 10;
}

tessel::Result<int> read_twice(int block) {
  TESSEL_TRY(first, read_block(block));
  // For `read_twice(3)`, the first read gives 30 and the second reads block -70 and fails.
  // `with_context` prefixes that error with "while reading block -70: ". For `read_twice(20)` the
  // reads are blocks 20 and 100, giving 1000.
  TESSEL_TRY(second, tessel::with_context(read_block(first - 100), "while reading block {}", first - 100));
  return second;
}

}  // namespace

TEST_CASE("other displayable errors pass up into a Result, with context where added") {
  CHECK(read_twice(20).value() == 1000);
  CHECK(read_twice(-5).error().message == "disk error -5");
  CHECK(read_twice(3).error().message == "while reading block -70: disk error -70");
  // On success `with_context` leaves the value as it is, and its format arguments go unused.
  CHECK(tessel::with_context(tessel::Result<void>(), "unused {}", 1).has_value());
}

TEST_CASE("dereferencing an Expected that holds an error is an internal error in debug builds") {
#ifdef NDEBUG
  SUCCEED("unchecked with NDEBUG");
#else
  tessel::Result<std::vector<int>> failed = tessel::fail("no 48-byte region in SRAM arena");
  const auto& constant = failed;
  // The message is the "internal error: " prefix and a fixed phrase, followed by the held error's
  // own message.
  const std::string text = "internal error: dereferenced an Expected that holds an error: no 48-byte region in SRAM arena";
  CHECK_THROWS_MATCHES(*failed, tessel::InternalError, Catch::Matchers::Message(text));
  CHECK_THROWS_MATCHES(*constant, tessel::InternalError, Catch::Matchers::Message(text));
  CHECK_THROWS_MATCHES(failed->size(), tessel::InternalError, Catch::Matchers::Message(text));
  CHECK_THROWS_MATCHES(constant->size(), tessel::InternalError, Catch::Matchers::Message(text));
#endif
}

TEST_CASE("internal errors carry their exact texts") {
  // `invariant` prefixes the condition's text with "assertion failed: " and throws only when the
  // condition is false.
  CHECK_THROWS_MATCHES(tessel::invariant(false, "granularity.is_power_of_two()"), tessel::InternalError,
                       Catch::Matchers::Message("assertion failed: granularity.is_power_of_two()"));
  CHECK_NOTHROW(tessel::invariant(true, "never shown"));
  CHECK_THROWS_MATCHES(tessel::unreachable("expected a compute phase"), tessel::InternalError,
                       Catch::Matchers::Message("internal error: entered unreachable code: expected a compute phase"));
}

TEST_CASE("quoted text escapes like a string literal") {
  using Row = std::tuple<std::string, std::string>;
  auto [text, expected] = GENERATE(table<std::string, std::string>({
      Row{"plain", "\"plain\""},
      Row{"say \"hi\"", "\"say \\\"hi\\\"\""},
      Row{"back\\slash", "\"back\\\\slash\""},
      Row{"line\nbreak\ttab\rret", "\"line\\nbreak\\ttab\\rret\""},
      Row{std::string("nul\0", 4), "\"nul\\0\""},
      Row{"\x1b[0m", "\"\\u{1b}[0m\""},
      Row{"", "\"\""},
  }));
  CAPTURE(text);
  CHECK(tessel::quoted(text) == expected);
}
