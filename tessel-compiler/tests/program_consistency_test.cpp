/*
 * Checks lowered per-tile step programs against the two-layer schedule built below.
 * check_program_against_schedule reports each step whose kind, command, phase or order does not
 * fit, in step order. The list check accepts repeated phases and an extra empty program for a
 * tile. check_tile_programs adds a one-program-per-tile rule and op checks, prefixes each message
 * with its location in the program list, and honours a limit on how many problems it returns.
 */
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "tessel_compiler/program_consistency.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/matchers.hpp"

using namespace tessel_compiler;
using tessel_testing::command;
using tessel_testing::compute_phase;
using tessel_testing::exchange_phase;
using tessel_testing::idle_step;
using tessel_testing::program;

namespace {

LoweredTileStep exchange(std::uint64_t phase) { return tessel_testing::exchange_step(phase, 0, {1}); }

LoweredTileStep compute(std::uint64_t phase, std::uint64_t output, std::string kernel) {
  return tessel_testing::compute_step({.phase = phase, .output = output, .kernel = std::move(kernel)});
}

// idle_step takes the op first and the phase second, so this helper reuses the phase as the op;
// the schedule-only checks accept that, while check_tile_programs compares the op.
LoweredTileStep idle(std::uint64_t phase) { return idle_step(phase, phase); }

// Phases: 0 exchange, 1 compute (tile 0 writes tensor 5, tile 1 tensor 6),
// 2 exchange, 3 compute (tile 1 writes tensor 7).
Schedule two_layers() {
  // Two tiles and four phases; the compute phases run op 0 and op 1, which the op checks further
  // down compare against.
  return tessel_testing::schedule(
      2, {exchange_phase(),
          compute_phase(0, {command({.tile = 0, .output = 5, .kernel = "add_f16"}),
                            command({.tile = 1, .output = 6, .kernel = "add_f16"})}),
          exchange_phase(), compute_phase(1, {command({.tile = 1, .output = 7, .kernel = "mul_f16"})})});
}

// Keeps the messages in problem order, so the tests compare order as well as text.
std::vector<std::string> messages(const std::vector<ProgramProblem>& problems) {
  std::vector<std::string> texts;
  for (const auto& problem : problems) texts.push_back(problem.message);
  return texts;
}

}  // namespace

TEST_CASE("a program lowered from its schedule is consistent with it") {
  const Schedule schedule = two_layers();
  // Tile 1 repeats exchange(0) and a second, empty program for tile 1 follows, and neither is
  // reported; tile 0's idle step in phase 3 passes because phase 3 has no command on tile 0.
  const std::vector<LoweredTileProgram> programs{
      program(0, {exchange(0), compute(1, 5, "add_f16"), exchange(2), idle(3)}),
      program(1, {exchange(0), exchange(0), compute(1, 6, "add_f16"), exchange(2), compute(3, 7, "mul_f16")}),
      program(1, {}),
  };
  CHECK(check_programs_against_schedule(schedule, programs).empty());
}

TEST_CASE("every step that does not match its schedule is named with its index and phase") {
  struct Case {
    const char* name;
    LoweredTileProgram program;
    std::vector<std::string> messages;
  };
  // A tile outside the schedule yields only the tile problem, its exchange(7) past the 4-phase
  // schedule going unreported; the largest 64-bit phase is printed as is; equal phases in a row
  // pass, as step 2 of the order case shows.
  const auto c = GENERATE(values<Case>({
      {"a tile outside the schedule", program(2000, {exchange(0), exchange(7)}),
       {"tile 2000 program is outside the 2-tile schedule"}},
      {"an exchange step in a compute phase", program(0, {exchange(0), exchange(1), exchange(2), idle(3)}),
       {"tile 0 step 1 is an exchange step in compute phase 1"}},
      {"compute and idle steps in an exchange phase", program(0, {compute(0, 5, "add_f16"), idle(2)}),
       {"tile 0 step 0 is a compute step in exchange phase 0", "tile 0 step 1 is an idle step in exchange phase 2"}},
      {"a command of another tile, another tensor or another kernel",
       program(0, {compute(1, 6, "add_f16"), compute(1, 5, "mul_f16"), compute(3, 7, "mul_f16")}),
       {"tile 0 step 0 runs add_f16 for tensor 6 in compute phase 1, which has no such command on the tile",
        "tile 0 step 1 runs mul_f16 for tensor 5 in compute phase 1, which has no such command on the tile",
        "tile 0 step 2 runs mul_f16 for tensor 7 in compute phase 3, which has no such command on the tile"}},
      {"an idle step where the tile has a command", program(0, {exchange(0), idle(1)}),
       {"tile 0 step 1 is an idle step in compute phase 1, where the tile has a command"}},
      {"a phase past the schedule", program(0, {exchange(0), exchange(4), idle(18446744073709551615U)}),
       {"tile 0 step 1 is in phase 4, past the 4-phase schedule",
        "tile 0 step 2 is in phase 18446744073709551615, past the 4-phase schedule"}},
      {"steps out of phase order", program(0, {exchange(2), exchange(0), exchange(2), idle(3), compute(1, 5, "add_f16")}),
       {"tile 0 step 1 in phase 0 comes after a step of phase 2",
        "tile 0 step 4 in phase 1 comes after a step of phase 3"}},
  }));
  CAPTURE(c.name);
  const auto problems = check_program_against_schedule(two_layers(), c.program);
  CHECK(messages(problems) == c.messages);
  for (const auto& problem : problems) {
    CHECK(problem.tile == c.program.tile);
    // Program-level problems such as a tile outside the schedule carry no step index; when one is
    // present, the reported phase must be that step's phase.
    if (problem.step) CHECK(problem.phase == c.program.steps[*problem.step].phase());
  }
}

TEST_CASE("the tile programs check locates every problem and asks for one program per tile, on its phase's op") {
  using tessel_testing::problem_texts;
  // Like compute() but also sets the op, which check_tile_programs compares with the op of the
  // step's compute phase.
  const auto op_compute = [](std::uint64_t op, std::uint64_t phase, std::uint64_t output, std::string kernel) {
    return tessel_testing::compute_step({.op = op, .phase = phase, .output = output, .kernel = std::move(kernel)});
  };
  const LoweredTileProgram tile0 = program(0, {exchange(0), op_compute(0, 1, 5, "add_f16"), exchange(2), idle_step(1, 3)});
  const LoweredTileProgram tile1 =
      program(1, {exchange(0), op_compute(0, 1, 6, "add_f16"), exchange(2), op_compute(1, 3, 7, "mul_f16")});
  // Each tile has one program and every compute or idle step names its phase's op, op 0 in phase 1
  // and op 1 in phase 3, so no problem is reported.
  CHECK(check_tile_programs(two_layers(), std::vector{tile0, tile1}).empty());

  using Programs = std::vector<LoweredTileProgram>;
  // GENERATE_REF is needed because the rows refer to the local tile0 and tile1 programs.
  const auto [name, programs, problems] = GENERATE_REF(table<std::string, Programs, std::vector<std::string>>({
      {"a tile without a program", {tile1}, {"/programs: tile 0 of the 2-tile schedule has no program"}},
      {"no programs at all", {},
       {"/programs: tile 0 of the 2-tile schedule has no program",
        "/programs: tile 1 of the 2-tile schedule has no program"}},
      {"a second program and one outside the schedule", {tile0, tile1, program(0, {}), program(9, {exchange(0)})},
       {"/programs/2/tile: tile 0 has more than one program",
        "/programs/3/tile: tile 9 program is outside the 2-tile schedule"}},
      {"a compute step and an idle step naming another op",
       {tile1, program(0, {exchange(0), op_compute(999999, 1, 5, "add_f16"), exchange(2), idle_step(0, 3)})},
       {"/programs/1/steps/1: tile 0 step 1 computes op 999999 in compute phase 1, which runs op 0",
        "/programs/1/steps/3: tile 0 step 3 is idle for op 0 in compute phase 3, which runs op 1"}},
      {"the step problems of the schedule check, located",
       {tile1, program(0, {exchange(2), exchange(1), op_compute(0, 1, 5, "add_f16"), idle_step(1, 3)})},
       {"/programs/1/steps/1: tile 0 step 1 in phase 1 comes after a step of phase 2",
        "/programs/1/steps/1: tile 0 step 1 is an exchange step in compute phase 1"}},
  }));
  CAPTURE(name);
  // Missing tiles are reported against /programs in tile order; other problems carry the program
  // index and, for step problems, the step index, and one step's problems keep the schedule
  // check's order, order before kind.
  CHECK(problem_texts(check_tile_programs(two_layers(), programs)) == problems);
  // With limit 1 only the first problem is kept, and a case with no problems stays empty.
  CHECK(check_tile_programs(two_layers(), programs, {.limit = 1}).size() == std::min<std::size_t>(problems.size(), 1));
}
