/*
 * Tests that a layer's final in-place residual additions can be taken off a schedule and fused
 * into the next layer's affine LayerNorm commands. defer_terminal_residual_add reports malformed
 * additions as an error and an undeferrable layout as an empty optional; otherwise it returns
 * (updated, residual) tensor pairs and drops the trailing exchange and addition phases.
 * fuse_deferred_residual_into_layer_norm takes those pairs and a start phase, finds the first
 * later compute phase made of LayerNorms, and gives each shard its residual as second input. The
 * helpers build small two-tile schedules, and a brute-force scan is checked against the library on
 * random cases.
 */
#include <catch2/catch.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tessel_runtime/siglip/residual_deferral.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_testing/siglip_fixtures.hpp"

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::KernelCommand;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::OpId;
using tessel_compiler::Phase;
using tessel_compiler::Schedule;
using tessel_compiler::TensorId;
using tessel_compiler::Transfer;
using tessel_runtime::siglip::DeferredResidualAdd;
using tessel_runtime::siglip::defer_terminal_residual_add;
using tessel_runtime::siglip::fuse_deferred_residual_into_layer_norm;
using tessel_runtime::siglip::tests::command;

namespace {

using Commands = std::vector<KernelCommand>;

// Copies a fixture-built command with its tile replaced; the tile-1 shards and additions are built
// this way.
KernelCommand on_tile(std::uint16_t tile, KernelCommand built) {
  built.tile = tile;
  return built;
}

// Addresses are spaced 256 bytes per tensor from 0x60000 (tensor 2 sits at 0x60200) with size 32.
// Allocations therefore differ only in the fields a test sets. Liveness covers phases live_from up
// to, but not including, live_until.
Allocation allocation(std::uint64_t tensor, std::uint16_t tile, std::uint64_t live_from, std::uint64_t live_until,
                      AllocationKind kind = AllocationKind::Home{}) {
  return Allocation{.tensor = TensorId(tensor),
                    .tile = tile,
                    .address = static_cast<std::uint32_t>(0x60000 + 256 * tensor),
                    .size = 32,
                    .live_from = live_from,
                    .live_until = live_until,
                    .kind = kind};
}

Phase compute(Commands commands) { return Phase::Compute{OpId(1), std::move(commands)}; }
Phase exchange(std::vector<Transfer> transfers = {}) { return Phase::Exchange{std::move(transfers)}; }

Schedule schedule_of(std::vector<Phase> phases) {
  Schedule schedule;
  schedule.phases = std::move(phases);
  // Tensors 1 and 2 sit on tile 0 and tensors 3 and 4 on tile 1, all live to the end. Pair (1, 2)
  // is therefore colocated with tile-0 commands and pair (3, 4) with tile-1 commands.
  schedule.allocations = {allocation(1, 0, 0, LIVE_TO_END), allocation(2, 0, 0, LIVE_TO_END),
                          allocation(3, 1, 0, LIVE_TO_END), allocation(4, 1, 0, LIVE_TO_END)};
  schedule.tile_count = 2;
  schedule.peak_sram = {{0, 1024}};
  return schedule;
}

// A layer that computes, then adds residuals 2 and 4 into tensors 1 and 3
// (tiles 0 and 1) in place after an empty exchange.
Schedule layer_ending_with(Commands additions) {
  return schedule_of({compute({command("gemm_f16", 1, {5, 6})}), exchange(), compute(std::move(additions))});
}

// Pairs keep the given order; the first element is the updated tensor and the second is the
// residual.
DeferredResidualAdd deferred(std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs) {
  DeferredResidualAdd result;
  for (const auto& [updated, residual] : pairs) result.sources.emplace_back(TensorId(updated), TensorId(residual));
  return result;
}

// Each addition writes its first input, which is the in-place form deferral accepts; the second
// addition runs on tile 1.
const Commands TWO_ADDITIONS{command("add_f16", 1, {1, 2}), on_tile(1, command("add_f16", 3, {3, 4}))};

}  // namespace

TEST_CASE("terminal residual additions are taken off the schedule") {
  Schedule schedule = layer_ending_with(TWO_ADDITIONS);
  const Schedule before = schedule;

  // The result nests an optional inside a fallible result. The outer layer tells success from
  // error, and the inner layer tells whether anything was deferred.
  const auto result = defer_terminal_residual_add(schedule);
  REQUIRE(result.has_value());
  REQUIRE(result->has_value());
  CHECK(**result == deferred({{1, 2}, {3, 4}}));
  // Only the gemm phase is left, because the exchange and the additions after it are removed
  // together. The pairs come back in command order, and allocations, tile count and peak SRAM are
  // not touched.
  CHECK(schedule.phases == std::vector<Phase>{before.phases[0]});
  CHECK(schedule.allocations == before.allocations);
  CHECK(schedule.tile_count == before.tile_count);
  CHECK(schedule.peak_sram == before.peak_sram);
}

TEST_CASE("schedules without a deferrable terminal addition are left alone") {
  const KernelCommand add = command("add_f16", 1, {1, 2});
  // GENERATE_COPY is used because the table refers to the local add, which the generator lambda
  // must capture by copy.
  auto [name, schedule] = GENERATE_COPY(table<std::string, Schedule>({
      {"no phases", schedule_of({})},
      {"last phase is an exchange", schedule_of({compute({add}), exchange()})},
      {"last compute phase has no commands", schedule_of({exchange(), compute({})})},
      {"additions mixed with another kernel", schedule_of({exchange(), compute({add, command("mul_f16", 3, {3, 4})})})},
      {"the exchange before moves data",
       schedule_of({exchange({Transfer{.source_tile = 1, .destination_tile = 0, .tensor = TensorId(2), .bytes = 32, .staging_address = std::nullopt}}),
                    compute({add})})},
      {"a compute phase before", schedule_of({compute({command("gemm_f16", 1, {5, 6})}), compute({add})})},
      {"a single compute phase of additions", schedule_of({compute({add})})},
  }));
  CAPTURE(name);
  const Schedule before = schedule;
  const auto result = defer_terminal_residual_add(schedule);
  REQUIRE(result.has_value());
  // Declining is a success holding an empty optional, not an error. Each row breaks part of the
  // accepted layout: a final compute phase of additions only, right after an exchange that moves
  // nothing, with a phase before it.
  CHECK_FALSE(result->has_value());
  CHECK(schedule == before);
}

TEST_CASE("terminal additions that are not in place fail and change nothing") {
  auto [name, additions] = GENERATE(table<std::string, Commands>({
      {"three inputs", {command("add_f16", 1, {1, 2, 3})}},
      {"one input", {command("add_f16", 1, {1})}},
      {"output is not the first input", {command("add_f16", 1, {2, 1})}},
      {"a later command breaks it", {command("add_f16", 1, {1, 2}), command("add_f16", 5, {3, 4})}},
  }));
  CAPTURE(name);
  Schedule schedule = layer_ending_with(additions);
  const Schedule before = schedule;
  const auto result = defer_terminal_residual_add(schedule);
  // Malformed additions are an error rather than a decline. The whole phase is checked before
  // anything is removed, so the row whose first addition is well formed still leaves the schedule
  // equal. In that row, the second addition writes 5, not its first input 3.
  REQUIRE_FALSE(result.has_value());
  CHECK(result.error().message == "terminal residual add has an incompatible command ABI");
  CHECK(schedule == before);
}

namespace {

// The layer that follows: phase 0 exchanges, phase 1 runs another kernel,
// phase 2 normalises tensors 1 (tile 0) and 3 (tile 1), phase 4 normalises
// again.
Schedule next_layer(Commands layer_norms) {
  return schedule_of({exchange(), compute({command("gemm_f16", 1, {5, 6})}), compute(std::move(layer_norms)),
                      exchange(), compute({command("layer_norm_affine_f16", 11, {1, 12})})});
}

// Each shard's first input is a tensor the pairs update: tensor 1 on tile 0 and tensor 3 on tile
// 1.
const Commands TWO_LAYER_NORMS{command("layer_norm_affine_f16", 7, {1, 8}),
                               on_tile(1, command("layer_norm_affine_f16", 9, {3, 10}))};

// Builds the expected fused shard. The residual goes right after the normalised tensor, so {1, 8}
// with residual 2 becomes {1, 2, 8}. Operation, role and label are replaced and any other metadata
// is kept.
KernelCommand fused(KernelCommand layer_norm, std::uint64_t residual) {
  layer_norm.inputs.insert(layer_norm.inputs.begin() + 1, TensorId(residual));
  layer_norm.specialization.operation = "add_layer_norm_affine_f16";
  layer_norm.specialization.role = "add-and-normalize";
  layer_norm.metadata["label"] = "fused residual add and LayerNorm";
  return layer_norm;
}

// std::get throws on an exchange phase and at() throws past the end, so a wrong index fails the
// test.
const Commands& commands_of(const Schedule& schedule, std::size_t phase) {
  return std::get<Phase::Compute>(schedule.phases.at(phase).value).commands;
}

}  // namespace

TEST_CASE("deferred additions fuse into the first following LayerNorm") {
  Commands layer_norms = TWO_LAYER_NORMS;
  // The extra metadata key and the different role show that fusion overwrites role and label but
  // keeps other keys.
  layer_norms[1].metadata = {{"label", "layer norm shard 1"}, {"output_block_row", "0"}};
  layer_norms[1].specialization.role = "normalize";
  Schedule schedule = next_layer(layer_norms);
  const Schedule before = schedule;

  // Pairs are matched by the tensor they update, not by position.
  const auto result = fuse_deferred_residual_into_layer_norm(schedule, 0, deferred({{3, 4}, {1, 2}}));
  REQUIRE(result.has_value());
  CHECK(commands_of(schedule, 2) == Commands{fused(layer_norms[0], 2), fused(layer_norms[1], 4)});
  CHECK(commands_of(schedule, 2)[1].metadata.at("output_block_row") == "0");
  // Nothing else changes, later LayerNorms included.
  Schedule rest = schedule;
  // Phase 2 is restored from the copy before comparing the whole schedule. This proves the
  // LayerNorm of phase 4, which also reads tensor 1, was not touched.
  rest.phases[2] = before.phases[2];
  CHECK(rest == before);
}

TEST_CASE("fusion finds its LayerNorm from the starting phase") {
  // Start 0 skips the exchange and gemm phases. Start 2 is inclusive. Start 3 skips phase 2 and
  // lands on phase 4. The phase-2 LayerNorm has one input, so it fuses to {1, 2}.
  auto [name, start, fused_phase] = GENERATE(table<std::string, std::uint64_t, std::size_t>({
      {"passes over exchange and other compute phases", 0, 2},
      {"starts at the LayerNorm itself", 2, 2},
      {"starts past the first LayerNorm", 3, 4},
  }));
  CAPTURE(name);
  Schedule schedule = schedule_of({exchange(), compute({command("gemm_f16", 1, {5, 6})}),
                                   compute({command("layer_norm_affine_f16", 7, {1})}), exchange(),
                                   compute({command("layer_norm_affine_f16", 11, {1, 12})})});
  const Schedule before = schedule;
  REQUIRE(fuse_deferred_residual_into_layer_norm(schedule, start, deferred({{1, 2}})).has_value());
  CHECK(commands_of(schedule, fused_phase) == Commands{fused(commands_of(before, fused_phase)[0], 2)});
  schedule.phases[fused_phase] = before.phases[fused_phase];
  CHECK(schedule == before);
}

TEST_CASE("fusion accepts a residual source of any allocation kind live in the phase") {
  Schedule schedule = next_layer({command("layer_norm_affine_f16", 7, {1, 8})});
  // Only tensor 2 is allocated, as exchange staging live over [2, 3), which covers phase 2. Fusion
  // accepts it, and tensor 1 needs no allocation at all.
  schedule.allocations = {allocation(2, 0, 2, 3, AllocationKind::ExchangeStaging{1})};
  REQUIRE(fuse_deferred_residual_into_layer_norm(schedule, 0, deferred({{1, 2}})).has_value());
  CHECK(commands_of(schedule, 2)[0].inputs == std::vector<TensorId>{TensorId(1), TensorId(2), TensorId(8)});
}

TEST_CASE("fusion failures before any change leave the schedule unchanged") {
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  constexpr auto NO_LAYER_NORM = "deferred residual add has no following affine LayerNorm";
  // Count mismatches are reported before shards are matched: with one pair for two shards, the
  // first shard would otherwise fuse. Reversed pairs such as (2, 1) leave tensor 1 without a
  // source. Residual 4 lives on tile 1 while the first shard runs on tile 0, and tensor 6 has no
  // allocation.
  auto [name, layer_norms, start, pairs, message] =
      GENERATE(table<std::string, Commands, std::uint64_t, Pairs, std::string>({
          {"starts past every LayerNorm", TWO_LAYER_NORMS, 5, {{1, 2}, {3, 4}}, NO_LAYER_NORM},
          {"starts far past the end", TWO_LAYER_NORMS, std::numeric_limits<std::uint64_t>::max(), {{1, 2}, {3, 4}},
           NO_LAYER_NORM},
          {"more LayerNorm shards than pairs", TWO_LAYER_NORMS, 0, {{1, 2}},
           "deferred residual add and LayerNorm shard counts differ"},
          {"fewer LayerNorm shards than pairs", {TWO_LAYER_NORMS[0]}, 0, {{1, 2}, {3, 4}},
           "deferred residual add and LayerNorm shard counts differ"},
          {"LayerNorm input is not an updated tensor", TWO_LAYER_NORMS, 0, {{2, 1}, {3, 4}},
           "deferred residual add has no source for a LayerNorm shard"},
          {"LayerNorm without inputs", {command("layer_norm_affine_f16", 7, {})}, 0, {{1, 2}},
           "deferred residual add has no source for a LayerNorm shard"},
          {"residual source lives on another tile", TWO_LAYER_NORMS, 0, {{1, 4}, {3, 2}},
           "deferred residual source is not colocated with LayerNorm"},
          {"residual source has no allocation", TWO_LAYER_NORMS, 0, {{1, 6}, {3, 4}},
           "deferred residual source is not colocated with LayerNorm"},
      }));
  CAPTURE(name);
  // With the search starting past phase 2 the LayerNorm of phase 4 would be
  // found; drop it so only phase 2 can match.
  Schedule schedule = next_layer(layer_norms);
  schedule.phases.pop_back();
  const Schedule before = schedule;
  const auto result = fuse_deferred_residual_into_layer_norm(schedule, start, deferred(pairs));
  REQUIRE_FALSE(result.has_value());
  CHECK(result.error().message == message);
  // Every row fails at the first shard or earlier, so nothing has been rewritten yet.
  CHECK(schedule == before);
}

TEST_CASE("fusion needs a LayerNorm phase whose commands all normalise") {
  Schedule schedule = schedule_of({exchange(), compute({}),
                                   compute({command("layer_norm_affine_f16", 7, {1, 8}), command("gemm_f16", 1, {5})})});
  const Schedule before = schedule;
  const auto result = fuse_deferred_residual_into_layer_norm(schedule, 0, deferred({{1, 2}, {3, 4}}));
  REQUIRE_FALSE(result.has_value());
  CHECK(result.error().message == "deferred residual add has no following affine LayerNorm");
  CHECK(schedule == before);
}

TEST_CASE("a residual source must be live in the LayerNorm phase") {
  // The LayerNorm runs in phase 2.
  auto [name, live_from, live_until] = GENERATE(table<std::string, std::uint64_t, std::uint64_t>({
      {"ends at the phase", 0, 2},
      {"starts after the phase", 3, LIVE_TO_END},
      {"empty lifetime", 2, 2},
  }));
  CAPTURE(name);
  Schedule schedule = next_layer({command("layer_norm_affine_f16", 7, {1, 8})});
  // A source is live in phase p when live_from <= p < live_until. So [0, 2) misses phase 2, [3,
  // end) starts too late and [2, 2) holds no phase.
  schedule.allocations = {allocation(2, 0, live_from, live_until)};
  const Schedule before = schedule;
  const auto result = fuse_deferred_residual_into_layer_norm(schedule, 0, deferred({{1, 2}}));
  REQUIRE_FALSE(result.has_value());
  CHECK(result.error().message == "deferred residual source is not colocated with LayerNorm");
  CHECK(schedule == before);
}

TEST_CASE("a failing LayerNorm shard leaves the shards before it fused") {
  Schedule schedule = next_layer(TWO_LAYER_NORMS);
  // The second shard's residual, tensor 4, is not on tile 1 any more.
  schedule.allocations.back().tile = 0;
  const auto result = fuse_deferred_residual_into_layer_norm(schedule, 0, deferred({{1, 2}, {3, 4}}));
  REQUIRE_FALSE(result.has_value());
  CHECK(result.error().message == "deferred residual source is not colocated with LayerNorm");
  // Shards are rewritten one by one with no rollback: shard 0 stays fused after shard 1 fails.
  CHECK(commands_of(schedule, 2) == Commands{fused(TWO_LAYER_NORMS[0], 2), TWO_LAYER_NORMS[1]});
}

namespace {

// Fusion as the rule states it, scanning the pairs and the allocations for
// every LayerNorm command; the phase search and count checks are shared
// with the library's and left out here.
tessel::Result<void> fuse_by_scanning(Schedule& schedule, std::uint64_t phase, const DeferredResidualAdd& deferred) {
  for (KernelCommand& command : std::get<Phase::Compute>(schedule.phases[phase].value).commands) {
    // The first pair whose updated tensor equals the shard's first input wins, so among duplicate
    // updated tensors the earliest pair is used. A shard with no inputs never matches.
    const auto pair = std::ranges::find_if(deferred.sources, [&](const std::pair<TensorId, TensorId>& candidate) {
      return !command.inputs.empty() && candidate.first == command.inputs[0];
    });
    if (pair == deferred.sources.end()) return tessel::fail("deferred residual add has no source for a LayerNorm shard");
    // Any allocation of the residual counts if it is on the shard's tile and live in the phase;
    // its kind is ignored.
    const bool colocated = std::ranges::any_of(schedule.allocations, [&](const Allocation& candidate) {
      return candidate.tensor == pair->second && candidate.tile == command.tile && candidate.live_from <= phase &&
             phase < candidate.live_until;
    });
    if (!colocated) return tessel::fail("deferred residual source is not colocated with LayerNorm");
    // Each shard is rewritten before the next is checked, so an early return leaves earlier shards
    // fused, as the library does.
    command.inputs.insert(command.inputs.begin() + 1, pair->second);
    command.specialization.operation = "add_layer_norm_affine_f16";
    command.specialization.role = "add-and-normalize";
    command.metadata.insert_or_assign("label", "fused residual add and LayerNorm");
  }
  return {};
}

}  // namespace

TEST_CASE("fusion by index matches scanning every pair and allocation per LayerNorm command") {
  // The fixed seed makes every round reproducible, and the captured round number identifies a
  // failing case.
  std::mt19937 random(5);
  const auto below = [&random](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
  for (int round = 0; round < 300; ++round) {
    CAPTURE(round);
    // Few tensors and tiles, so that repeated first tensors, missing sources
    // and sources on other tiles or outside phase 1 all occur.
    const std::uint32_t shards = 1 + below(12);
    DeferredResidualAdd deferred;
    Commands commands;
    for (std::uint32_t i = 0; i < shards; ++i) {
      // Updated tensors are 0 to 7 and residuals 10 to 15. First inputs range over 0 to 8, so
      // input 8 never has a source. Tiles are 0 to 2.
      deferred.sources.emplace_back(TensorId(below(8)), TensorId(10 + below(6)));
      commands.push_back(
          on_tile(static_cast<std::uint16_t>(below(3)), command("layer_norm_affine_f16", 40 + i, {std::uint64_t{below(9)}, 30})));
    }
    // The LayerNorm phase is 1. The library, started at 0, must find it, while the oracle is given
    // phase 1 directly. Pair and shard counts are equal, so the count check always passes.
    Schedule schedule = schedule_of({exchange(), compute(std::move(commands))});
    schedule.allocations.clear();
    // There are 0 to 39 allocations. Each lifetime runs from a phase of 0 to 2 for 0 to 2 phases,
    // so empty lifetimes and lifetimes that miss phase 1 both occur.
    for (std::uint32_t i = below(40); i > 0; --i) {
      const std::uint64_t from = below(3);
      schedule.allocations.push_back(allocation(10 + below(6), static_cast<std::uint16_t>(below(3)), from, from + below(3)));
    }
    Schedule expected = schedule;
    const auto scanned = fuse_by_scanning(expected, 1, deferred);
    const auto fused = fuse_deferred_residual_into_layer_norm(schedule, 0, deferred);
    if (scanned.has_value()) CHECK_THAT(fused, tessel_testing::is_ok());
    else CHECK_THAT(fused, tessel_testing::fails_with(scanned.error().message));
    // The schedules are compared even after a failure, so the library must leave the same partly
    // fused shards as the oracle.
    CHECK(schedule == expected);
  }
}
