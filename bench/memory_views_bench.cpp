// Memory-map views at scale: the statistics of a whole board and its HTML
// page, on the workload generator's whole-machine case.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <ostream>

#include "bench.hpp"
#include "tessel_inspect/memory/board_html.hpp"
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_workload/workload.hpp"

namespace {

using tessel_package::memory_profile::MemoryProfile;

// The memory profile of the whole-machine case with `allocations`
// allocations; one is held at a time.
const MemoryProfile& machine_profile(std::int64_t allocations) {
  // Sentinel for "no profile built yet": sizes in SIZES are positive, so -1 never matches a
  // requested size and the first call always builds.
  static std::int64_t built = -1;
  static std::unique_ptr<MemoryProfile> profile;
  if (allocations != built) {
    // The old profile is freed before the new workload is generated, so the process never holds
    // two cases' profiles at once.
    profile.reset();
    // The workload is a local, dropped on return; only the profile it yields is kept.
    const auto workload =
        tessel_workload::make_workload({.allocations = static_cast<std::uint64_t>(allocations)});
    profile = std::make_unique<MemoryProfile>(tessel_runtime::allocator_memory_profile(workload.graph).value());
    built = allocations;
  }
  return *profile;
}


// Allocation counts from 10^3 to 10^6, set as each row's complexity N.
const tessel_bench::Sweep SIZES{{1'000, 10'000, 100'000, 1'000'000}};

void statistics(benchmark::State& state, std::uint32_t threads) {
  const auto& profile = machine_profile(state.range(0));
  // Only the thread count differs between the two statistics rows, so they compare one thread
  // against two on the same cached profile.
  for (auto _ : state) benchmark::DoNotOptimize(tessel_inspect::board_statistics(profile, {.threads = threads}));
  state.SetComplexityN(state.range(0));
}

const bool registered_statistics = tessel_bench::add(
    "board_statistics", SIZES, [](benchmark::State& state) { statistics(state, 1); });
const bool registered_statistics_threads = tessel_bench::add(
    "board_statistics/threads:2", SIZES, [](benchmark::State& state) { statistics(state, 2); });
// The baseline sort runs over the same sizes, which puts the statistics times beside a plain sort
// of comparable length.
const bool registered_statistics_baseline =
    tessel_bench::add("board_statistics/baseline_sort", SIZES, tessel_bench::sort_baseline);

// The page beside the memory profile it draws, which is its baseline.
const bool registered_page = tessel_bench::add("write_board_html", SIZES, [](benchmark::State& state) {
  const auto& profile = machine_profile(state.range(0));
  // The board is computed once outside the loop, so the timing covers writing the page alone.
  const auto board = tessel_inspect::board_statistics(profile);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = tessel_bench::counted_bytes([&](std::ostream& out) { tessel_inspect::write_board_html(out, profile, board); });
  }
  // The size of the last page written, in millions of bytes.
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetComplexityN(state.range(0));
});
const bool registered_page_baseline =
    tessel_bench::add("write_board_html/baseline_memory_profile", SIZES, [](benchmark::State& state) {
      // This row builds its own workload rather than using machine_profile, because it times
      // making the profile itself from the graph.
      const auto workload = tessel_workload::make_workload({.allocations = static_cast<std::uint64_t>(state.range(0))});
      for (auto _ : state) benchmark::DoNotOptimize(tessel_runtime::allocator_memory_profile(workload.graph));
      state.SetComplexityN(state.range(0));
    });

}  // namespace
