// check_program_against_schedule on random schedules and tile programs whose
// steps lie in any phase (past the schedule too), of any kind, in any order,
// on tiles inside and outside the schedule. The oracle scans each step's
// phase for the tile's commands and builds the expected problem records
// (tile, step, phase) in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "tessel_compiler/program_consistency.hpp"
#include "tessel_testing/property.hpp"

namespace {

using tessel_testing::require;

using tessel_compiler::KernelCommand;
using tessel_compiler::LoweredComputeCommand;
using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::OpId;
using tessel_compiler::Phase;
using tessel_compiler::ProgramProblem;
using tessel_compiler::Schedule;
using tessel_compiler::TensorId;

constexpr const char* KERNELS[] = {"add_f16", "gemm_f16"};

Schedule random_schedule(FuzzedDataProvider& input) {
  Schedule schedule;
  schedule.tile_count = input.ConsumeIntegralInRange<std::uint16_t>(1, 3);
  const int phases = input.ConsumeIntegralInRange(0, 6);
  for (int p = 0; p < phases; ++p) {
    if (input.ConsumeBool()) {
      schedule.phases.emplace_back(Phase::Exchange{});
      continue;
    }
    Phase::Compute compute{OpId(static_cast<std::uint64_t>(p)), {}};
    const int commands = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < commands; ++i) {
      KernelCommand command;
      command.tile = input.ConsumeIntegralInRange<std::uint16_t>(0, 3);
      command.output = TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 3));
      command.specialization.operation = input.PickValueInArray(KERNELS);
      compute.commands.push_back(std::move(command));
    }
    schedule.phases.emplace_back(std::move(compute));
  }
  return schedule;
}

std::uint64_t random_phase(FuzzedDataProvider& input, const Schedule& schedule) {
  if (input.ConsumeIntegralInRange(0, 15) == 0) return input.PickValueInArray({std::uint64_t{99}, UINT64_MAX});
  return input.ConsumeIntegralInRange<std::uint64_t>(0, schedule.phases.size());
}

LoweredTileProgram random_program(FuzzedDataProvider& input, const Schedule& schedule) {
  LoweredTileProgram program;
  program.tile = input.ConsumeIntegralInRange(0, 15) == 0 ? std::uint16_t{2000}
                                                          : input.ConsumeIntegralInRange<std::uint16_t>(0, 3);
  const int steps = input.ConsumeIntegralInRange(0, 12);
  std::uint64_t phase = 0;
  for (int i = 0; i < steps; ++i) {
    phase = input.ConsumeIntegralInRange(0, 3) == 0 ? random_phase(input, schedule) : phase + (input.ConsumeBool() ? 1 : 0);
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0: program.steps.emplace_back(LoweredTileStep::Exchange{phase, 0, tessel_compiler::make_row({1})}); break;
      case 1: program.steps.emplace_back(LoweredTileStep::IdleCompute{OpId(0), phase}); break;
      default: {
        LoweredComputeCommand command;
        command.phase = phase;
        command.output = TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 3));
        command.specialization.operation = input.PickValueInArray(KERNELS);
        program.steps.emplace_back(LoweredTileStep::Compute{std::move(command)});
      }
    }
  }
  return program;
}

// A problem as the oracle expects it: the program's tile, and the step at
// fault with its phase (none for a program outside the schedule). The kinds
// of problem are told apart by their messages, which the table tests compare
// whole; here each fault must give one record, in order.
ProgramProblem at(std::uint16_t tile, std::optional<std::size_t> step = std::nullopt,
                  std::optional<std::uint64_t> phase = std::nullopt) {
  return ProgramProblem{.tile = tile, .step = step, .phase = phase, .message = ""};
}

std::vector<ProgramProblem> expected_problems(const Schedule& schedule, const LoweredTileProgram& program) {
  const auto tile = program.tile;
  if (tile >= schedule.tile_count) return {at(tile)};
  std::vector<ProgramProblem> problems;
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const auto& step = program.steps[i];
    const std::uint64_t phase = step.phase();
    // Out of phase order.
    if (i > 0 && phase < program.steps[i - 1].phase()) problems.push_back(at(tile, i, phase));
    // Past the schedule.
    if (phase >= schedule.phases.size()) {
      problems.push_back(at(tile, i, phase));
      continue;
    }
    const auto* compute = schedule.phases[phase].get_if<Phase::Compute>();
    std::vector<const KernelCommand*> mine;
    if (compute != nullptr) {
      for (const auto& command : compute->commands) {
        if (command.tile == tile) mine.push_back(&command);
      }
    }
    if (step.get_if<LoweredTileStep::Exchange>() != nullptr) {
      // An exchange step in a compute phase.
      if (compute != nullptr) problems.push_back(at(tile, i, phase));
    } else if (const auto* lowered = step.get_if<LoweredTileStep::Compute>()) {
      const auto& command = lowered->command;
      // A compute step in an exchange phase, or without its command on the tile.
      if (compute == nullptr || std::none_of(mine.begin(), mine.end(), [&](const KernelCommand* c) {
            return c->output == command.output && c->specialization.operation == command.specialization.operation;
          })) {
        problems.push_back(at(tile, i, phase));
      }
    } else if (compute == nullptr || !mine.empty()) {
      // An idle step in an exchange phase, or where the tile has a command.
      problems.push_back(at(tile, i, phase));
    }
  }
  return problems;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Schedule schedule = random_schedule(input);
  const LoweredTileProgram program = random_program(input, schedule);
  const auto problems = tessel_compiler::check_program_against_schedule(schedule, program);
  std::vector<ProgramProblem> found;
  for (const auto& problem : problems) {
    require(!problem.message.empty(), "every problem has a message");
    require(problem.step.has_value() == problem.phase.has_value(), "a step is named with its phase");
    require(!problem.step || (*problem.step < program.steps.size() && program.steps[*problem.step].phase() == *problem.phase),
            "the step named is a step of the program, in the phase named");
    found.push_back(at(problem.tile, problem.step, problem.phase));
  }
  require(found == expected_problems(schedule, program), "one record per fault, in order, naming tile, step and phase");
  return 0;
}
