// The whole-machine rows on a model case beside the synthetic ones: SigLIP
// So400m/14 with 8-bit weights at batch 1, swept over the layers lowered
// (range(0); 27 is the whole model). Validation, the memory profile, the
// board statistics and page, transient relocation, profile steps, decoding
// and trace export, and generating the case against writing its files.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "bench.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_inspect/memory/board_html.hpp"
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_io/documents.hpp"
#include "tessel_runtime/placement/relocation.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_runtime/profiling/profile_assembly.hpp"
#include "tessel_workload/models.hpp"

namespace {

using tessel_package::memory_profile::MemoryProfile;
using tessel_workload::Workload;
using tessel_workload::WorkloadProfile;

// Passed to every ProfileLayout::decode call here; the decode row and the trace row's cached
// report both use this same value.
constexpr std::uint64_t CLOCK_HZ = 1'500'000'000;
// Two points, 1 layer and the whole 27-layer model, fitted as linear in the layer count.
const tessel_bench::Sweep LAYERS{{1, 27}, benchmark::oN};

tessel_workload::ModelOptions so400m(std::int64_t layers) {
  // Seed 1 fixes the generated case, so every row at a given layer count works on the same plan.
  return {.model = tessel_workload::find_model("siglip-so400m-14-384"),
          .batch = 1,
          .weights = tessel_workload::WeightType::F8,
          .seed = 1,
          .layers = static_cast<std::uint32_t>(layers)};
}

Workload build_case(std::int64_t layers) { return tessel_workload::make_model_workload(so400m(layers)).value(); }
// The later builders take the graph and the profile from this function rather than generating
// again, so each derived object rests on the same case for a given layer count.
const Workload& model_case(std::int64_t layers) { return tessel_bench::cached(layers, build_case); }

MemoryProfile build_memory(std::int64_t layers) {
  return tessel_runtime::allocator_memory_profile(model_case(layers).graph).value();
}
// Keyed by layers like model_case; the board statistics and page rows read it without timing its
// construction.
const MemoryProfile& model_memory(std::int64_t layers) { return tessel_bench::cached(layers, build_memory); }

WorkloadProfile build_profile(std::int64_t layers) {
  return tessel_workload::make_workload_profile(model_case(layers), tessel_runtime::ProfileGranularity::Step);
}
const WorkloadProfile& model_profile(std::int64_t layers) { return tessel_bench::cached(layers, build_profile); }

tessel_package::ProfileReport build_report(std::int64_t layers) {
  const auto& profile = model_profile(layers);
  // Turns the host result into a report at CLOCK_HZ; the trace row writes this report.
  return profile.layout.decode(profile.host_result, CLOCK_HZ).value();
}
const tessel_package::ProfileReport& model_report(std::int64_t layers) {
  return tessel_bench::cached(layers, build_report);
}

// Reports the case's size beside the timing, for example its allocation and phase counts at 27
// layers, with N set to the layer count rather than to the allocations.
void allocations_counter(benchmark::State& state) {
  const auto& workload = model_case(state.range(0));
  state.counters["allocations"] = static_cast<double>(workload.graph.schedule.allocations.size());
  state.counters["phases"] = static_cast<double>(workload.graph.schedule.phases.size());
  state.SetComplexityN(state.range(0));
}

const bool registered_validation = tessel_bench::add("model/validate_allocations", LAYERS, [](benchmark::State& state) {
  const auto& schedule = model_case(state.range(0)).graph.schedule;
  for (auto _ : state) {
    // A failed validation marks the row as an error instead of timing it as if it had passed.
    if (!schedule.validate_allocations()) state.SkipWithError("the model case does not validate");
  }
  allocations_counter(state);
});

const bool registered_memory_profile =
    tessel_bench::add("model/allocator_memory_profile", LAYERS, [](benchmark::State& state) {
      const auto& graph = model_case(state.range(0)).graph;
      for (auto _ : state) {
        // Each iteration builds a fresh profile from the cached graph; the result is handed to
        // tessel_bench::free_untimed along with the state.
        auto profile = tessel_runtime::allocator_memory_profile(graph);
        benchmark::DoNotOptimize(profile);
        tessel_bench::free_untimed(state, profile);
      }
      allocations_counter(state);
    });

const bool registered_statistics = tessel_bench::add("model/board_statistics", LAYERS, [](benchmark::State& state) {
  const auto& profile = model_memory(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tessel_inspect::board_statistics(profile));
  allocations_counter(state);
});

const bool registered_page = tessel_bench::add("model/write_board_html", LAYERS, [](benchmark::State& state) {
  const auto& profile = model_memory(state.range(0));
  // The statistics are computed once outside the loop, so only writing the page is timed.
  const auto board = tessel_inspect::board_statistics(profile);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = tessel_bench::counted_bytes([&](std::ostream& out) { tessel_inspect::write_board_html(out, profile, board); });
  }
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
  allocations_counter(state);
});

// Every tile reserves for a measured executable the 1 KiB that holds its
// lowest transient home (an accumulator, a LayerNorm output, attention
// scores); what lies there moves to the ordinary high part.
const bool registered_relocation = tessel_bench::add("model/relocation", LAYERS, [](benchmark::State& state) {
  const auto& workload = model_case(state.range(0));
  // The same topology value is passed to the placement bench's relocation row.
  const auto topology = tessel_exchange::Topology::slate();
  std::vector<tessel_runtime::ExecutableReservation> reservations(workload.graph.schedule.tile_count);
  // UINT32_MAX marks a tile with no transient home; such tiles keep a default reservation.
  std::vector<std::uint32_t> lowest(workload.graph.schedule.tile_count, UINT32_MAX);
  for (const auto& allocation : workload.graph.schedule.allocations) {
    // Only homes that end before the schedule does count; LIVE_TO_END homes never lower a tile's
    // minimum.
    if (allocation.kind.is<tessel_compiler::AllocationKind::Home>() &&
        allocation.live_until != tessel_compiler::LIVE_TO_END) {
      lowest[allocation.tile] = std::min(lowest[allocation.tile], allocation.address);
    }
  }
  for (std::size_t tile = 0; tile < lowest.size(); ++tile) {
    // Rounds the lowest home down to a 1 KiB boundary: lowest 0x1234 gives 0x1234 / 0x400 = 4, so
    // the range is [0x1000, 0x1400).
    if (lowest[tile] != UINT32_MAX) reservations[tile][0] = {lowest[tile] / 0x400 * 0x400, lowest[tile] / 0x400 * 0x400 + 0x400};
  }
  std::uint64_t moved_count = 0;
  bool failed = false;
  for (auto _ : state) {
    state.PauseTiming();
    // Relocation changes the graph it is given, so each iteration works on a fresh copy, made
    // outside the timing.
    auto graph = workload.graph;
    state.ResumeTiming();
    const auto moved = tessel_runtime::relocate_transient_allocations_for_executables(graph, topology, reservations);
    if (!moved) {
      // The whole model leaves no room for what the reservations displace;
      // the row then measures finding that out.
      failed = true;
      tessel_bench::free_untimed(state, graph);
      continue;
    }
    // Holds the count from the last successful iteration; it stays 0 if every iteration failed.
    moved_count = *moved;
    tessel_bench::free_untimed(state, graph);
  }
  state.counters["moved"] = static_cast<double>(moved_count);
  // 1 if any iteration failed, so a nonzero moved count can appear together with failed = 1.
  state.counters["failed"] = failed ? 1 : 0;
  allocations_counter(state);
});

const bool registered_steps = tessel_bench::add("model/profile_all_tiles/step", LAYERS, [](benchmark::State& state) {
  const auto& workload = model_case(state.range(0));
  for (auto _ : state) {
    // Builds the step-granularity profile of every tile from the cached schedule and programs each
    // time.
    auto profiles = tessel_runtime::profile_all_tiles(workload.graph.schedule, workload.programs,
                                                      tessel_runtime::ProfileGranularity::Step);
    benchmark::DoNotOptimize(profiles);
    tessel_bench::free_untimed(state, profiles);
  }
  allocations_counter(state);
});

const bool registered_decode = tessel_bench::add("model/ProfileLayout::decode", LAYERS, [](benchmark::State& state) {
  const auto& profile = model_profile(state.range(0));
  for (auto _ : state) {
    // Decodes the cached profile's host result on each iteration; model_report builds the same
    // report once, and the trace row uses that.
    auto report = profile.layout.decode(profile.host_result, CLOCK_HZ);
    benchmark::DoNotOptimize(report);
    tessel_bench::free_untimed(state, report);
  }
  allocations_counter(state);
});

const bool registered_trace = tessel_bench::add("model/write_chrome_trace", LAYERS, [](benchmark::State& state) {
  const auto& report = model_report(state.range(0));
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = tessel_bench::counted_bytes(
        [&](std::ostream& out) { benchmark::DoNotOptimize(tessel_inspect::write_chrome_trace(out, report)); });
  }
  state.counters["trace_MB"] = static_cast<double>(bytes) / 1e6;
  // Sets N directly, so this row carries no allocations or phases counters.
  state.SetComplexityN(state.range(0));
});

// Generating the case (the plan, the programs and the profile) against its
// baseline, writing the four documents `tessel generate` writes.
const bool registered_generate = tessel_bench::add("model/generate", LAYERS, [](benchmark::State& state) {
  for (auto _ : state) {
    // Not cached: the timing covers generating the plan and programs, and then the profile, from
    // scratch on each iteration.
    auto workload = tessel_workload::make_model_workload(so400m(state.range(0))).value();
    auto profile = tessel_workload::make_workload_profile(workload, tessel_runtime::ProfileGranularity::Step);
    benchmark::DoNotOptimize(profile);
    tessel_bench::free_untimed(state, workload);
    tessel_bench::free_untimed(state, profile);
  }
  state.SetComplexityN(state.range(0));
});
const bool registered_generate_baseline =
    tessel_bench::add("model/generate/baseline_write_files", LAYERS, [](benchmark::State& state) {
      const auto& workload = model_case(state.range(0));
      const auto& profile = model_profile(state.range(0));
      std::uint64_t bytes = 0;
      for (auto _ : state) {
        const auto graph = tessel_io::write_executable_graph(workload.graph);
        const auto programs = tessel_io::write_tile_programs(workload.programs);
        const auto layout = tessel_io::write_profile_layout(profile.layout);
        // Three of the four documents are written as text; the host result is counted at its
        // existing size, since it is already bytes.
        bytes = graph.size() + programs.size() + layout.size() + profile.host_result.size();
        benchmark::DoNotOptimize(bytes);
      }
      // The total of the four documents from the last iteration, in millions of bytes.
      state.counters["files_MB"] = static_cast<double>(bytes) / 1e6;
      state.SetComplexityN(state.range(0));
    });

}  // namespace
