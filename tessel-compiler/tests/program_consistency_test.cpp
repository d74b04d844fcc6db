#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "tessel_compiler/program_consistency.hpp"

using namespace tessel_compiler;

namespace {

KernelCommand command(std::uint16_t tile, std::uint64_t output, std::string kernel) {
  KernelCommand c;
  c.tile = tile;
  c.output = TensorId(output);
  c.specialization.operation = std::move(kernel);
  return c;
}

LoweredTileStep exchange(std::uint64_t phase) { return LoweredTileStep::Exchange{phase, 0, make_row({1})}; }

LoweredTileStep compute(std::uint64_t phase, std::uint64_t output, std::string kernel) {
  LoweredComputeCommand c;
  c.phase = phase;
  c.output = TensorId(output);
  c.specialization.operation = std::move(kernel);
  return LoweredTileStep::Compute{c};
}

LoweredTileStep idle(std::uint64_t phase) { return LoweredTileStep::IdleCompute{OpId(phase), phase}; }

// Phases: 0 exchange, 1 compute (tile 0 writes tensor 5, tile 1 tensor 6),
// 2 exchange, 3 compute (tile 1 writes tensor 7).
Schedule two_layers() {
  Schedule schedule;
  schedule.tile_count = 2;
  schedule.phases = {Phase::Exchange{}, Phase::Compute{OpId(0), {command(0, 5, "add_f16"), command(1, 6, "add_f16")}},
                     Phase::Exchange{}, Phase::Compute{OpId(1), {command(1, 7, "mul_f16")}}};
  return schedule;
}

std::vector<std::string> messages(const std::vector<ProgramProblem>& problems) {
  std::vector<std::string> texts;
  for (const auto& problem : problems) texts.push_back(problem.message);
  return texts;
}

}  // namespace

TEST_CASE("a program lowered from its schedule is consistent with it") {
  const Schedule schedule = two_layers();
  const std::vector<LoweredTileProgram> programs{
      {{exchange(0), compute(1, 5, "add_f16"), exchange(2), idle(3)}, 0},
      {{exchange(0), exchange(0), compute(1, 6, "add_f16"), exchange(2), compute(3, 7, "mul_f16")}, 1},
      {{}, 1},
  };
  CHECK(check_programs_against_schedule(schedule, programs).empty());
}

TEST_CASE("every step that does not match its schedule is named with its index and phase") {
  struct Case {
    const char* name;
    LoweredTileProgram program;
    std::vector<std::string> messages;
  };
  const auto c = GENERATE(values<Case>({
      {"a tile outside the schedule", {{exchange(0), exchange(7)}, 2000},
       {"tile 2000 program is outside the 2-tile schedule"}},
      {"an exchange step in a compute phase", {{exchange(0), exchange(1), exchange(2), idle(3)}, 0},
       {"tile 0 step 1 is an exchange step in compute phase 1"}},
      {"compute and idle steps in an exchange phase", {{compute(0, 5, "add_f16"), idle(2)}, 0},
       {"tile 0 step 0 is a compute step in exchange phase 0", "tile 0 step 1 is an idle step in exchange phase 2"}},
      {"a command of another tile, another tensor or another kernel",
       {{compute(1, 6, "add_f16"), compute(1, 5, "mul_f16"), compute(3, 7, "mul_f16")}, 0},
       {"tile 0 step 0 runs add_f16 for tensor 6 in compute phase 1, which has no such command on the tile",
        "tile 0 step 1 runs mul_f16 for tensor 5 in compute phase 1, which has no such command on the tile",
        "tile 0 step 2 runs mul_f16 for tensor 7 in compute phase 3, which has no such command on the tile"}},
      {"an idle step where the tile has a command", {{exchange(0), idle(1)}, 0},
       {"tile 0 step 1 is an idle step in compute phase 1, where the tile has a command"}},
      {"a phase past the schedule", {{exchange(0), exchange(4), idle(18446744073709551615U)}, 0},
       {"tile 0 step 1 is in phase 4, past the 4-phase schedule",
        "tile 0 step 2 is in phase 18446744073709551615, past the 4-phase schedule"}},
      {"steps out of phase order", {{exchange(2), exchange(0), exchange(2), idle(3), compute(1, 5, "add_f16")}, 0},
       {"tile 0 step 1 in phase 0 comes after a step of phase 2",
        "tile 0 step 4 in phase 1 comes after a step of phase 3"}},
  }));
  CAPTURE(c.name);
  const auto problems = check_program_against_schedule(two_layers(), c.program);
  CHECK(messages(problems) == c.messages);
  for (const auto& problem : problems) {
    CHECK(problem.tile == c.program.tile);
    if (problem.step) CHECK(problem.phase == c.program.steps[*problem.step].phase());
  }
}
