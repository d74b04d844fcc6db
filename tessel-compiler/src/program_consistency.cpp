/*
 * Checks lowered per-tile programs against the schedule they came from. A CommandIndex is built
 * once per check and sorts every compute command by (phase, tile). step_problem judges a single
 * step: exchange steps belong in exchange phases, compute steps in compute phases that schedule
 * the same output and operation on that tile, and idle steps in compute phases where the tile has
 * no command. check_tile_programs adds problems with paths such as /programs/2/steps/5 to a
 * bounded ProblemList, and also flags duplicate and missing tile programs.
 * check_programs_against_schedule returns every problem as a ProgramProblem and skips op checks.
 */
#include "tessel_compiler/program_consistency.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessel_compiler {
namespace {

// The commands of every compute phase, sorted by (phase, tile), so the
// commands of one tile in one phase are found by binary search.
class CommandIndex {
 public:
  struct Entry {
    std::uint64_t phase;           // compute phase
    std::uint16_t tile;            // tile the command runs on
    const KernelCommand* command;  // into the schedule
  };

  // Phase values are positions in schedule.phases; exchange phases add no entries.
  explicit CommandIndex(const Schedule& schedule) {
    for (std::size_t phase = 0; phase < schedule.phases.size(); ++phase) {
      const auto* compute = schedule.phases[phase].get_if<Phase::Compute>();
      if (compute == nullptr) continue;
      // The entries point into the schedule's command vectors, so the index is only valid while
      // the schedule is alive and unchanged.
      for (const KernelCommand& command : compute->commands) entries_.push_back({phase, command.tile, &command});
    }
    // The stable sort keeps commands that share a (phase, tile) in schedule order, which is the
    // order find returns.
    std::stable_sort(entries_.begin(), entries_.end(), before);
  }

  // The commands of `tile` in `phase`, in schedule order.
  [[nodiscard]] std::span<const Entry> find(std::uint64_t phase, std::uint16_t tile) const {
    // The probe's null command is never read, because before compares only phase and tile.
    const Entry probe{phase, tile, nullptr};
    // An absent (phase, tile) pair yields an empty span.
    const auto [first, last] = std::equal_range(entries_.begin(), entries_.end(), probe, before);
    return {first, last};
  }

 private:
  static bool before(const Entry& left, const Entry& right) {
    return std::pair{left.phase, left.tile} < std::pair{right.phase, right.tile};
  }
  std::vector<Entry> entries_;
};

// The problem of one step against its phase, if any; with `check_ops`, also
// a compute or idle step naming another operation than its phase runs.
std::optional<std::string> step_problem(const Schedule& schedule, const CommandIndex& commands,
                                        const LoweredTileProgram& program, std::size_t index, bool check_ops) {
  const LoweredTileStep& step = program.steps[index];
  const std::uint64_t phase = step.phase();
  const std::uint16_t tile = program.tile;
  // Checked first so the phases lookup stays in bounds; for example, phase 7 in a 5-phase schedule
  // is reported here.
  if (phase >= schedule.phases.size()) {
    return fmt::format("tile {} step {} is in phase {}, past the {}-phase schedule", tile, index, phase,
                       schedule.phases.size());
  }
  const auto* phase_compute = schedule.phases[static_cast<std::size_t>(phase)].get_if<Phase::Compute>();
  const bool compute_phase = phase_compute != nullptr;
  if (step.get_if<LoweredTileStep::Exchange>() != nullptr) {
    if (compute_phase) return fmt::format("tile {} step {} is an exchange step in compute phase {}", tile, index, phase);
    return std::nullopt;
  }
  if (const auto* compute = step.get_if<LoweredTileStep::Compute>()) {
    if (!compute_phase) return fmt::format("tile {} step {} is a compute step in exchange phase {}", tile, index, phase);
    const LoweredComputeCommand& command = compute->command;
    const auto scheduled = commands.find(phase, tile);
    // Any command of this tile and phase with the same output tensor and operation names the step,
    // so several steps may match one command.
    const bool named = std::ranges::any_of(scheduled, [&](const CommandIndex::Entry& entry) {
      return entry.command->output == command.output &&
             entry.command->specialization.operation == command.specialization.operation;
    });
    if (!named) {
      return fmt::format("tile {} step {} runs {} for tensor {} in compute phase {}, which has no such command on the tile",
                         tile, index, command.specialization.operation, command.output.index, phase);
    }
    // Only check_tile_programs passes check_ops as true.
    if (check_ops && command.op != phase_compute->op) {
      return fmt::format("tile {} step {} computes op {} in compute phase {}, which runs op {}", tile, index,
                         command.op.index, phase, phase_compute->op.index);
    }
    return std::nullopt;
  }
  // Only idle steps reach this point, since phase() handles exactly three step kinds.
  if (!compute_phase) return fmt::format("tile {} step {} is an idle step in exchange phase {}", tile, index, phase);
  if (!commands.find(phase, tile).empty()) {
    return fmt::format("tile {} step {} is an idle step in compute phase {}, where the tile has a command", tile, index,
                       phase);
  }
  // The get_if is non-null for the same reason.
  const OpId op = step.get_if<LoweredTileStep::IdleCompute>()->op;
  if (check_ops && op != phase_compute->op) {
    return fmt::format("tile {} step {} is idle for op {} in compute phase {}, which runs op {}", tile, index, op.index,
                       phase, phase_compute->op.index);
  }
  return std::nullopt;
}

void check_program(const Schedule& schedule, const CommandIndex& commands, const LoweredTileProgram& program,
                   std::vector<ProgramProblem>& problems) {
  const std::uint16_t tile = program.tile;
  // A program on an out-of-range tile gets one problem, and none of its steps are checked.
  if (tile >= schedule.tile_count) {
    problems.push_back({tile, std::nullopt, std::nullopt,
                        fmt::format("tile {} program is outside the {}-tile schedule", tile, schedule.tile_count)});
    return;
  }
  for (std::size_t index = 0; index < program.steps.size(); ++index) {
    const std::uint64_t phase = program.steps[index].phase();
    // Phases must not decrease between neighbouring steps; equal phases are allowed.
    if (index > 0 && phase < program.steps[index - 1].phase()) {
      problems.push_back({tile, index, phase,
                          fmt::format("tile {} step {} in phase {} comes after a step of phase {}", tile, index, phase,
                                      program.steps[index - 1].phase())});
    }
    // One step can carry both an order problem and a step problem.
    if (auto message = step_problem(schedule, commands, program, index, false)) {
      problems.push_back({tile, index, phase, std::move(*message)});
    }
  }
}

}  // namespace

std::vector<tessel::Problem> check_tile_programs(const Schedule& schedule, std::span<const LoweredTileProgram> programs,
                                                 const tessel::CheckOptions& options) {
  const CommandIndex commands(schedule);
  tessel::ProblemList problems(options);
  // Marks which tiles have a program, for the duplicate and missing-tile checks.
  std::vector<bool> has_program(schedule.tile_count, false);
  for (std::size_t position = 0; position < programs.size() && !problems.full(); ++position) {
    const LoweredTileProgram& program = programs[position];
    const std::uint16_t tile = program.tile;
    if (tile >= schedule.tile_count) {
      problems.add(fmt::format("/programs/{}/tile", position),
                   fmt::format("tile {} program is outside the {}-tile schedule", tile, schedule.tile_count));
      continue;
    }
    // A duplicate is reported, but its steps are still checked.
    if (has_program[tile]) {
      problems.add(fmt::format("/programs/{}/tile", position), fmt::format("tile {} has more than one program", tile));
    }
    has_program[tile] = true;
    for (std::size_t index = 0; index < program.steps.size() && !problems.full(); ++index) {
      const std::uint64_t phase = program.steps[index].phase();
      const auto path = [&] { return fmt::format("/programs/{}/steps/{}", position, index); };
      if (index > 0 && phase < program.steps[index - 1].phase()) {
        problems.add(path(), fmt::format("tile {} step {} in phase {} comes after a step of phase {}", tile, index,
                                         phase, program.steps[index - 1].phase()));
      }
      if (auto message = step_problem(schedule, commands, program, index, true)) problems.add(path(), std::move(*message));
    }
  }
  // Runs after all programs have been seen, so a tile counts as missing only if no position named
  // it.
  for (std::uint16_t tile = 0; tile < schedule.tile_count && !problems.full(); ++tile) {
    if (!has_program[tile]) {
      problems.add("/programs",
                   fmt::format("tile {} of the {}-tile schedule has no program", tile, schedule.tile_count));
    }
  }
  return std::move(problems).take();
}

std::vector<ProgramProblem> check_programs_against_schedule(const Schedule& schedule,
                                                            std::span<const LoweredTileProgram> programs) {
  const CommandIndex commands(schedule);
  std::vector<ProgramProblem> problems;
  // No limit applies here: every program and every step is checked.
  for (const LoweredTileProgram& program : programs) check_program(schedule, commands, program, problems);
  return problems;
}

std::vector<ProgramProblem> check_program_against_schedule(const Schedule& schedule, const LoweredTileProgram& program) {
  // Views the single program as a one-element span.
  return check_programs_against_schedule(schedule, std::span{&program, 1});
}

}  // namespace tessel_compiler
