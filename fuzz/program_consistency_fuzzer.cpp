// check_program_against_schedule on random schedules and tile programs whose
// steps lie in any phase (past the schedule too), of any kind, in any order,
// on tiles inside and outside the schedule. The oracle scans each step's
// phase for the tile's commands and builds the expected messages in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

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

std::vector<std::string> expected_messages(const Schedule& schedule, const LoweredTileProgram& program) {
  const auto tile = program.tile;
  if (tile >= schedule.tile_count) {
    return {fmt::format("tile {} program is outside the {}-tile schedule", tile, schedule.tile_count)};
  }
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const auto& step = program.steps[i];
    const std::uint64_t phase = step.phase();
    if (i > 0 && phase < program.steps[i - 1].phase()) {
      messages.push_back(fmt::format("tile {} step {} in phase {} comes after a step of phase {}", tile, i, phase,
                                     program.steps[i - 1].phase()));
    }
    if (phase >= schedule.phases.size()) {
      messages.push_back(fmt::format("tile {} step {} is in phase {}, past the {}-phase schedule", tile, i, phase,
                                     schedule.phases.size()));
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
      if (compute != nullptr) {
        messages.push_back(fmt::format("tile {} step {} is an exchange step in compute phase {}", tile, i, phase));
      }
    } else if (const auto* lowered = step.get_if<LoweredTileStep::Compute>()) {
      const auto& command = lowered->command;
      if (compute == nullptr) {
        messages.push_back(fmt::format("tile {} step {} is a compute step in exchange phase {}", tile, i, phase));
      } else if (std::none_of(mine.begin(), mine.end(), [&](const KernelCommand* c) {
                   return c->output == command.output && c->specialization.operation == command.specialization.operation;
                 })) {
        messages.push_back(fmt::format(
            "tile {} step {} runs {} for tensor {} in compute phase {}, which has no such command on the tile", tile, i,
            command.specialization.operation, command.output.index, phase));
      }
    } else if (compute == nullptr) {
      messages.push_back(fmt::format("tile {} step {} is an idle step in exchange phase {}", tile, i, phase));
    } else if (!mine.empty()) {
      messages.push_back(
          fmt::format("tile {} step {} is an idle step in compute phase {}, where the tile has a command", tile, i, phase));
    }
  }
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Schedule schedule = random_schedule(input);
  const LoweredTileProgram program = random_program(input, schedule);
  const auto problems = tessel_compiler::check_program_against_schedule(schedule, program);
  std::vector<std::string> messages;
  for (const auto& problem : problems) {
    messages.push_back(problem.message);
    require(problem.tile == program.tile);
    require(problem.step.has_value() == problem.phase.has_value());
    require(!problem.step || (*problem.step < program.steps.size() && program.steps[*problem.step].phase() == *problem.phase));
  }
  require(messages == expected_messages(schedule, program));
  return 0;
}
