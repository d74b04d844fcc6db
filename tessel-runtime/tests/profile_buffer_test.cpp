/*
 * Checks plan_profile_buffer, which takes a schedule, one lowered program per logical tile, a
 * granularity and the board topology. It returns a ProfileBuffer: a ProfileLayout that gives each
 * profiled tile its physical tile, area offset, sample mode and profile steps, plus the size of
 * the profile area. Cases check the packing and alignment of tile ranges, and that a host result
 * filled by the workload fixture's synthetic writer decodes back to the known cycles. They also
 * check region annotation and the rejection of programs that do not fit the schedule or the board.
 */
#include <catch2/catch.hpp>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tessel_exchange/instruction.hpp"
#include "tessel_runtime/profiling/profile_assembly.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_workload/workload.hpp"

using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_exchange::Topology;
using tessel_runtime::plan_profile_buffer;
using tessel_runtime::ProfileBuffer;
using tessel_runtime::ProfileBufferOptions;
using tessel_runtime::ProfileGranularity;
using tessel_runtime::ProfileLayout;

namespace {

// Clock rate handed to decode. The cycle checks compare raw counter values and do not depend on
// it.
constexpr std::uint64_t CLOCK_HZ = 1'500'000'000;

// An active exchange epoch, a copy command and an idle slot in `phase`.
LoweredTileStep exchange_step(std::uint64_t phase) {
  return tessel_testing::exchange_step(phase, 0, {tessel_exchange::sans(1)});
}

LoweredTileStep compute_step(std::uint64_t phase, std::uint64_t output) {
  return tessel_testing::compute_step(
      {.op = 1, .phase = phase, .output = output, .output_address = 0x60000, .kernel = "copy_u32"});
}

LoweredTileStep idle_step(std::uint64_t phase) { return tessel_testing::idle_step(1, phase); }

// A copy_u32 command of shape 16 with six workers, placed on the given tile.
tessel_compiler::KernelCommand copy_command(std::uint16_t tile, std::uint64_t output) {
  return tessel_testing::command(
      {.tile = tile, .output = output, .kernel = "copy_u32", .shape = {16}, .worker_count = 6, .alignment = 8});
}

// Two layers: exchange 0, compute 1 (tiles 0 and 2 busy), exchange 2, compute 3 (tile 2 busy).
tessel_compiler::Schedule two_layer_schedule() {
  using tessel_testing::compute_phase;
  using tessel_testing::exchange_phase;
  return tessel_testing::schedule(48, {exchange_phase(), compute_phase(1, {copy_command(0, 3), copy_command(2, 3)}),
                                       exchange_phase(), compute_phase(1, {copy_command(2, 4)})});
}

// Logical tiles 2, 0, 46 and 1 sit on physical tiles 64, 0, 1409 and 2. The
// programs give 6, 3, 6 and 1 profile steps at step granularity.
std::vector<LoweredTileProgram> two_layer_programs() {
  // At Step granularity each exchange gives a sync plus an exchange entry and each compute or idle
  // step gives one entry, so tile 2 has 2 + 1 + 2 + 1 = 6 steps and tile 1 has just 1.
  return {
      {.steps = {exchange_step(0), compute_step(1, 3), exchange_step(2), compute_step(3, 4)}, .tile = 2},
      {.steps = {exchange_step(0), compute_step(1, 3)}, .tile = 0},
      {.steps = {exchange_step(0), idle_step(1), exchange_step(2), idle_step(3)}, .tile = 46},
      {.steps = {idle_step(1)}, .tile = 1},
  };
}

// (physical tile, file offset, boundary samples, step count) of every tile.
using TileRow = std::tuple<std::uint32_t, std::uint64_t, bool, std::size_t>;

std::vector<TileRow> rows(const ProfileLayout& layout) {
  std::vector<TileRow> result;
  for (const auto& tile : layout.tiles) {
    result.emplace_back(tile.physical_tile, tile.file_offset, tile.boundary_samples, tile.steps.size());
  }
  return result;
}

// The cycle at which step `step` of the tile at `position` starts, as the
// device's 32-bit counter reads it.
std::uint32_t known_start(std::size_t position, std::size_t step) {
  // The cast keeps the low 32 bits, as the device counter does. position is the tile's index in
  // the layout, not its logical tile.
  return static_cast<std::uint32_t>(tessel_workload::synthetic_cycles(position, step).back());
}

// Each tile's range is aligned, starts where the previous one ends rounded up
// to the alignment, and the area ends at the last range rounded up.
void check_packed(const ProfileBuffer& buffer) {
  std::uint64_t cursor = 0;
  for (const auto& tile : buffer.layout.tiles) {
    const auto bytes = tessel_runtime::profile_sample_bytes(tile.steps.size(), tile.boundary_samples).value();
    // (x + 7) / 8 * 8 rounds up to a multiple of 8, so a tile ending at 52 makes the next one
    // start at 56.
    CHECK(tile.file_offset == (cursor + 7) / 8 * 8);
    cursor = tile.file_offset + bytes;
  }
  CHECK(buffer.area_bytes == (cursor + 7) / 8 * 8);
}

}  // namespace

TEST_CASE("profiled tiles are packed in physical order at aligned offsets") {
  //   boundary samples: 4 x (N + 1) bytes     paired samples: 8 x N bytes
  //   physical 0     3 steps  [ 0, 16)        [  0,  24)
  //   physical 2     1 step   [16, 24)        [ 24,  32)
  //   physical 64    6 steps  [24, 52) pad 4  [ 32,  80)
  //   physical 1409  6 steps  [56, 84) pad 4  [ 80, 128)
  const auto [boundary, expected, area] = GENERATE(table<bool, std::vector<TileRow>, std::uint64_t>({
      {true, {{0, 0, true, 3}, {2, 16, true, 1}, {64, 24, true, 6}, {1409, 56, true, 6}}, 88},
      {false, {{0, 0, false, 3}, {2, 24, false, 1}, {64, 32, false, 6}, {1409, 80, false, 6}}, 128},
  }));
  CAPTURE(boundary);
  const auto programs = two_layer_programs();
  // Offsets in the layout are relative to the profile area, which begins at output_offset 16.
  const auto buffer = plan_profile_buffer(two_layer_schedule(), programs, ProfileGranularity::Step, Topology::slate(),
                                          {.boundary_samples = boundary, .output_offset = 16, .regions = {}})
                          .value();
  CHECK(rows(buffer.layout) == expected);
  CHECK(buffer.area_bytes == area);
  CHECK(buffer.layout.output_offset == 16);
  // The host result must hold the 16 bytes before the area plus the area itself. The check after
  // this compares layout.tiles[2], which is physical tile 64, holding logical tile 2 and so the
  // steps of programs[0].
  CHECK(buffer.host_result_bytes() == 16 + area);
  // The steps are those profile assembly gives the program.
  CHECK(buffer.layout.tiles[2].steps ==
        tessel_runtime::profile_steps(two_layer_schedule(), programs[0], ProfileGranularity::Step).steps);
}

TEST_CASE("a planned buffer decodes the cycles written into it") {
  // Covers both granularities that profile tiles, in both sample modes. Each decoded sample must
  // run from its known start to the next sample's known start and carry the planned step.
  const auto [granularity, boundary] = GENERATE(table<ProfileGranularity, bool>({
      {ProfileGranularity::Step, true},
      {ProfileGranularity::Step, false},
      {ProfileGranularity::Phase, true},
      {ProfileGranularity::Phase, false},
  }));
  CAPTURE(granularity, boundary);
  const auto programs = two_layer_programs();
  const auto buffer = plan_profile_buffer(two_layer_schedule(), programs, granularity, Topology::slate(),
                                          {.boundary_samples = boundary, .output_offset = 8, .regions = {}})
                          .value();
  // synthetic_host_result fills a host result for this buffer with the cycles that known_start
  // predicts.
  const auto report = buffer.layout.decode(tessel_workload::synthetic_host_result(buffer), CLOCK_HZ).value();
  REQUIRE(report.tiles.size() == buffer.layout.tiles.size());
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& samples = report.tiles[t].samples;
    REQUIRE(samples.size() == buffer.layout.tiles[t].steps.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      CHECK(samples[i].start_cycle == known_start(t, i));
      CHECK(samples[i].end_cycle == known_start(t, i + 1));
      CHECK(samples[i].step == buffer.layout.tiles[t].steps[i]);
    }
  }
}

TEST_CASE("graph granularity profiles no tile") {
  const auto programs = two_layer_programs();
  // Graph produces no profile steps, so no tile gets a range and the area is empty.
  const auto buffer =
      plan_profile_buffer(two_layer_schedule(), programs, ProfileGranularity::Graph, Topology::slate()).value();
  CHECK(buffer.layout.tiles.empty());
  CHECK(buffer.area_bytes == 0);
}

TEST_CASE("semantic regions are annotated on every planned step") {
  const auto programs = two_layer_programs();
  ProfileBufferOptions options;
  // {0, 2} and {2, 4} cover all four phases, and the region entry must be the last metadata entry
  // of every planned step.
  options.regions = {{"embedding", {0, 2}}, {"encoder", {2, 4}}};
  const auto buffer =
      plan_profile_buffer(two_layer_schedule(), programs, ProfileGranularity::Phase, Topology::slate(), options)
          .value();
  for (const auto& tile : buffer.layout.tiles) {
    for (const auto& step : tile.steps) {
      CAPTURE(tile.physical_tile, step.local_index);
      REQUIRE_FALSE(step.metadata.empty());
      CHECK(step.metadata.back() ==
            tessel_package::ProfileMetadata{"semantic_region", step.phase < 2 ? "embedding" : "encoder"});
    }
  }
}

TEST_CASE("programs that do not fit the schedule or the board are rejected") {
  using Programs = std::vector<LoweredTileProgram>;
  // Each row breaks one rule. The offset row has no programs, so the 8-byte alignment of
  // output_offset is checked on its own. Tile 1472 is off the board, and tile 100 is on the board
  // but outside the 48-tile schedule. The last three rows put a step past the four phases or in a
  // phase of the wrong kind.
  const auto [name, programs, offset, message] = GENERATE(table<std::string, Programs, std::uint64_t, std::string>({
      {"offset not aligned", {}, 12, "profile output offset 12 is not a multiple of 8"},
      {"tile off the board", {{.steps = {}, .tile = 1472}}, 0, "logical tile 1472 is out of range"},
      {"two programs for one tile",
       {{.steps = {}, .tile = 5}, {.steps = {}, .tile = 5}},
       0,
       "tile 5 has more than one program"},
      {"tile outside the schedule", {{.steps = {}, .tile = 100}}, 0, "tile 100 program is outside the 48-tile schedule"},
      {"phase past the schedule",
       {{.steps = {exchange_step(0), idle_step(4)}, .tile = 3}},
       0,
       "tile 3 step 1 is in phase 4, past the 4-phase schedule"},
      {"exchange step in a compute phase",
       {{.steps = {exchange_step(1)}, .tile = 3}},
       0,
       "tile 3 step 0 is an exchange step in compute phase 1"},
      {"idle step in an exchange phase",
       {{.steps = {idle_step(2)}, .tile = 3}},
       0,
       "tile 3 step 0 is an idle step in exchange phase 2"},
  }));
  CAPTURE(name);
  CHECK_THAT(plan_profile_buffer(two_layer_schedule(), programs, ProfileGranularity::Phase, Topology::slate(),
                                 {.boundary_samples = true, .output_offset = offset, .regions = {}}),
             tessel_testing::fails_with(message));
}

TEST_CASE("a step outside the semantic regions fails planning") {
  const auto programs = two_layer_programs();
  ProfileBufferOptions options;
  // Steps in phases 2 and 3 have no region, and planning returns annotation's error.
  options.regions = {{"embedding", {0, 2}}};
  CHECK_THAT(plan_profile_buffer(two_layer_schedule(), programs, ProfileGranularity::Phase, Topology::slate(), options),
             tessel_testing::fails_with("profile phase 2 is outside the semantic regions"));
}

TEST_CASE("a whole machine's planned buffer decodes every tile's known cycles") {
  // A generated workload over all 1472 tiles. Every tile must be profiled, packed as check_packed
  // expects, and ordered by strictly increasing physical tile.
  const auto workload = tessel_workload::make_workload({.allocations = 1472 * 4 * 2, .tile_count = 1472, .seed = 3});
  const auto granularity = GENERATE(ProfileGranularity::Step, ProfileGranularity::Phase);
  const auto boundary = GENERATE(true, false);
  CAPTURE(granularity, boundary);
  const auto buffer = plan_profile_buffer(workload.graph.schedule, workload.programs, granularity, Topology::slate(),
                                          {.boundary_samples = boundary, .output_offset = 256, .regions = {}})
                          .value();
  REQUIRE(buffer.layout.tiles.size() == 1472);
  check_packed(buffer);
  for (std::size_t t = 1; t < buffer.layout.tiles.size(); ++t) {
    CHECK(buffer.layout.tiles[t - 1].physical_tile < buffer.layout.tiles[t].physical_tile);
  }
  const auto report = buffer.layout.decode(tessel_workload::synthetic_host_result(buffer), CLOCK_HZ).value();
  // Counts mismatches instead of checking each sample, so a failure reports one number for the
  // whole machine.
  std::size_t mismatches = 0;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    for (std::size_t i = 0; i < report.tiles[t].samples.size(); ++i) {
      const auto& sample = report.tiles[t].samples[i];
      if (sample.start_cycle != known_start(t, i) || sample.end_cycle != known_start(t, i + 1)) ++mismatches;
    }
  }
  CHECK(mismatches == 0);
}
