#pragma once
// Consistency of lowered tile programs with the schedule they were lowered
// from. Planners that read a program (profiling, static templates) trust it to
// match its schedule; this check says where it does not, one problem per
// fault, before they run.
//
// A program is consistent with a schedule when:
//   - its tile is below the schedule's `tile_count`;
//   - every step's phase is a phase of the schedule;
//   - exchange steps lie in exchange phases;
//   - compute steps lie in compute phases, on the tile their command names:
//     the phase has a command for the program's tile with the same output
//     tensor and kernel name;
//   - idle steps lie in compute phases in which the tile has no command;
//   - phases never decrease from one step to the next, so the steps of one
//     phase are adjacent.
// Nothing is modified. Cost: O(C log C) for the C commands of the schedule,
// plus O(log C) per step.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessel/export.hpp"
#include "tessel/problems.hpp"
#include "tessel_compiler/program.hpp"
#include "tessel_compiler/schedule.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_compiler {

// One way in which a program differs from its schedule.
struct ProgramProblem {
  std::uint16_t tile = 0;              // logical tile of the program
  std::optional<std::size_t> step;     // index of the step at fault; none for the program's tile
  std::optional<std::uint64_t> phase;  // that step's phase
  std::string message;                 // "tile {} step {} ...": names the tile, the step index and the phase

  bool operator==(const ProgramProblem&) const = default;
};

// Every problem of `programs` against `schedule`: program by program in the
// order given, steps in order; a step has at most one problem of its own
// besides being out of phase order. The messages:
//   "tile {tile} program is outside the {tile_count}-tile schedule"
//   "tile {tile} step {step} is in phase {phase}, past the {count}-phase schedule"
//   "tile {tile} step {step} is an exchange step in compute phase {phase}"
//   "tile {tile} step {step} is a compute step in exchange phase {phase}"
//   "tile {tile} step {step} is an idle step in exchange phase {phase}"
//   "tile {tile} step {step} runs {kernel} for tensor {output} in compute phase {phase},
//    which has no such command on the tile"
//   "tile {tile} step {step} is an idle step in compute phase {phase}, where the tile has a command"
//   "tile {tile} step {step} in phase {phase} comes after a step of phase {previous}"
[[nodiscard]] std::vector<ProgramProblem> check_programs_against_schedule(
    const Schedule& schedule, std::span<const LoweredTileProgram> programs);

// The same for one program.
[[nodiscard]] std::vector<ProgramProblem> check_program_against_schedule(const Schedule& schedule,
                                                                         const LoweredTileProgram& program);

// The consistency check of a tile programs document against its schedule:
// everything `check_programs_against_schedule` checks, and what a planner
// that reads every tile's program needs besides (profiling):
//   - every tile of the schedule has exactly one program:
//     /programs/{i}/tile "tile {tile} has more than one program" for a
//     second one, /programs "tile {tile} of the {n}-tile schedule has no
//     program" for each tile without one (after the programs' problems);
//   - a compute or idle step names the operation its compute phase runs:
//     "tile {tile} step {step} computes op {op} in compute phase {phase},
//     which runs op {phase op}" (or "is idle for op {op} ...").
// Paths: /programs/{i}/tile for a program's tile, /programs/{i}/steps/{j}
// for a step; the messages of `check_programs_against_schedule` otherwise.
// The schedule is trusted (check it first). Cost: that of
// `check_programs_against_schedule`, plus one pass over the tiles.
[[nodiscard]] std::vector<tessel::Problem> check_tile_programs(const Schedule& schedule,
                                                               std::span<const LoweredTileProgram> programs,
                                                               const tessel::CheckOptions& options = {});

}  // namespace tessel_compiler
TESSEL_PUBLIC_END
