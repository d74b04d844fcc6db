/*
 * Maps phase ranges of a lowered tile program onto index ranges of its steps, which are expected
 * to be ordered by phase. `phase_range_to_step_range` finds the block for a whole range with two
 * partition-point searches. `phase_step_ranges` walks a step range once and splits it into one
 * sub-range per phase.
 */
#include "tessel_runtime/static_codegen/step_ranges.hpp"

#include <algorithm>
#include <iterator>

namespace tessel_runtime::static_codegen {

using tessel_compiler::LoweredTileStep;

std::uint64_t step_phase(const LoweredTileStep& step) noexcept { return step.phase(); }

tessel::Result<StepRange> phase_range_to_step_range(const tessel_compiler::LoweredTileProgram& program,
                                                    PhaseRange phases) {
  if (phases.empty()) return tessel::fail("static template phase range is empty");
  const auto& steps = program.steps;
  const auto below = [](std::uint64_t bound) {
    return [bound](const LoweredTileStep& step) { return step_phase(step) < bound; };
  };
  // `first` is the first step with phase at least `start`, and `last` the first with phase at
  // least `end`; both assume sorted steps.
  const auto first = std::partition_point(steps.begin(), steps.end(), below(phases.start));
  const auto last = std::partition_point(steps.begin(), steps.end(), below(phases.end));
  // An empty block is refused, and each step in between is rechecked against the range.
  const bool contiguous =
      first < last && std::all_of(first, last, [&](const LoweredTileStep& step) { return phases.contains(step_phase(step)); });
  if (!contiguous) return tessel::fail("static template phase range does not map to contiguous tile steps");
  return StepRange{static_cast<std::uint64_t>(std::distance(steps.begin(), first)),
                   static_cast<std::uint64_t>(std::distance(steps.begin(), last))};
}

tessel::Result<std::vector<StepRange>> phase_step_ranges(const tessel_compiler::LoweredTileProgram& program,
                                                         StepRange steps, PhaseRange phases) {
  // One entry per phase: the phase range, not the program, sets the size of
  // the result, so only a range too long to answer is refused up front.
  if (phases.length() > MAX_PHASE_STEP_RANGES) {
    return tessel::fail("static template phase range of {} phases is longer than the {}-phase limit",
                        phases.length(), MAX_PHASE_STEP_RANGES);
  }
  const std::uint64_t step_count = program.steps.size();
  // A step range reaching past the program cannot be covered by its steps.
  const std::uint64_t end = std::min<std::uint64_t>(steps.end, step_count);
  std::vector<StepRange> ranges;
  ranges.reserve(static_cast<std::size_t>(phases.length()));
  std::uint64_t cursor = steps.start;
  for (std::uint64_t phase = phases.start; phase < phases.end; ++phase) {
    const std::uint64_t start = cursor;
    while (cursor < end && step_phase(program.steps[static_cast<std::size_t>(cursor)]) == phase) ++cursor;
    ranges.push_back(StepRange{start, cursor});
  }
  // The cursor stops at the clamped end, so this fails when out-of-range steps remain or when
  // `steps.end` lies past the program.
  if (cursor != steps.end) return tessel::fail("static template steps are not ordered by phase");
  return ranges;
}

}  // namespace tessel_runtime::static_codegen
