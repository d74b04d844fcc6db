/*
 * Builds the individual profile steps: compute steps from a lowered command, exchange and
 * synchronization steps from an ExchangeView, and idle steps from a compute phase. Each step gets
 * a readable operation name and a list of named metadata entries. The schedule-scanning entry
 * points fill an ExchangeView by walking one phase. ScheduleIndex fills one from its own lists and
 * calls the same builders. A synchronization step is an exchange step renamed, retyped and
 * stripped down to its activity flag and next-command entries.
 */
#include "tessel_runtime/profiling/step_profiles.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tessel/integer.hpp"

#include "tessel_runtime/profiling/profile_records.hpp"
#include "schedule_phases.hpp"
#include "step_views.hpp"

namespace tessel_runtime {

using tessel_compiler::KernelCommand;
using tessel_compiler::LoweredComputeCommand;
using tessel_compiler::Schedule;
using tessel_compiler::Transfer;
using tessel_package::ProfileMetadata;
using tessel_package::ProfileStep;
using tessel_package::ProfileStepKind;

namespace {

// Addresses are written in hexadecimal with a 0x prefix, so 4096 becomes 0x1000.
std::string address_text(std::uint32_t address) { return fmt::format("{:#x}", address); }

// The view of an exchange epoch found by scanning the schedule; `view`
// points into `sends` and `receives`, so a scan is neither copied nor moved.
struct ScannedExchange {
  // These hold pointers into the scanned phase's transfer list and own the storage that the view's
  // spans refer to.
  std::vector<const Transfer*> sends;
  std::vector<const Transfer*> receives;
  ExchangeView view;
};

// Each call scans every transfer of the phase, linear in the phase's size, which ScheduleIndex
// avoids with its per-tile lists.
void scan_exchange(const Schedule& schedule, std::uint16_t tile, std::uint64_t phase, ScannedExchange& scanned) {
  if (const auto* exchange = exchange_phase(schedule, phase)) {
    for (const auto& transfer : exchange->transfers) {
      if (transfer.source_tile == tile) scanned.sends.push_back(&transfer);
      if (transfer.destination_tile == tile) scanned.receives.push_back(&transfer);
    }
  }
  // The spans are set only after all pushes, since a push_back may reallocate and leave earlier
  // spans dangling.
  scanned.view.sends = scanned.sends;
  scanned.view.receives = scanned.receives;
  // When the following phase computes, the view names the tile's own command there, or that
  // phase's first command if the tile runs none, matching ScheduleIndex::append_exchange.
  if (const auto* compute = compute_phase(schedule, next_phase(phase)); compute && !compute->commands.empty()) {
    const auto own = std::ranges::find(compute->commands, tile, &KernelCommand::tile);
    scanned.view.next = own != compute->commands.end() ? &*own : &compute->commands.front();
  }
}

std::uint64_t total_bytes(std::span<const Transfer* const> transfers) {
  std::uint64_t total = 0;
  // Byte totals saturate at the uint64 maximum instead of wrapping.
  for (const auto* transfer : transfers) total = tessel::saturating_add<std::uint64_t>(total, transfer->bytes);
  return total;
}

bool kept_by_synchronization(const ProfileMetadata& entry) {
  // Counts, byte totals, per-transfer entries and the other next_ entries are dropped from a
  // synchronization step; next_layer is matched as a prefix.
  return entry.name == "active" || entry.name == "next_kernel" || entry.name == "next_role" ||
         entry.name.starts_with("next_layer");
}

}  // namespace

ProfileStep exchange_step_from(const ExchangeView& view, std::uint64_t local_index, std::uint64_t phase,
                               std::uint64_t epoch, bool active, bool with_transfers) {
  // The name tells which kernel the exchange feeds, as "exchange for K (R)" for kernel K and role
  // R, or gives only the phase number when no compute phase follows.
  ProfileStep step{
      .local_index = low_32_bits(local_index),
      .phase = low_32_bits(phase),
      .epoch = low_32_bits(epoch),
      .operation = view.next ? fmt::format("exchange for {} ({})", view.next->specialization.operation,
                                           view.next->specialization.role)
                             : fmt::format("exchange phase {}", phase),
      .kind = ProfileStepKind::Exchange,
      .kernel = {},
      .metadata = {},
  };
  auto& metadata = step.metadata;
  // The five summary entries come first in a fixed order, and compaction keeps all of them.
  metadata.push_back(profile_metadata("active", active));
  metadata.push_back(profile_metadata("send_count", std::uint64_t{view.sends.size()}));
  metadata.push_back(profile_metadata("receive_count", std::uint64_t{view.receives.size()}));
  metadata.push_back(profile_metadata("send_bytes", total_bytes(view.sends)));
  metadata.push_back(profile_metadata("receive_bytes", total_bytes(view.receives)));
  // Each send and each receive gets one numbered entry in list order, such as send_0 then send_1,
  // holding the tensor index, the peer tile and the bytes.
  if (with_transfers) {
    for (std::size_t i = 0; i < view.sends.size(); ++i) {
      const auto& send = *view.sends[i];
      metadata.push_back(profile_metadata(
          fmt::format("send_{}", i),
          fmt::format("tensor={},destination_tile={},bytes={}", send.tensor.index, send.destination_tile, send.bytes)));
    }
    for (std::size_t i = 0; i < view.receives.size(); ++i) {
      const auto& receive = *view.receives[i];
      metadata.push_back(profile_metadata(
          fmt::format("receive_{}", i),
          fmt::format("tensor={},source_tile={},bytes={}", receive.tensor.index, receive.source_tile, receive.bytes)));
    }
  }
  if (view.next) {
    metadata.push_back(profile_metadata("next_kernel", view.next->specialization.operation));
    metadata.push_back(profile_metadata("next_role", view.next->specialization.role));
    // The next command's metadata is copied with a next_ prefix, skipping its label, so a layer
    // entry becomes next_layer and survives into synchronization steps.
    for (const auto& [key, value] : view.next->metadata) {
      if (key != "label") metadata.push_back(profile_metadata("next_" + key, value));
    }
  }
  return step;
}

ProfileStep synchronization_step_from(const ExchangeView& view, std::uint64_t local_index, std::uint64_t phase,
                                      std::uint64_t epoch, bool active) {
  // The per-transfer entries would be dropped below, so they are never built.
  ProfileStep step = exchange_step_from(view, local_index, phase, epoch, active, false);
  // Building from the exchange step ties the two names together, so the sync step reads "sync
  // before exchange for K (R)".
  step.operation = fmt::format("sync before {}", step.operation);
  std::erase_if(step.metadata, [](const ProfileMetadata& entry) { return !kept_by_synchronization(entry); });
  step.kind = ProfileStepKind::Synchronization;
  return step;
}

std::string profile_shape_text(std::span<const std::uint64_t> shape) {
  // Dimensions are joined with x, so {2, 3, 4} gives 2x3x4 and an empty shape gives an empty
  // string.
  return fmt::format("{}", fmt::join(shape, "x"));
}

ProfileStep compute_profile_step(std::uint64_t local_index, const LoweredComputeCommand& command) {
  const auto& key = command.specialization;
  const auto label = command.metadata.find("label");
  // The operation is the label when present, else the kernel name, with the role in parentheses
  // when the role is not empty.
  ProfileStep step{
      .local_index = low_32_bits(local_index),
      .phase = low_32_bits(command.phase),
      .epoch = 0,
      .operation = label != command.metadata.end() ? label->second
                   : key.role.empty()              ? key.operation
                                                   : fmt::format("{} ({})", key.operation, key.role),
      .kind = ProfileStepKind::Compute,
      .kernel = key.operation,
      .metadata = {},
  };
  auto& metadata = step.metadata;
  metadata.push_back(profile_metadata("role", key.role));
  metadata.push_back(profile_metadata("shape", profile_shape_text(key.shape)));
  metadata.push_back(profile_metadata("worker_count", key.worker_count));
  metadata.push_back(profile_metadata("alignment", key.alignment));
  metadata.push_back(profile_metadata("output_tensor", command.output.index));
  metadata.push_back(profile_metadata("output_address", address_text(command.output_address)));
  // Inputs and their addresses are paired by position only up to the shorter list, so surplus
  // entries in either list are not recorded.
  const std::size_t paired = std::min(command.inputs.size(), command.input_addresses.size());
  for (std::size_t i = 0; i < paired; ++i) {
    metadata.push_back(profile_metadata(fmt::format("input_{}_tensor", i), command.inputs[i].index));
    metadata.push_back(profile_metadata(fmt::format("input_{}_address", i), address_text(command.input_addresses[i])));
  }
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    metadata.push_back(profile_metadata(fmt::format("argument_{}", i), command.arguments[i]));
  }
  // Unlike the other builders, this copies every metadata entry, the label included.
  for (const auto& [name, value] : command.metadata) metadata.push_back(profile_metadata(name, value));
  return step;
}

ProfileStep exchange_profile_step(const Schedule& schedule, const ExchangeStepPlace& place) {
  ScannedExchange scanned;
  scan_exchange(schedule, place.tile, place.phase, scanned);
  // The scanning path always includes the per-transfer entries; callers wanting a compact step
  // trim it afterwards.
  return exchange_step_from(scanned.view, place.local_index, place.phase, place.epoch, place.active, true);
}

ProfileStep exchange_profile_step(const Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
                                  std::uint64_t phase, std::uint64_t epoch, bool active) {
  // Forwards the separate fields as an ExchangeStepPlace.
  return exchange_profile_step(
      schedule, {.tile = tile, .local_index = local_index, .phase = phase, .epoch = epoch, .active = active});
}

ProfileStep synchronization_profile_step(const Schedule& schedule, const ExchangeStepPlace& place) {
  ScannedExchange scanned;
  scan_exchange(schedule, place.tile, place.phase, scanned);
  return synchronization_step_from(scanned.view, place.local_index, place.phase, place.epoch, place.active);
}

ProfileStep synchronization_profile_step(const Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
                                         std::uint64_t phase, std::uint64_t epoch, bool active) {
  return synchronization_profile_step(
      schedule, {.tile = tile, .local_index = local_index, .phase = phase, .epoch = epoch, .active = active});
}

ProfileStep idle_compute_profile_step(const Schedule& schedule, std::uint64_t local_index, tessel_compiler::OpId op,
                                      std::uint64_t phase) {
  return idle_step_from(compute_phase(schedule, phase), local_index, op, phase);
}

ProfileStep idle_step_from(const tessel_compiler::Phase::Compute* compute, std::uint64_t local_index,
                           tessel_compiler::OpId op, std::uint64_t phase) {
  // Every idle step starts with active set to false, which is its only entry when the phase has no
  // commands.
  ProfileStep step{
      .local_index = low_32_bits(local_index),
      .phase = low_32_bits(phase),
      .epoch = 0,
      .operation = {},
      .kind = ProfileStepKind::Idle,
      .kernel = {},
      .metadata = {profile_metadata("active", false)},
  };
  // A missing or empty compute phase leaves only the op index to name the step.
  if (!compute || compute->commands.empty()) {
    step.operation = fmt::format("idle compute op {}", op.index);
    return step;
  }
  const auto& commands = compute->commands;
  const auto& first = commands.front();
  // The step describes what the phase's first command runs while this tile waits.
  step.operation = fmt::format("idle during {} ({})", first.specialization.operation, first.specialization.role);
  auto& metadata = step.metadata;
  metadata.push_back(profile_metadata("scheduled_kernel", first.specialization.operation));
  metadata.push_back(profile_metadata("scheduled_role", first.specialization.role));
  metadata.push_back(profile_metadata("scheduled_shape", profile_shape_text(first.specialization.shape)));
  for (const auto& entry : first.metadata) {
    if (entry.first == "label") continue;
    // An entry is copied only if every command in the phase carries the same name with an equal
    // value: layer 3 on all commands is kept, while 3 on one and 4 on another drops it. This costs
    // a pass over the commands per entry, which ScheduleIndex pays once per phase by caching.
    const bool shared = std::ranges::all_of(commands, [&entry](const KernelCommand& command) {
      const auto found = command.metadata.find(entry.first);
      return found != command.metadata.end() && found->second == entry.second;
    });
    if (shared) metadata.push_back(profile_metadata(entry.first, entry.second));
  }
  return step;
}

}  // namespace tessel_runtime
