/*
 * Checks picture against literal drawings and its error messages, and draw against picture. The
 * cases cover letters in ASCII order, decimal rows, leading spaces, each refused rule with its
 * line, a round trip, shared cells, other tiles, empty records, and a LIVE_TO_END record.
 */
#include <catch2/catch.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "tessel_testing/builders.hpp"
#include "tessel_testing/pictures.hpp"

using namespace tessel_testing;
using tessel_compiler::AllocationKind;
using tessel_compiler::TensorId;

TEST_CASE("a picture gives one allocation per letter, in letter order") {
  const auto allocations = picture(R"(
    phase     0123456
    0x1000 | ..BBBB.
    0x1020 | AABBBB.
    0x1040 | AA.....
    0x1060 | ......a
    0x1070
  )",
                                   3, {{'a', AllocationKind::HomeAlias{TensorId(1)}}});
  // A spans 0x1020 to 0x1060 in phases 0 and 1, B spans 0x1000 to 0x1040 in phases 2 to 5, and
  // lower-case a, which is tensor 27, takes the alias kind given for it.
  CHECK(allocations == std::vector{home(1, 3, 0x1020, 0x40, 0, 2), home(2, 3, 0x1000, 0x40, 2, 6),
                                   alias(27, 1, 3, 0x1060, 0x10, 6, 7)});
}

TEST_CASE("rows may be decimal and cells may start with spaces") {
  // One space after '|' is dropped, so the second space puts A in phase 1, and the end row 164
  // makes its size 64.
  CHECK(picture("100 |  A\n 164\n") == std::vector{home(1, 0, 100, 64, 1, 2)});
  CHECK(picture("").empty());
}

TEST_CASE("drawings that break the rules are refused with the line") {
  const auto [drawing, message] = GENERATE(table<std::string, std::string>({
      {"0x10 | A\n0x20 | .A\n0x30", "picture line 1: the cells of 'A' do not form a rectangle"},
      {"0x10 | A\n0x20 | .\n0x30 | A\n0x40", "picture line 1: the cells of 'A' do not form a rectangle"},
      {"0x20 | A\n0x10", "picture line 2: addresses must increase down the rows"},
      {"0x10 | A", "picture line 1: the last line gives the end address and holds no cells"},
      {"tile | A\n0x10", "picture line 1: expected an address, 0x... or decimal, before '|'"},
      {"0x10 | A*\n0x20", "picture line 1: '*' is neither a letter nor '.'"},
  }));
  CAPTURE(drawing);
  CHECK_THROWS_MATCHES(picture(drawing), std::invalid_argument, Catch::Matchers::Message(message));
}

TEST_CASE("draw is the inverse of picture up to the choice of rows") {
  const auto drawn = picture(R"(
    0x1000 | AAA.
    0x1010 | AAA.
    0x1020 | ..BB
    0x1040
  )");
  // The two identical A rows merge, because draw keeps only allocation boundaries.
  CHECK(draw(drawn) == "0x1000 | AAA.\n0x1020 | ..BB\n0x1040\n");
  CHECK(picture(draw(drawn)) == drawn);
}

TEST_CASE("draw marks shared cells, skips other tiles and empty records") {
  const std::vector allocations{home(1, 0, 0x10, 0x20, 0, 2), home(2, 0, 0x20, 0x20, 1, 3),
                                home(3, 1, 0x00, 0x40, 0, 9), home(4, 0, 0x00, 0, 0, 9),
                                home(60, 0, 0x40, 0x10, 2, tessel_compiler::LIVE_TO_END)};
  // A and B share 0x20 to 0x30 in phase 1, drawn as '#'; tensor 60 has no letter and, live to the
  // end, fills only phase 2.
  CHECK(draw(allocations) ==
        "0x10 | AA.\n"
        "0x20 | A#B\n"
        "0x30 | .BB\n"
        "0x40 | ..?\n"
        "0x50\n");
  CHECK(draw({}).empty());
}
