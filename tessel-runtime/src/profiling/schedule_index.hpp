#pragma once
// An index of a schedule for profile assembly, built once per call: the
// transfers each tile sends and receives and the commands it runs, by phase,
// and the idle step of every compute phase a program is idle in. With it a
// step costs a lookup in its own tile's entries instead of a scan of its
// phase, so assembling every tile is linear in the schedule and the steps.
//
// The index is read-only once built and may be shared by threads.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessel_compiler/program.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_package/profile.hpp"
#include "tessel_runtime/profiling/profile_assembly.hpp"

namespace tessel_runtime {

class ScheduleIndex {
 public:
  // Entries for the tiles of `programs`, and the idle steps of the compute
  // phases their idle steps name.
  ScheduleIndex(const tessel_compiler::Schedule& schedule, std::span<const tessel_compiler::LoweredTileProgram> programs);

  // The steps `profile_steps` gives for `program`, one of the indexed ones.
  [[nodiscard]] ProfileSteps profile(const tessel_compiler::LoweredTileProgram& program,
                                     ProfileGranularity granularity) const;

 private:
  // Entries of one tile in schedule order, each list beside the phases of its entries.
  struct TileEntries {
    std::vector<std::uint64_t> send_phases;
    std::vector<const tessel_compiler::Transfer*> sends;
    std::vector<std::uint64_t> receive_phases;
    std::vector<const tessel_compiler::Transfer*> receives;
    std::vector<std::uint64_t> command_phases;
    std::vector<const tessel_compiler::KernelCommand*> commands;
  };

  [[nodiscard]] const TileEntries& tile_entries(std::uint16_t tile) const;
  void append_exchange(const tessel_compiler::LoweredTileProgram& program, ProfileSteps& profile, std::size_t step_index,
                       bool compact) const;
  [[nodiscard]] tessel_package::ProfileStep idle_step(std::uint64_t local_index, tessel_compiler::OpId op,
                                                      std::uint64_t phase) const;
  [[nodiscard]] tessel_package::ProfileStep phase_compute_step(std::uint16_t tile, std::uint64_t local_index,
                                                               std::uint64_t phase) const;

  static constexpr std::uint32_t NO_SLOT = 0xFFFF'FFFFU;

  const tessel_compiler::Schedule* schedule_;
  std::vector<std::uint32_t> slot_of_tile_;   // by tile: its entries in tiles_, or NO_SLOT
  std::vector<TileEntries> tiles_;
  std::vector<std::optional<tessel_package::ProfileStep>> idle_steps_;  // by phase, where a program is idle
};

}  // namespace tessel_runtime
