/*
 * Builds, once, per-tile lists of a schedule's sends, receives and kernel commands, each beside a
 * sorted list of their phases, and a per-phase cache of idle steps. profile assembles a tile's
 * steps from these lists. It walks the lowered steps and dispatches to idle_step,
 * phase_compute_step and append_exchange, which find a tile's entries for one phase by binary
 * search instead of scanning the phase. The index stores pointers into the schedule, so the
 * schedule must outlive it and stay unchanged.
 */
#include "schedule_index.hpp"

#include <algorithm>

#include "schedule_phases.hpp"
#include "step_views.hpp"
#include "tessel/internal_error.hpp"
#include "tessel_runtime/profiling/step_profiles.hpp"

namespace tessel_runtime {

using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::Schedule;
using tessel_package::ProfileStep;

namespace {

// The entries of `entries` in `phase`, given the sorted phases beside them.
template <class Entry>
std::span<const Entry> entries_in_phase(const std::vector<std::uint64_t>& phases, const std::vector<Entry>& entries,
                                        std::uint64_t phase) {
  // std::equal_range rather than the ranges one, whose subrange clang 14
  // cannot destructure with libstdc++ 12.
  const auto [first, last] = std::equal_range(phases.begin(), phases.end(), phase);
  // The phase list and the entry list are filled in step, so a run of matching phases maps to the
  // same run of entries: phases {2, 2, 5, 7} and phase 2 give entries 0 and 1, and a phase with no
  // entries gives an empty span.
  return std::span<const Entry>(entries).subspan(static_cast<std::size_t>(first - phases.begin()),
                                                 static_cast<std::size_t>(last - first));
}

}  // namespace

ScheduleIndex::ScheduleIndex(const Schedule& schedule, std::span<const LoweredTileProgram> programs)
    : schedule_(&schedule) {
  for (const auto& program : programs) {
    // The slot table grows to the largest tile seen plus one, with NO_SLOT for tiles without a
    // program: tiles 4 then 1 give {NO_SLOT, 1, NO_SLOT, NO_SLOT, 0}.
    if (program.tile >= slot_of_tile_.size()) slot_of_tile_.resize(std::size_t{program.tile} + 1, NO_SLOT);
    // A repeated tile reuses its first slot, so its entries are indexed once.
    if (slot_of_tile_[program.tile] == NO_SLOT) {
      slot_of_tile_[program.tile] = static_cast<std::uint32_t>(tiles_.size());
      tiles_.emplace_back();
    }
  }
  // Tiles without a program have no slot, so their transfers and commands are not recorded.
  const auto slot = [this](std::uint16_t tile) -> TileEntries* {
    return tile < slot_of_tile_.size() && slot_of_tile_[tile] != NO_SLOT ? &tiles_[slot_of_tile_[tile]] : nullptr;
  };
  // Phases are visited in ascending order, which keeps every per-tile phase list sorted, as the
  // binary search in entries_in_phase requires.
  for (std::uint64_t phase = 0; phase < schedule.phases.size(); ++phase) {
    if (const auto* exchange = exchange_phase(schedule, phase)) {
      for (const auto& transfer : exchange->transfers) {
        if (auto* source = slot(transfer.source_tile)) {
          source->send_phases.push_back(phase);
          source->sends.push_back(&transfer);
        }
        // A transfer whose source and destination are the same tile lands in both that tile's send
        // list and its receive list.
        if (auto* destination = slot(transfer.destination_tile)) {
          destination->receive_phases.push_back(phase);
          destination->receives.push_back(&transfer);
        }
      }
    } else if (const auto* compute = compute_phase(schedule, phase)) {
      for (const auto& command : compute->commands) {
        if (auto* entries = slot(command.tile)) {
          entries->command_phases.push_back(phase);
          entries->commands.push_back(&command);
        }
      }
    }
  }
  // An idle step depends on its phase alone: built once per phase, copied per tile.
  for (const auto& program : programs) {
    for (const auto& step : program.steps) {
      const auto* idle = step.get_if<LoweredTileStep::IdleCompute>();
      if (!idle) continue;
      // Phases with no commands get no cache entry, and the cache vector is only allocated once
      // the first cacheable idle step is found.
      const auto* compute = compute_phase(schedule, idle->phase);
      if (!compute || compute->commands.empty()) continue;
      if (idle_steps_.empty()) idle_steps_.resize(schedule.phases.size());
      auto& cached = idle_steps_[idle->phase];
      // The cached copy carries local index 0; idle_step substitutes the real index on each use.
      if (!cached) cached = idle_step_from(compute, 0, idle->op, idle->phase);
    }
  }
}

const ScheduleIndex::TileEntries& ScheduleIndex::tile_entries(std::uint16_t tile) const {
  // Every tile profiled must be among the programs the index was built from.
  if (tile >= slot_of_tile_.size() || slot_of_tile_[tile] == NO_SLOT) tessel::unreachable("profiled tile not indexed");
  return tiles_[slot_of_tile_[tile]];
}

ProfileStep ScheduleIndex::idle_step(std::uint64_t local_index, tessel_compiler::OpId op, std::uint64_t phase) const {
  if (phase < idle_steps_.size() && idle_steps_[phase]) {
    ProfileStep step = *idle_steps_[phase];
    step.local_index = low_32_bits(local_index);
    return step;
  }
  // Uncached phases, such as those without commands, are built on the spot; idle_step_from handles
  // a missing compute phase.
  return idle_step_from(compute_phase(*schedule_, phase), local_index, op, phase);
}

ProfileStep ScheduleIndex::phase_compute_step(std::uint16_t tile, std::uint64_t local_index,
                                              std::uint64_t phase) const {
  const auto* compute = compute_phase(*schedule_, phase);
  if (!compute) tessel::unreachable("expected a compute phase");
  const auto& entries = tile_entries(tile);
  // Commands were recorded in schedule order, so the span's first entry is the tile's first
  // command in the phase and its size is the count a full scan would give.
  const auto commands = entries_in_phase(entries.command_phases, entries.commands, phase);
  if (commands.empty()) return idle_step(local_index, compute->op, phase);
  return phase_compute_step_from(*commands.front(), commands.size(), local_index, phase);
}

void ScheduleIndex::append_exchange(const LoweredTileProgram& program, ProfileSteps& profile, std::size_t step_index,
                                    bool compact) const {
  const auto* exchange = program.steps[step_index].get_if<LoweredTileStep::Exchange>();
  if (!exchange) tessel::unreachable("expected a lowered exchange step");
  const auto& entries = tile_entries(program.tile);
  const std::uint64_t phase = exchange->phase;
  ExchangeView view;
  // Sends and receives are looked up only when the phase is an exchange phase; otherwise the view
  // keeps empty lists.
  if (exchange_phase(*schedule_, phase)) {
    view.sends = entries_in_phase(entries.send_phases, entries.sends, phase);
    view.receives = entries_in_phase(entries.receive_phases, entries.receives, phase);
  }
  const std::uint64_t next = next_phase(phase);
  if (const auto* compute = compute_phase(*schedule_, next); compute && !compute->commands.empty()) {
    const auto own = entries_in_phase(entries.command_phases, entries.commands, next);
    // The tile's own command in the next phase is preferred, falling back to that phase's first
    // command when the tile runs none there.
    view.next = own.empty() ? &compute->commands.front() : own.front();
  }
  const bool active = tessel_compiler::row_is_active(exchange->row);
  auto& [steps, boundaries] = profile;
  const std::uint64_t local = steps.size();
  steps.push_back(synchronization_step_from(view, local, phase, exchange->epoch, active));
  boundaries[step_index].after_sync = true;
  // The exchange step gets the index right after the sync step, and with compact its per-transfer
  // entries are never built.
  steps.push_back(exchange_step_from(view, local + 1, phase, exchange->epoch, active, !compact));
  boundaries[step_index].after_step = true;
}

ProfileSteps ScheduleIndex::profile(const LoweredTileProgram& program, ProfileGranularity granularity) const {
  // Boundaries are sized to the lowered steps before any is marked, since append_exchange indexes
  // them by lowered step.
  ProfileSteps profile{.steps = {}, .boundaries = std::vector<ProfileBoundary>(program.steps.size())};
  auto& [steps, boundaries] = profile;
  const auto& lowered = program.steps;
  switch (granularity) {
    case ProfileGranularity::Graph: break;
    case ProfileGranularity::Step:
      steps.reserve(lowered.size());
      for (std::size_t i = 0; i < lowered.size(); ++i) {
        if (const auto* compute = lowered[i].get_if<LoweredTileStep::Compute>()) {
          // Each local index is the number of steps already pushed, so indices run 0, 1, 2 and so
          // on across the tile even though an exchange adds two steps.
          steps.push_back(compute_profile_step(steps.size(), compute->command));
          boundaries[i].after_step = true;
        } else if (const auto* idle = lowered[i].get_if<LoweredTileStep::IdleCompute>()) {
          steps.push_back(idle_step(steps.size(), idle->op, idle->phase));
          boundaries[i].after_step = true;
        } else {
          append_exchange(program, profile, i, false);
        }
      }
      break;
    case ProfileGranularity::Phase:
      // Runs of adjacent lowered steps of one phase are taken together.
      for (std::size_t start = 0; start < lowered.size();) {
        const std::uint64_t phase = lowered_step_phase(lowered[start]);
        std::size_t end = start + 1;
        while (end < lowered.size() && lowered_step_phase(lowered[end]) == phase) ++end;
        // A run's kind is taken from its first step; an exchange run keeps one compacted sync and
        // exchange pair per lowered step.
        if (lowered[start].get_if<LoweredTileStep::Exchange>()) {
          for (std::size_t i = start; i < end; ++i) {
            if (!lowered[i].get_if<LoweredTileStep::Exchange>()) {
              tessel::unreachable("one phase lowered to mixed step kinds");
            }
            append_exchange(program, profile, i, true);
          }
        } else {
          steps.push_back(phase_compute_step(program.tile, steps.size(), phase));
          // A compute or idle run becomes one step, and the boundary is marked only after the
          // run's last lowered step.
          boundaries[end - 1].after_step = true;
        }
        start = end;
      }
      break;
  }
  return profile;
}

}  // namespace tessel_runtime
