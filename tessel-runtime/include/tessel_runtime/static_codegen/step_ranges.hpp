#pragma once
// Phase ranges of a tile program as ranges of step indexes.
//
// Template instances are named by global schedule phases; planning works on
// the steps of the tile's lowered program. Steps must appear phase after
// phase (non-decreasing phases, the steps of one phase adjacent):
//   - `phase_range_to_step_range` finds, by binary search, the steps of a
//     phase range and rejects a range that holds no step or whose steps are
//     out of phase order;
//   - `phase_step_ranges` cuts the steps of one instance into one sub-range
//     per phase, in phase order (a phase without steps gets an empty
//     sub-range), and rejects steps that the walk does not consume.
// All ranges are half-open. Nothing is modified.
//
// The result of `phase_step_ranges` has one entry per phase, so its size is
// set by the caller's phase range. A tile program has a step in most phases
// (an exchange epoch, a command or an idle slot); a range of more than
// 2 x steps + 1 phases (a tile that sits out every other phase, plus one) is
// refused with "static template phase range of {phases} phases is longer
// than a {steps}-step tile program can cover" before anything is allocated.

#include <cstdint>
#include <vector>

#include "tessel/error.hpp"
#include "tessel/range.hpp"
#include "tessel_compiler/program.hpp"

namespace tessel_runtime::static_codegen {

using tessel::PhaseRange;
using tessel::StepRange;

// The step's phase: the exchange phase, the command's phase or the idle phase.
[[nodiscard]] std::uint64_t step_phase(const tessel_compiler::LoweredTileStep& step) noexcept;

// The indexes of the steps whose phases lie in `phases`.
[[nodiscard]] tessel::Result<StepRange> phase_range_to_step_range(const tessel_compiler::LoweredTileProgram& program,
                                                                  PhaseRange phases);

// The most phases `phase_step_ranges` accepts for a program of `steps` steps.
[[nodiscard]] constexpr std::uint64_t max_phases_for_steps(std::uint64_t steps) noexcept {
  return steps > (UINT64_MAX - 1) / 2 ? UINT64_MAX : 2 * steps + 1;
}

// One range of step indexes per phase of `phases`, covering `steps` exactly.
[[nodiscard]] tessel::Result<std::vector<StepRange>> phase_step_ranges(
    const tessel_compiler::LoweredTileProgram& program, StepRange steps, PhaseRange phases);

}  // namespace tessel_runtime::static_codegen
