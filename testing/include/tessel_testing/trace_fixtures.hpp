/*
 * Builds small profile reports with hand-picked cycle counts for the trace and summary tests.
 * `sample` fills one `CycleSample` with epoch 0. `tile` turns a list of cycle pairs into compute
 * samples of one kernel. `two_tile_report` writes a fixed two-tile report timed at `CLOCK_HZ`.
 */
#pragma once
// Builders of small profile reports for the trace and summary tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tessel_package/profile.hpp"

namespace trace_fixtures {

using tessel_package::CycleSample;
using tessel_package::ProfileMetadata;
using tessel_package::ProfileStep;
using tessel_package::ProfileStepKind;

// At 1.5 GHz, 1500 cycles are one microsecond, so 1500, 3000, 4500 and 9000 fall on whole
// microseconds while 1501 and 9001 are one cycle off.
inline constexpr std::uint64_t CLOCK_HZ = 1'500'000'000;

// A sample of step `index` in `phase`, from `start` to `end` cycles.
inline CycleSample sample(std::uint32_t index, std::uint32_t phase, ProfileStepKind kind, std::string operation,
                          std::uint32_t start, std::uint32_t end, std::vector<ProfileMetadata> metadata = {},
                          std::string kernel = "") {
  // Designated initialisers must follow the declaration order of the fields; `epoch` is always 0.
  return CycleSample{.step = ProfileStep{.local_index = index,
                                         .phase = phase,
                                         .epoch = 0,
                                         .operation = std::move(operation),
                                         .kind = kind,
                                         .kernel = std::move(kernel),
                                         .metadata = std::move(metadata)},
                     .start_cycle = start,
                     .end_cycle = end};
}

// Compute samples of one kernel whose (start, end) cycles are `cycles`.
inline tessel_package::TileProfile tile(std::uint32_t physical,
                                        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& cycles) {
  tessel_package::TileProfile result{.physical_tile = physical, .samples = {}};
  // Sample i gets local index i and phase i, so each pair becomes its own phase in input order;
  // for example, {(0, 10), (10, 30)} gives phases 0 and 1.
  for (std::uint32_t i = 0; i < cycles.size(); ++i) {
    result.samples.push_back(
        sample(i, i, ProfileStepKind::Compute, "step", cycles[i].first, cycles[i].second, {}, "copy_u32"));
  }
  return result;
}

// Two tiles, logical 3 (physical 66) and logical 0 (physical 0), each a
// synchronisation, an exchange and a compute or idle step.
inline tessel_package::ProfileReport two_tile_report() {
  using Kind = ProfileStepKind;
  // Tile 66 syncs 1500 cycles (1500 to 3000) and computes 4501 (4500 to 9001); tile 0 syncs 1
  // cycle, exchanges 2999 and idles 4500. Both reach phase 1 at cycle 4500, and tile 66 ends one
  // cycle later. The tiles are listed with physical tile 66 before physical tile 0.
  return tessel_package::ProfileReport{
      .clock_hz = CLOCK_HZ,
      .tiles = {
          {.physical_tile = 66,
           .samples = {sample(0, 0, Kind::Synchronization, "sync before layer 0 matmul", 1500, 3000, {{"active", "true"}}),
                       sample(1, 0, Kind::Exchange, "exchange for gemm_f16 (inner)", 3000, 4500,
                              {{"active", "true"}, {"receive_count", "1"}}),
                       sample(2, 1, Kind::Compute, "layer 0 matmul", 4500, 9001,
                              {{"role", "inner"}, {"semantic_region", "encoder"}}, "gemm_f16")}},
          {.physical_tile = 0,
           .samples = {sample(0, 0, Kind::Synchronization, "sync before layer 0 matmul", 1500, 1501, {{"active", "true"}}),
                       sample(1, 0, Kind::Exchange, "exchange for gemm_f16 (inner)", 1501, 4500,
                              {{"active", "true"}, {"send_count", "1"}}),
                       sample(2, 1, Kind::Idle, "idle during gemm_f16 (inner)", 4500, 9000,
                              {{"active", "false"}, {"semantic_region", "encoder"}})}},
      }};
}

}  // namespace trace_fixtures
