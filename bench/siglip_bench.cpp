// Residual fusion at whole-machine scale: one LayerNorm phase of 1472
// commands, one per tile, after a workload of 10^4 to 10^6 allocations.
// Beside it, in the same run: the same fusion scanning every deferred pair and
// every allocation for each command (how it was done before the index), and
// restoring the LayerNorm commands alone, which every row does per iteration.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bench.hpp"
#include "tessel_runtime/siglip/residual_deferral.hpp"
#include "tessel_workload/workload.hpp"

namespace {

using tessel_compiler::Allocation;
using tessel_compiler::KernelCommand;
using tessel_compiler::Phase;
using tessel_compiler::Schedule;
using tessel_compiler::TensorId;
using tessel_runtime::siglip::DeferredResidualAdd;

constexpr std::uint16_t TILES = 1472;
constexpr std::uint64_t FIRST_TENSOR = 1ULL << 40;  // above every tensor of the workload

struct FusionCase {
  Schedule schedule;
  DeferredResidualAdd deferred;
  std::uint64_t phase = 0;                    // the LayerNorm phase
  std::vector<KernelCommand> layer_norms;     // its commands before fusion
};

// Builds the case for one allocation count. The phase index is taken before two phases are
// appended, so it names the second one, the LayerNorm compute phase: with 100 workload phases, the
// empty Exchange lands at 100 and LayerNorm at 101. The empty Exchange phase before it keeps the
// residuals' `phase - 1` start inside the schedule.
std::unique_ptr<FusionCase> fusion_case(std::int64_t allocations) {
  auto built = std::make_unique<FusionCase>();
  built->schedule =
      tessel_workload::make_workload({.allocations = static_cast<std::uint64_t>(allocations)}).graph.schedule;
  auto& schedule = built->schedule;
  built->phase = schedule.phases.size() + 1;
  schedule.phases.emplace_back(Phase::Exchange{});
  Phase::Compute layer_norm{tessel_compiler::OpId(built->phase), {}};
  for (std::uint16_t tile = 0; tile < TILES; ++tile) {
    // Tile t reads x = FIRST_TENSOR + t and pairs it with residual FIRST_TENSOR + 1472 + t;
    // outputs follow at + 2944 + t, and one shared input sits at + 4416, so no two ranges overlap.
    // For example, tile 5 pairs 2^40+5 with 2^40+1477.
    const TensorId x(FIRST_TENSOR + tile);
    const TensorId residual(FIRST_TENSOR + TILES + tile);
    built->deferred.sources.emplace_back(x, residual);
    // The residual is homed on the command's own tile and lives from `phase - 1` up to `phase +
    // 1`, so `live_from <= phase < live_until` holds in the LayerNorm phase.
    schedule.allocations.push_back(Allocation{residual, tile, 0x80000, 1024, built->phase - 1, built->phase + 1,
                                              tessel_compiler::AllocationKind::Home{}});
    KernelCommand command;
    command.tile = tile;
    command.output = TensorId(FIRST_TENSOR + 2 * TILES + tile);
    command.inputs = {x, TensorId(FIRST_TENSOR + 3 * TILES)};
    command.specialization.operation = "layer_norm_affine_f16";
    layer_norm.commands.push_back(command);
  }
  // The snapshot is taken before the move below, which leaves `layer_norm` with no commands to
  // copy.
  built->layer_norms = layer_norm.commands;
  schedule.phases.emplace_back(std::move(layer_norm));
  return built;
}

// Keeps one case, for the last size asked for. The old case is freed before the next is built, so
// two million-allocation schedules never coexist. Callers get a mutable reference and must restore
// the commands themselves.
FusionCase& cached_case(std::int64_t allocations) {
  static std::int64_t built_for = -1;
  static std::unique_ptr<FusionCase> built;
  if (built_for != allocations) {
    built.reset();
    built = fusion_case(allocations);
    built_for = allocations;
  }
  return *built;
}

std::vector<KernelCommand>& layer_norm_commands(FusionCase& fusion) {
  // `phase` indexes the Compute phase appended by fusion_case; any other phase here makes std::get
  // throw.
  return std::get<Phase::Compute>(fusion.schedule.phases[fusion.phase].value).commands;
}

// The fusion loop as it was: a scan of the pairs and of all allocations per command.
bool fuse_by_scanning(Schedule& schedule, std::uint64_t phase, const DeferredResidualAdd& deferred) {
  // Each command costs a linear search of 1472 pairs plus all allocations, so time grows with
  // commands times allocations.
  for (KernelCommand& command : std::get<Phase::Compute>(schedule.phases[phase].value).commands) {
    const auto pair = std::ranges::find(deferred.sources, command.inputs[0], &std::pair<TensorId, TensorId>::first);
    // Stops at the first command lacking a pair or a live co-located residual, leaving the earlier
    // commands already rewritten.
    if (pair == deferred.sources.end()) return false;
    const bool colocated = std::ranges::any_of(schedule.allocations, [&](const Allocation& allocation) {
      return allocation.tensor == pair->second && allocation.tile == command.tile && allocation.live_from <= phase &&
             phase < allocation.live_until;
    });
    if (!colocated) return false;
    // The residual goes in as the second input, giving {x, residual, shared}.
    command.inputs.insert(command.inputs.begin() + 1, pair->second);
    command.specialization.operation = "add_layer_norm_affine_f16";
    command.specialization.role = "add-and-normalize";
    command.metadata.insert_or_assign("label", "fused residual add and LayerNorm");
  }
  return true;
}

const tessel_bench::Sweep FUSION_SIZES{{10'000, 100'000, 1'000'000}, benchmark::oN};

const bool registered = [] {
  tessel_bench::add("fuse_deferred_residual_into_layer_norm", FUSION_SIZES, [](benchmark::State& state) {
    auto& fusion = cached_case(state.range(0));
    for (auto _ : state) {
      // Fusion rewrites the commands in place, so every iteration first copies the unfused ones
      // back and fuses the same input.
      layer_norm_commands(fusion) = fusion.layer_norms;
      const auto fused =
          tessel_runtime::siglip::fuse_deferred_residual_into_layer_norm(fusion.schedule, fusion.phase, fusion.deferred);
      if (!fused.has_value()) state.SkipWithError(fused.error().message.c_str());
    }
    // N is the allocation count; the command count stays 1472 at every size.
    state.SetComplexityN(state.range(0));
  });
  tessel_bench::add("fuse_deferred_residual_into_layer_norm/baseline_scan_per_command", FUSION_SIZES,
                    [](benchmark::State& state) {
                      auto& fusion = cached_case(state.range(0));
                      for (auto _ : state) {
                        layer_norm_commands(fusion) = fusion.layer_norms;
                        if (!fuse_by_scanning(fusion.schedule, fusion.phase, fusion.deferred)) {
                          state.SkipWithError("fusion failed");
                        }
                      }
                      state.SetComplexityN(state.range(0));
                    });
  tessel_bench::add("fuse_deferred_residual_into_layer_norm/baseline_restore", FUSION_SIZES,
                    [](benchmark::State& state) {
                      auto& fusion = cached_case(state.range(0));
                      for (auto _ : state) {
                        layer_norm_commands(fusion) = fusion.layer_norms;
                        // Keeps the restore copy from being optimised away, since nothing reads it
                        // afterwards.
                        benchmark::ClobberMemory();
                      }
                      state.SetComplexityN(state.range(0));
                    });
  return true;
}();

}  // namespace
