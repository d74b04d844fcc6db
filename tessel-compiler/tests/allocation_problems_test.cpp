/*
 * Tests find_allocation_problems on allocation plans. A hand-built three-tile schedule with one
 * problem of each kind fixes the exact messages and their order. With any limit and any thread
 * count the result must be a prefix of that list. A valid plan and an empty schedule must give
 * nothing, and 500 random plans are checked against validate_allocations and basic invariants.
 */
#include <catch2/catch.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_testing/oracles.hpp"
#include "tessel_testing/pictures.hpp"

using namespace tessel_compiler;
using tessel_testing::alias;
using tessel_testing::fails_with;
using tessel_testing::home;
using tessel_testing::picture;

namespace {

// One line per problem: kind, tile, the positions named, the message.
std::vector<std::string> summary(const std::vector<AllocationProblem>& problems) {
  std::vector<std::string> lines;
  for (const auto& p : problems) {
    // For example "overlap tile 0 #1 #0: ...", where #1 is the allocation at fault and #0 the
    // other one.
    lines.push_back(fmt::format("{} tile {} #{}{}: {}", allocation_problem_kind_name(p.kind), p.tile,
                                p.allocation.position, p.other ? fmt::format(" #{}", p.other->position) : "",
                                p.message));
  }
  return lines;
}

std::vector<Allocation> concatenated(std::vector<std::vector<Allocation>> parts) {
  std::vector<Allocation> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Three tiles. Tile 0: tensor 4 (D) holds [0x2000, 0x2100) over phases
// [0, 9); tensors 5 (E) and 6 (F) are placed into it. Tile 1: an allocation
// passing 2^32 and a sound one. Tile 2: an overlap and an alias outliving its
// source. One allocation lies on tile 5, outside the schedule.
Schedule three_tiles() {
  // Allocation positions follow the order of concatenation, which the #n notes and the expected
  // lines depend on.
  return tessel_testing::schedule(
      3, {},
      concatenated({
          picture(R"(
            0x2000 | DDDDDDDDD
            0x2100
          )"),                                      // #0
          picture(R"(
            0x2080 | .E..
            0x2090 | ....
            0x20f0 | ...F
            0x2110
          )"),                                      // #1 E, #2 F
          {home(1, 2, 0x1000, 0x40, 0, 4),          // #3
           home(2, 2, 0x1020, 0x40, 2, 6),          // #4 overlaps #3
           home(3, 5, 0x1000, 0x40, 0, 4),          // #5 outside
           alias(7, 1, 2, 0x1000, 0x10, 0, 8),      // #6 outlives tensor 1
           home(8, 1, 0xFFFFFFF0, 0x20, 0, 1),      // #7 overflows
           home(9, 1, 0x1000, 0x40, 0, 4)},         // #8 fine
      }));
}

// Grouped by tile, with the out-of-range tile 5 last.
const std::vector<std::string> THREE_TILE_PROBLEMS{
    "overlap tile 0 #1 #0: live tensors 5 (Home; ) and 4 (Home; ) overlap on tile 0: 0x2080..0x2090 at phases 1..2 "
    "and 0x2000..0x2100 at phases 0..9",
    "overlap tile 0 #2 #0: live tensors 6 (Home; ) and 4 (Home; ) overlap on tile 0: 0x20f0..0x2110 at phases 3..4 "
    "and 0x2000..0x2100 at phases 0..9",
    "address overflow tile 1 #7: tensor 8 allocation address overflows on tile 1",
    "unbacked alias tile 2 #6: tensor 7 alias 0x1000..0x1010@0..8 on tile 2 is not backed by source tensor 1 "
    "(local: 0x1000..0x1040@0..4 Home; global: tile2:0x1000..0x1040@0..4 Home)",
    "overlap tile 2 #4 #3: live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 2: 0x1020..0x1060 at phases 2..6 "
    "and 0x1000..0x1040 at phases 0..4",
    "tile out of range tile 5 #5: tensor 3 is allocated on tile 5, outside the 3-tile schedule",
};

}  // namespace

TEST_CASE("every problem of a plan is reported, grouped by tile") {
  const Schedule schedule = three_tiles();
  const auto problems = find_allocation_problems(schedule);
  CHECK(summary(problems) == THREE_TILE_PROBLEMS);

  // The records carry the ranges of both allocations and the alias source.
  const auto& overlap = problems[0];
  CHECK(overlap.allocation == ProblemAllocation{1, TensorId(5), AllocationKind::Home{}, {0x2080, 0x2090}, {1, 2}});
  CHECK(overlap.other == ProblemAllocation{0, TensorId(4), AllocationKind::Home{}, {0x2000, 0x2100}, {0, 9}});
  CHECK_FALSE(overlap.source.has_value());
  // The byte range is kept in 64 bits, so 0xFFFFFFF0 + 0x20 shows as 0x100000010 instead of
  // wrapping.
  CHECK(problems[2].allocation.bytes == tessel::Range<std::uint64_t>{0xFFFFFFF0, 0x100000010});
  CHECK(problems[3].source == TensorId(1));
  CHECK_FALSE(problems[3].other.has_value());

  // The single-problem form reports the first problem in allocation order.
  CHECK_THAT(schedule.validate_allocations(),
             fails_with("SRAM allocation failed: tensor 3 is allocated on tile 5, outside the 3-tile schedule"));
}

TEST_CASE("a limit keeps the first problems of the full list, on any number of threads") {
  const Schedule schedule = three_tiles();
  // Limits 0 through 7 cover none, some, all six, and more than all of the problems.
  const auto limit = GENERATE(range<std::size_t>(0, 8));
  // More threads than tiles, and ranges whose own problems reach the limit
  // before the earlier ranges' do.
  const auto threads = GENERATE(std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5});
  CAPTURE(limit, threads);
  const auto expected = std::vector<std::string>(
      THREE_TILE_PROBLEMS.begin(), THREE_TILE_PROBLEMS.begin() + static_cast<std::ptrdiff_t>(std::min(limit, THREE_TILE_PROBLEMS.size())));
  CHECK(summary(find_allocation_problems(schedule, {.limit = limit, .threads = threads})) == expected);
  // An empty limit means unlimited, while an explicit 0 yields no problems.
  if (limit == 0) CHECK(summary(find_allocation_problems(schedule, {.limit = {}, .threads = threads})) == THREE_TILE_PROBLEMS);
}

TEST_CASE("a valid plan has no problems") {
  const Schedule schedule = tessel_testing::schedule(
      2, {},
      {home(1, 0, 0x1000, 0x40, 0, 4), home(2, 0, 0x1000, 0x40, 4, 8), alias(3, 1, 0, 0x1010, 0x10, 1, 3),
       home(1, 1, 0x1000, 0x40, 0, LIVE_TO_END)});
  CHECK(find_allocation_problems(schedule).empty());
  CHECK(find_allocation_problems(Schedule{}).empty());
}

TEST_CASE("all problems agree with the single-problem form on random plans") {
  // A fixed seed makes every round reproducible.
  std::mt19937 random(1472);
  const auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int round = 0; round < 500; ++round) {
    Schedule schedule;
    schedule.tile_count = 3;
    const auto count = draw(1, 12);
    for (std::uint32_t i = 0; i < count; ++i) {
      // About one allocation in thirteen lands on tile 3, outside the three-tile schedule.
      const auto tile = static_cast<std::uint16_t>(draw(0, 12) == 0 ? 3 : draw(0, 2));
      // The same odds pick 0xFFFFFFF0 as the address, which provokes address overflow.
      const auto address = draw(0, 12) == 0 ? 0xFFFFFFF0U : draw(0, 120);
      const auto until = draw(0, 9) == 0 ? LIVE_TO_END : std::uint64_t{draw(0, 7)};
      // live_from is drawn independently of until, so some lifetimes are inverted.
      Allocation a = home(draw(0, 5), tile, address, draw(0, 40), draw(0, 5), until);
      // Later kind assignments override earlier ones, so staging wins over alias.
      if (draw(0, 3) == 0) a.kind = AllocationKind::HomeAlias{TensorId(draw(0, 5))};
      if (draw(0, 5) == 0) a.kind = AllocationKind::ExchangeStaging{0};
      schedule.allocations.push_back(a);
    }
    CAPTURE(round);
    const auto problems = find_allocation_problems(schedule);
    // Two threads must give exactly the same list as the default run.
    CHECK(find_allocation_problems(schedule, {.limit = {}, .threads = 2}) == problems);
    const auto single = schedule.validate_allocations();
    // A plan has problems exactly when validate_allocations fails.
    REQUIRE(problems.empty() == single.has_value());
    if (problems.empty()) continue;

    std::vector<std::string> messages;
    for (const auto& p : problems) messages.push_back("SRAM allocation failed: " + p.message);
    // The single error must match one listed message once the formatter's prefix is added.
    CHECK(std::ranges::find(messages, fmt::format("{}", single.error())) != messages.end());

    // Grouped by tile, each allocation at fault once, overlaps real.
    CHECK(std::ranges::is_sorted(problems, {}, &AllocationProblem::tile));
    std::vector<std::size_t> at_fault;
    for (const auto& p : problems) {
      at_fault.push_back(p.allocation.position);
      const Allocation& a = schedule.allocations[p.allocation.position];
      CHECK(p.tile == a.tile);
      if (p.kind == AllocationProblemKind::Overlap) {
        REQUIRE(p.other.has_value());
        // tessel_testing::overlap is the independent check that a reported overlap is real.
        CHECK(tessel_testing::overlap(a, schedule.allocations[p.other->position]));
      }
    }
    std::ranges::sort(at_fault);
    // No allocation may be blamed twice.
    CHECK(std::ranges::adjacent_find(at_fault) == at_fault.end());
  }
}
