/*
 * Builds the schedule pieces of the profiling tests by forwarding to the shared `tessel_testing`
 * builders under shorter signatures. `kernel` makes a specialization key with fixed worker count
 * and alignment. `command` unpacks such a key field by field into the shared command builder, so a
 * test can build one key and pass it to several commands. `exchange` and `compute` wrap the shared
 * phase builders, and `schedule` and `transfer` are re-exported unchanged.
 */
#pragma once
// Fixture builders of the profiling tests: the shared builders with the
// argument order those tests read best in.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tessel_compiler/schedule.hpp"
#include "tessel_package/memory_profile.hpp"
#include "tessel_package/profile.hpp"
#include "tessel_runtime/profiling/profile_records.hpp"
#include "tessel_testing/builders.hpp"

namespace profiling_fixtures {

using Entries = std::vector<tessel_package::ProfileMetadata>;

// The caller picks operation, shape and role; every key built here has 6 workers and alignment 8.
inline tessel_compiler::SpecializationKey kernel(std::string operation, std::vector<std::uint64_t> shape,
                                                 std::string role) {
  return tessel_compiler::SpecializationKey{.operation = std::move(operation),
                                            .shape = std::move(shape),
                                            .worker_count = 6,
                                            .role = std::move(role),
                                            .alignment = 8};
}

// A command of `tile` writing `output`, reading `inputs`.
inline tessel_compiler::KernelCommand command(std::uint16_t tile, std::uint64_t output,
                                              std::vector<std::uint64_t> inputs,
                                              tessel_compiler::SpecializationKey specialization,
                                              tessel_compiler::Metadata metadata = {}) {
  // `specialization` is taken by value and its fields are moved out of that copy, so the caller's
  // key stays usable for the next command.
  return tessel_testing::command({.tile = tile,
                                  .output = output,
                                  .inputs = std::move(inputs),
                                  .kernel = std::move(specialization.operation),
                                  .role = std::move(specialization.role),
                                  .shape = std::move(specialization.shape),
                                  .worker_count = specialization.worker_count,
                                  .alignment = specialization.alignment,
                                  .metadata = std::move(metadata)});
}

using tessel_testing::schedule;
using tessel_testing::transfer;

// With the default empty list, the result is an exchange phase that moves nothing.
inline tessel_compiler::Phase exchange(std::vector<tessel_compiler::Transfer> transfers = {}) {
  return tessel_testing::exchange_phase(std::move(transfers));
}

// `op` becomes the phase's operation id; with no commands, the phase computes nothing on any tile.
inline tessel_compiler::Phase compute(std::uint64_t op, std::vector<tessel_compiler::KernelCommand> commands = {}) {
  return tessel_testing::compute_phase(op, std::move(commands));
}

}  // namespace profiling_fixtures
