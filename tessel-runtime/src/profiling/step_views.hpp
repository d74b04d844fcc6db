#pragma once
// The step builders without the schedule lookups: each takes what its step
// is made of, found either by scanning the schedule (the public builders) or
// through a `ScheduleIndex` (whole-program and whole-machine assembly), so
// both give the same steps.

#include <cstdint>
#include <span>

#include "tessel_compiler/schedule.hpp"
#include "tessel_package/profile.hpp"

namespace tessel_runtime {

// What an exchange epoch of one tile moves, and the command that follows it.
struct ExchangeView {
  std::span<const tessel_compiler::Transfer* const> sends;     // transfers the tile sends, in phase order
  std::span<const tessel_compiler::Transfer* const> receives;  // transfers the tile receives, in phase order
  const tessel_compiler::KernelCommand* next = nullptr;        // next compute command, if any
};

// The exchange step of `exchange_profile_step`; without `with_transfers` the
// "send_{i}" and "receive_{i}" entries are left out (the compacted step).
[[nodiscard]] tessel_package::ProfileStep exchange_step_from(const ExchangeView& view, std::uint64_t local_index,
                                                             std::uint64_t phase, std::uint64_t epoch, bool active,
                                                             bool with_transfers);

// The step of `synchronization_profile_step`.
[[nodiscard]] tessel_package::ProfileStep synchronization_step_from(const ExchangeView& view, std::uint64_t local_index,
                                                                    std::uint64_t phase, std::uint64_t epoch,
                                                                    bool active);

// The step of `idle_compute_profile_step` for `compute`, the compute phase
// `phase` (null when there is none).
[[nodiscard]] tessel_package::ProfileStep idle_step_from(const tessel_compiler::Phase::Compute* compute,
                                                         std::uint64_t local_index, tessel_compiler::OpId op,
                                                         std::uint64_t phase);

// The step of `phase_compute_profile_step` for a tile whose first command in
// the phase is `first`, among `active_commands`.
[[nodiscard]] tessel_package::ProfileStep phase_compute_step_from(const tessel_compiler::KernelCommand& first,
                                                                  std::uint64_t active_commands,
                                                                  std::uint64_t local_index, std::uint64_t phase);

}  // namespace tessel_runtime
