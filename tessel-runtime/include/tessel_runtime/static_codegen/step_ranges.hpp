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
// set by the caller's phase range, not by the program: a range may hold many
// phases without steps, and each gets its empty sub-range. Only a range whose
// answer could not be allocated is refused, before anything is allocated: one
// of more than MAX_PHASE_STEP_RANGES phases (2^24, 256 MiB of sub-ranges; a
// real schedule has a few thousand phases) fails with "static template phase
// range of {phases} phases is longer than the {limit}-phase limit".

#include <cstdint>
#include <vector>

#include "tessel/error.hpp"
#include "tessel/export.hpp"
#include "tessel/range.hpp"
#include "tessel_compiler/program.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_runtime::static_codegen {

using tessel::PhaseRange;
using tessel::StepRange;

// The step's phase: the exchange phase, the command's phase or the idle phase.
[[nodiscard]] std::uint64_t step_phase(const tessel_compiler::LoweredTileStep& step) noexcept;

// The indexes of the steps whose phases lie in `phases`.
[[nodiscard]] tessel::Result<StepRange> phase_range_to_step_range(const tessel_compiler::LoweredTileProgram& program,
                                                                  PhaseRange phases);

// The most phases `phase_step_ranges` accepts in one range.
inline constexpr std::uint64_t MAX_PHASE_STEP_RANGES = std::uint64_t{1} << 24;

// One range of step indexes per phase of `phases`, covering `steps` exactly.
[[nodiscard]] tessel::Result<std::vector<StepRange>> phase_step_ranges(
    const tessel_compiler::LoweredTileProgram& program, StepRange steps, PhaseRange phases);

}  // namespace tessel_runtime::static_codegen
TESSEL_PUBLIC_END
