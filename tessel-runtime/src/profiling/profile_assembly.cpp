/*
 * Turns lowered tile programs into profile steps, plus one boundary record per lowered step, at
 * Graph, Step or Phase granularity. The bulk paths, profile_steps and profile_all_tiles, go
 * through a ScheduleIndex built over the programs. append_exchange_profile and
 * phase_compute_profile_step build the same kinds of steps by scanning one schedule phase
 * directly. Compaction trims an exchange step to its summary entries, and semantic regions tag
 * each step with the named phase range that holds it. host_transfer_phase_count maps a transfer
 * count n to 2n - 1 phases.
 */
#include "tessel_runtime/profiling/profile_assembly.hpp"

#include <algorithm>

#include "schedule_index.hpp"
#include "schedule_phases.hpp"
#include "step_views.hpp"
#include "tessel/parallel.hpp"
#include "tessel/integer.hpp"
#include "tessel/internal_error.hpp"
#include "tessel_runtime/profiling/step_profiles.hpp"

namespace tessel_runtime {

using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::Schedule;
using tessel_package::ProfileMetadata;
using tessel_package::ProfileStep;
using tessel_package::ProfileStepKind;

namespace {

// Kept entries are the activity flag, the transfer counts and byte totals, and every entry copied
// from the next command (the next_ prefix); the numbered per-transfer send and receive entries are
// what compaction removes.
bool kept_by_compaction(const ProfileMetadata& entry) {
  return entry.name == "active" || entry.name == "send_count" || entry.name == "receive_count" ||
         entry.name == "send_bytes" || entry.name == "receive_bytes" || entry.name.starts_with("next_");
}

}  // namespace

ProfileSteps profile_steps(const Schedule& schedule, const LoweredTileProgram& program,
                           ProfileGranularity granularity) {
  // Graph granularity records no steps, only one default boundary per lowered step, so the
  // boundaries still line up with program.steps.
  if (granularity == ProfileGranularity::Graph) {
    return ProfileSteps{.steps = {}, .boundaries = std::vector<ProfileBoundary>(program.steps.size())};
  }
  // The index is built over this single program; profile_all_tiles builds one over all programs
  // instead, so the schedule is walked once for all of them.
  return ScheduleIndex(schedule, std::span(&program, 1)).profile(program, granularity);
}

std::vector<ProfileSteps> profile_all_tiles(const Schedule& schedule, std::span<const LoweredTileProgram> programs,
                                            ProfileGranularity granularity, std::size_t threads) {
  std::vector<ProfileSteps> profiles(programs.size());
  if (granularity == ProfileGranularity::Graph) {
    for (std::size_t i = 0; i < programs.size(); ++i) profiles[i].boundaries.resize(programs[i].steps.size());
    return profiles;
  }
  // One index serves every program; its profile is const and each range writes only its own
  // profiles[i], so the worker ranges share no written state.
  const ScheduleIndex index(schedule, programs);
  tessel::for_each_range(programs.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) profiles[i] = index.profile(programs[i], granularity);
  });
  return profiles;
}

std::uint64_t lowered_step_phase(const LoweredTileStep& step) noexcept { return step.phase(); }

void append_exchange_profile(const Schedule& schedule, const LoweredTileProgram& program,
                             std::vector<ProfileStep>& steps, std::vector<ProfileBoundary>& boundaries,
                             std::uint64_t step_index, bool compact) {
  // A step_index past the end gives nullptr, so an out-of-range index reaches the same unreachable
  // as a non-exchange step.
  const auto* exchange =
      step_index < program.steps.size() ? program.steps[step_index].get_if<LoweredTileStep::Exchange>() : nullptr;
  if (!exchange) tessel::unreachable("expected a lowered exchange step");
  // Boundaries are indexed by lowered step, so they must have been sized to program.steps, as
  // profile_steps does.
  tessel::invariant(step_index < boundaries.size(), "step_index < boundaries.size()");
  const bool active = tessel_compiler::row_is_active(exchange->row);
  auto& boundary = boundaries[step_index];

  // The synchronization step takes the next free local index and the exchange step the one after
  // it, keeping both in the tile's running order.
  ExchangeStepPlace place{.tile = program.tile,
                          .local_index = steps.size(),
                          .phase = exchange->phase,
                          .epoch = exchange->epoch,
                          .active = active};
  steps.push_back(synchronization_profile_step(schedule, place));
  boundary.after_sync = true;

  ++place.local_index;
  // This path always builds the per-transfer entries and erases them afterwards when compact;
  // ScheduleIndex::append_exchange skips building them instead.
  ProfileStep step = exchange_profile_step(schedule, place);
  if (compact) compact_exchange_profile(step);
  steps.push_back(std::move(step));
  boundary.after_step = true;
}

void compact_exchange_profile(ProfileStep& step) {
  std::erase_if(step.metadata, [](const ProfileMetadata& entry) { return !kept_by_compaction(entry); });
}

ProfileStep phase_compute_profile_step(const Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
                                       std::uint64_t phase) {
  const auto* compute = compute_phase(schedule, phase);
  if (!compute) tessel::unreachable("expected a compute phase");

  // Only this tile's commands count: the first one describes the step and their number becomes
  // active_commands, e.g. commands on tiles 3, 5, 3 give tile 3 its first command and a count of
  // 2.
  const tessel_compiler::KernelCommand* first = nullptr;
  std::uint64_t active_commands = 0;
  for (const auto& command : compute->commands) {
    if (command.tile != tile) continue;
    if (!first) first = &command;
    ++active_commands;
  }
  // A tile with no command in this compute phase is idle in it and gets the phase's idle
  // description.
  if (!first) return idle_compute_profile_step(schedule, local_index, compute->op, phase);
  return phase_compute_step_from(*first, active_commands, local_index, phase);
}

ProfileStep phase_compute_step_from(const tessel_compiler::KernelCommand& first, std::uint64_t active_commands,
                                    std::uint64_t local_index, std::uint64_t phase) {
  const auto& key = first.specialization;
  const auto label = first.metadata.find("label");
  // Unlike compute_profile_step, the operation falls back to the bare kernel name without the
  // role, and only the first command's details are recorded.
  ProfileStep step{
      .local_index = low_32_bits(local_index),
      .phase = low_32_bits(phase),
      .epoch = 0,
      .operation = label != first.metadata.end() ? label->second : key.operation,
      .kind = ProfileStepKind::Compute,
      .kernel = key.operation,
      .metadata = {},
  };
  auto& metadata = step.metadata;
  metadata.push_back(profile_metadata("role", key.role));
  metadata.push_back(profile_metadata("shape", profile_shape_text(key.shape)));
  metadata.push_back(profile_metadata("worker_count", key.worker_count));
  metadata.push_back(profile_metadata("active_commands", active_commands));
  // The label already serves as the operation, so it is not repeated among the copied entries.
  for (const auto& [name, value] : first.metadata) {
    if (name != "label") metadata.push_back(profile_metadata(name, value));
  }
  return step;
}

tessel::Result<void> annotate_semantic_regions(std::span<ProfileStep> steps,
                                               std::span<const StaticProfileRegion> regions) {
  for (auto& step : steps) {
    const std::uint64_t phase = step.phase;
    // Regions must be sorted and non-overlapping by their half-open phase ranges for
    // partition_point to work; it yields the first region whose end lies past the phase, so with
    // [0,4) and [4,9) phase 4 lands in the second.
    const auto region = std::ranges::partition_point(
        regions, [phase](const StaticProfileRegion& candidate) { return candidate.phases.end <= phase; });
    // The found region can still start after the phase when regions leave a gap: with [0,4) and
    // [6,9), phase 5 finds [6,9) and fails. Steps before the failing one keep the entry already
    // added.
    if (region == regions.end() || phase < region->phases.start) {
      return tessel::fail("profile phase {} is outside the semantic regions", phase);
    }
    step.metadata.push_back(profile_metadata("semantic_region", region->name));
  }
  return {};
}

tessel::Result<std::uint32_t> host_transfer_phase_count(std::uint32_t transfers) {
  // Zero transfers need no phases; otherwise the count is twice the transfers minus one, e.g. 3
  // transfers give 5. The multiply is checked, so a count of 2^31 or more fails instead of
  // wrapping.
  if (transfers == 0) return std::uint32_t{0};
  const auto doubled = tessel::checked_mul<std::uint32_t>(transfers, 2);
  if (!doubled) return tessel::fail("host phase count overflow");
  return static_cast<std::uint32_t>(*doubled - 1U);
}

}  // namespace tessel_runtime
