// Execution profiling at scale: the memory map of a whole machine, profile
// assembly of one long tile program, and decoding the samples of 1472 tiles.
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "bench.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_runtime/profiling/profile_assembly.hpp"
#include "tessel_runtime/profiling/profile_layout.hpp"
#include "tessel_workload/workload.hpp"

namespace {

using tessel_runtime::ProfileGranularity;
using tessel_workload::Workload;
using tessel_workload::WorkloadOptions;

// Tiles of the case profile assembly runs on: a phase as wide as 64 tiles, so
// that one tile's program reaches 10^4 steps without a whole machine of layers.
constexpr std::uint16_t ASSEMBLY_TILES = 64;
// Profile steps one layer gives a tile at Step and Phase granularity: the
// synchronisation and exchange of its epoch, and its compute or idle step.
constexpr std::int64_t STEPS_PER_LAYER = 3;

using tessel_bench::cached;

Workload machine_workload(std::int64_t allocations) {
  return tessel_workload::make_workload(WorkloadOptions{.allocations = static_cast<std::uint64_t>(allocations)});
}

// A workload in which tile 0 runs `steps` / 3 layers.
Workload assembly_workload(std::int64_t steps) {
  const auto layers = static_cast<std::uint64_t>((steps + STEPS_PER_LAYER - 1) / STEPS_PER_LAYER);
  return tessel_workload::make_workload(WorkloadOptions{
      .allocations = layers * ASSEMBLY_TILES * tessel_workload::ALLOCATIONS_PER_SLOT,
      .tile_count = ASSEMBLY_TILES,
      .seed = 1,
  });
}

// The phase-granularity profile of a whole machine whose tiles each have
// `steps_per_tile` profile steps.
tessel_workload::WorkloadProfile decode_profile(std::int64_t steps_per_tile) {
  const auto layers = static_cast<std::uint64_t>(steps_per_tile / STEPS_PER_LAYER);
  const auto workload =
      tessel_workload::make_workload(WorkloadOptions{.allocations = layers * 1472 * tessel_workload::ALLOCATIONS_PER_SLOT});
  return tessel_workload::make_workload_profile(workload, ProfileGranularity::Phase);
}

const tessel_bench::Sweep MEMORY_PROFILE_SIZES{{1'000, 10'000, 100'000, 1'000'000}};
const tessel_bench::Sweep ASSEMBLY_SIZES{{100, 300, 1'000, 3'000, 10'000}, benchmark::oN};
const tessel_bench::Sweep DECODE_SIZES{{6, 24, 96, 384}, benchmark::oN};

const bool registered_memory_profile =
    tessel_bench::add("allocator_memory_profile", MEMORY_PROFILE_SIZES, [](benchmark::State& state) {
      const auto& workload = cached<Workload>(state.range(0), machine_workload);
      for (auto _ : state) {
        auto profile = tessel_runtime::allocator_memory_profile(workload.graph);
        benchmark::DoNotOptimize(profile);
        tessel_bench::free_untimed(state, profile);
      }
      state.SetComplexityN(static_cast<std::int64_t>(workload.graph.schedule.allocations.size()));
    });
const bool registered_memory_profile_baseline =
    tessel_bench::add("allocator_memory_profile/baseline_sort", MEMORY_PROFILE_SIZES, tessel_bench::sort_baseline);
// Copying the finished memory map: the cost of building the output alone, one
// vector per tile and the category and name texts of every region.
const bool registered_memory_profile_output =
    tessel_bench::add("allocator_memory_profile/baseline_copy_output", MEMORY_PROFILE_SIZES, [](benchmark::State& state) {
      const auto& workload = cached<Workload>(state.range(0), machine_workload);
      const auto profile = tessel_runtime::allocator_memory_profile(workload.graph).value();
      for (auto _ : state) {
        auto copy = profile;
        benchmark::DoNotOptimize(copy.tiles.data());
        tessel_bench::free_untimed(state, copy);
      }
      state.SetComplexityN(static_cast<std::int64_t>(workload.graph.schedule.allocations.size()));
    });

void assemble(benchmark::State& state, ProfileGranularity granularity) {
  const auto& workload = cached<Workload>(state.range(0), assembly_workload);
  const auto& program = workload.programs.front();
  std::size_t steps = 0;
  for (auto _ : state) {
    auto profile = tessel_runtime::profile_steps(workload.graph.schedule, program, granularity);
    steps = profile.steps.size();
    benchmark::DoNotOptimize(profile);
  }
  state.SetComplexityN(static_cast<std::int64_t>(steps));
}

const bool registered_assembly_step = tessel_bench::add(
    "profile_steps/step", ASSEMBLY_SIZES, [](benchmark::State& state) { assemble(state, ProfileGranularity::Step); });
const bool registered_assembly_phase = tessel_bench::add(
    "profile_steps/phase", ASSEMBLY_SIZES, [](benchmark::State& state) { assemble(state, ProfileGranularity::Phase); });
// Copying as many step records as assembly builds, at Step granularity.
const bool registered_assembly_baseline =
    tessel_bench::add("profile_steps/baseline_copy", ASSEMBLY_SIZES, [](benchmark::State& state) {
      const auto& workload = cached<Workload>(state.range(0), assembly_workload);
      const auto steps =
          tessel_runtime::profile_steps(workload.graph.schedule, workload.programs.front(), ProfileGranularity::Step)
              .steps;
      for (auto _ : state) {
        auto copy = steps;
        benchmark::DoNotOptimize(copy.data());
      }
      state.SetComplexityN(static_cast<std::int64_t>(steps.size()));
    });

const bool registered_decode =
    tessel_bench::add("ProfileLayout::decode", DECODE_SIZES, [](benchmark::State& state) {
      const auto& profile = cached<tessel_workload::WorkloadProfile>(state.range(0), decode_profile);
      for (auto _ : state) benchmark::DoNotOptimize(profile.layout.decode(profile.host_result, 1'500'000'000));
      state.SetComplexityN(state.range(0));
    });
// Copying the host result and every tile's step records.
const bool registered_decode_baseline =
    tessel_bench::add("ProfileLayout::decode/baseline_copy", DECODE_SIZES, [](benchmark::State& state) {
      const auto& profile = cached<tessel_workload::WorkloadProfile>(state.range(0), decode_profile);
      for (auto _ : state) {
        auto bytes = profile.host_result;
        std::vector<std::vector<tessel_package::ProfileStep>> steps;
        steps.reserve(profile.layout.tiles.size());
        for (const auto& tile : profile.layout.tiles) steps.push_back(tile.steps);
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(steps.data());
      }
      state.SetComplexityN(state.range(0));
    });

}  // namespace

// Whole-machine profile steps: every tile of a 1472-tile workload, its phases
// 1472 transfers or commands wide, swept over the number of layers (two
// phases each). Beside it, in the same run: the programs one at a time
// through `profile_steps` (each indexing the whole schedule for its tile, as
// each scanned its phases before the index), and copying the steps produced.
namespace {

const tessel_bench::Sweep MACHINE_LAYERS{{4, 32}, benchmark::oN};

Workload machine_layers(std::int64_t layers) {
  return tessel_workload::make_workload(
      WorkloadOptions{.allocations = static_cast<std::uint64_t>(layers) * 1472 * tessel_workload::ALLOCATIONS_PER_SLOT});
}

std::size_t step_count(const std::vector<tessel_runtime::ProfileSteps>& profiles) {
  std::size_t steps = 0;
  for (const auto& profile : profiles) steps += profile.steps.size();
  return steps;
}

void all_tiles(benchmark::State& state, const Workload& workload, std::size_t threads) {
  std::size_t steps = 0;
  for (auto _ : state) {
    auto profiles = tessel_runtime::profile_all_tiles(workload.graph.schedule, workload.programs,
                                                      ProfileGranularity::Step, threads);
    steps = step_count(profiles);
    benchmark::DoNotOptimize(profiles.data());
    tessel_bench::free_untimed(state, profiles);
  }
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["ns_per_step"] = benchmark::Counter(static_cast<double>(steps) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.SetComplexityN(static_cast<std::int64_t>(steps));
}

// The baseline is a deep copy of the whole result. Freeing a copy frees the
// top of glibc's heap, which glibc then hands back to the system, so each
// copy would fault its pages in again, while `profile_all_tiles` leaves a
// block above its result and reuses the memory it freed: 92 against 43 ms
// a copy at 32 layers, measured outside the suite. A small block allocated
// after each copy, before it is freed, keeps the copy's pages the same way.
void copy_all_steps(benchmark::State& state, const Workload& workload) {
  const auto profiles =
      tessel_runtime::profile_all_tiles(workload.graph.schedule, workload.programs, ProfileGranularity::Step);
  std::unique_ptr<char[]> above;
  for (auto _ : state) {
    auto copy = profiles;
    benchmark::DoNotOptimize(copy.data());
    state.PauseTiming();
    above = std::make_unique<char[]>(64);
    state.ResumeTiming();
    tessel_bench::free_untimed(state, copy);
  }
  state.counters["steps"] = static_cast<double>(step_count(profiles));
  state.SetComplexityN(static_cast<std::int64_t>(step_count(profiles)));
}

const bool registered_all_tiles = [] {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
    tessel_bench::add(fmt::format("profile_all_tiles/step/threads:{}", threads), MACHINE_LAYERS,
                      [threads](benchmark::State& state) {
                        all_tiles(state, cached<Workload>(state.range(0), machine_layers), threads);
                      });
  }
  tessel_bench::add("profile_all_tiles/baseline_profile_steps_per_tile", MACHINE_LAYERS, [](benchmark::State& state) {
    const auto& workload = cached<Workload>(state.range(0), machine_layers);
    std::size_t steps = 0;
    for (auto _ : state) {
      steps = 0;
      for (const auto& program : workload.programs) {
        auto profile = tessel_runtime::profile_steps(workload.graph.schedule, program, ProfileGranularity::Step);
        steps += profile.steps.size();
        benchmark::DoNotOptimize(profile);
      }
    }
    state.SetComplexityN(static_cast<std::int64_t>(steps));
  });
  tessel_bench::add("profile_all_tiles/baseline_copy", MACHINE_LAYERS, [](benchmark::State& state) {
    copy_all_steps(state, cached<Workload>(state.range(0), machine_layers));
  });
  return true;
}();

// Phase width: 8 layers of the whole machine with every exchange phase
// `width` x 1472 transfers wide, each tile sending `width` transfers (to its
// next `width` neighbours) and receiving as many. Reported per step and
// against copying the steps produced, which grow with the transfers each
// step lists.
constexpr std::int64_t WIDTH_LAYERS = 8;
const tessel_bench::Sweep PHASE_WIDTHS{{1, 2, 4, 8}, benchmark::oN};

Workload widened_workload(std::int64_t width) {
  Workload workload = machine_layers(WIDTH_LAYERS);
  for (auto& phase : workload.graph.schedule.phases) {
    auto* exchange = phase.get_if<tessel_compiler::Phase::Exchange>();
    if (!exchange) continue;
    const auto original = exchange->transfers;
    for (std::int64_t copy = 1; copy < width; ++copy) {
      for (auto transfer : original) {
        transfer.destination_tile = static_cast<std::uint16_t>((transfer.destination_tile + copy) % 1472);
        exchange->transfers.push_back(transfer);
      }
    }
  }
  return workload;
}

const bool registered_widths = [] {
  tessel_bench::add("profile_all_tiles/phase_width", PHASE_WIDTHS, [](benchmark::State& state) {
    all_tiles(state, cached<Workload>(state.range(0), widened_workload), 1);
  });
  tessel_bench::add("profile_all_tiles/phase_width/baseline_copy", PHASE_WIDTHS, [](benchmark::State& state) {
    copy_all_steps(state, cached<Workload>(state.range(0), widened_workload));
  });
  return true;
}();

// The memory profile of a whole machine on two threads, beside the rows above.
const bool registered_memory_profile_threads =
    tessel_bench::add("allocator_memory_profile/threads:2", MEMORY_PROFILE_SIZES, [](benchmark::State& state) {
      const auto& workload = cached<Workload>(state.range(0), machine_workload);
      for (auto _ : state) {
        auto profile = tessel_runtime::allocator_memory_profile(workload.graph, 2);
        benchmark::DoNotOptimize(profile);
        tessel_bench::free_untimed(state, profile);
      }
      state.SetComplexityN(static_cast<std::int64_t>(workload.graph.schedule.allocations.size()));
    });

}  // namespace
