/*
 * Checks the result matchers and the Catch printer: is_ok, holds, fails_with and
 * fails_starting_with on values and errors, with negation, and the strings shown for ids, ranges,
 * results and matcher descriptions.
 */
#include <catch2/catch.hpp>

#include <cstdint>
#include <string>

#include "tessel/error.hpp"
#include "tessel/range.hpp"
#include "tessel_compiler/error.hpp"
#include "tessel_compiler/ids.hpp"
#include "tessel_testing/matchers.hpp"

using namespace tessel_testing;
using tessel_compiler::CompileError;
using tessel_compiler::TensorId;

TEST_CASE("matchers say what a result must be") {
  const tessel::Result<std::uint32_t> value = 7U;
  const tessel::Result<std::uint32_t> error = tessel::fail("no {}-byte region", 48);
  const tessel::Expected<void, CompileError> memory = tessel::unexpected(CompileError::memory("no arena"));
  CHECK_THAT(value, is_ok());
  CHECK_THAT(value, holds(7U));
  CHECK_THAT(value, !holds(8U));
  CHECK_THAT(error, !is_ok());
  CHECK_THAT(error, fails_with("no 48-byte region"));
  // fails_with compares the whole message, so a prefix alone does not match.
  CHECK_THAT(error, !fails_with("no 48-byte"));
  CHECK_THAT(error, fails_starting_with("no 48-byte"));
  // A successful result never matches fails_starting_with, even with an empty prefix.
  CHECK_THAT(value, !fails_starting_with(""));
  // A CompileError::memory message is compared together with its "SRAM allocation failed: "
  // prefix.
  CHECK_THAT(memory, fails_with("SRAM allocation failed: no arena"));
  // A default-constructed Expected<void, CompileError> counts as success.
  const tessel::Expected<void, CompileError> nothing;
  CHECK_THAT(nothing, is_ok());
}

TEST_CASE("the printer shows formattable types and results") {
  using Catch::Detail::stringify;
  CHECK(stringify(TensorId(7)) == "TensorId(7)");
  CHECK(stringify(tessel::AddressRange{0x10, 0x20}) == "[0x10, 0x20)");
  CHECK(stringify(tessel::Result<std::uint32_t>(7U)) == "ok: 7");
  CHECK(stringify(tessel::Result<std::uint32_t>(tessel::fail("full"))) == "error: full");
  CHECK(stringify(tessel::Expected<void, CompileError>{}) == "ok");
  CHECK(holds(TensorId(3)).toString() == "is ok and holds TensorId(3)");
  CHECK(fails_with("full").toString() == "fails with \"full\"");
}
