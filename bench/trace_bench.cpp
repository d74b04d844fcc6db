// Trace export of a whole machine's profile: 1472 tiles with 10 to 1000
// samples each, written as a Chrome trace to /dev/null, from a decoded report
// and straight from the run (layout and host result), beside a plain
// buffered write of the same number of bytes to the same file. The run form
// also reports the heap it takes beyond its inputs, counted by the
// benchmark binary's allocation hooks (heap_counter.hpp).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "bench.hpp"
#include "heap_counter.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"
#include "tessel_workload/workload.hpp"

namespace {

using tessel_package::ProfileReport;

constexpr std::uint64_t CLOCK_HZ = 1'500'000'000;
// Profile steps one layer gives a tile at Phase granularity: the
// synchronisation and exchange of its epoch, and its compute or idle step.
constexpr std::uint64_t STEPS_PER_LAYER = 3;

// A whole-machine run whose tiles have `steps` samples each: planned at
// Phase granularity, the first `steps` steps of every tile kept, synthetic
// cycles in its host result. The workload is dropped once planned.
struct Run {
  tessel_runtime::ProfileLayout layout;
  std::vector<std::uint8_t> host_result;
  std::int64_t layout_heap_bytes = 0;  // heap the layout holds, bytes
};

Run machine_run(std::int64_t steps) {
  const auto wanted = static_cast<std::size_t>(steps);
  const auto layers = (static_cast<std::uint64_t>(steps) + STEPS_PER_LAYER - 1) / STEPS_PER_LAYER;
  auto buffer = [&] {
    const auto workload = tessel_workload::make_workload(
        {.allocations = layers * 1472 * tessel_workload::ALLOCATIONS_PER_SLOT, .tile_count = 1472, .seed = 1});
    return tessel_runtime::plan_profile_buffer(workload.graph.schedule, workload.programs,
                                               tessel_runtime::ProfileGranularity::Phase,
                                               tessel_exchange::Topology::slate())
        .value();
  }();
  for (auto& tile : buffer.layout.tiles) tile.steps.resize(std::min(tile.steps.size(), wanted));
  auto host_result = tessel_workload::synthetic_host_result(buffer);
  // The layout's heap, measured as a copy of it takes it.
  std::int64_t layout_heap_bytes = 0;
  tessel_runtime::ProfileLayout layout;
  {
    const heap::Counting counting;
    const auto before = heap::live.load();
    layout = buffer.layout;
    layout_heap_bytes = heap::live.load() - before;
  }
  return {std::move(layout), std::move(host_result), layout_heap_bytes};
}

// A decoded whole-machine profile (see machine_run).
ProfileReport machine_report(std::int64_t steps) {
  const auto run = machine_run(steps);
  return run.layout.decode(run.host_result, CLOCK_HZ).value();
}

// The report for the last size asked for; a sweep asks for each in turn.
const ProfileReport& cached_report(std::int64_t steps) {
  static std::int64_t built = -1;
  static std::unique_ptr<ProfileReport> report;
  if (built != steps) {
    report.reset();
    report = std::make_unique<ProfileReport>(machine_report(steps));
    built = steps;
  }
  return *report;
}


// The run for the last size asked for.
const Run& cached_run(std::int64_t steps) {
  static std::int64_t built = -1;
  static std::unique_ptr<Run> run;
  if (built != steps) {
    run.reset();
    run = std::make_unique<Run>(machine_run(steps));
    built = steps;
  }
  return *run;
}

// Bytes and complete events of the trace of `report`.
std::pair<std::uint64_t, std::uint64_t> trace_size(const ProfileReport& report) {
  tessel_bench::CountingBuffer counter;
  std::ostream out(&counter);
  tessel_inspect::write_chrome_trace(out, report).value();
  std::uint64_t events = 0;
  for (const auto& tile : report.tiles) events += tile.samples.size();
  return {counter.bytes, events};
}

const tessel_bench::Sweep TRACE_SIZES{{10, 100, 1000}, benchmark::oN};

const bool registered_trace = tessel_bench::add("write_chrome_trace", TRACE_SIZES, [](benchmark::State& state) {
  const auto& report = cached_report(state.range(0));
  const auto [bytes, events] = trace_size(report);
  std::ofstream out("/dev/null", std::ios::binary);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tessel_inspect::write_chrome_trace(out, report));
    out.flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["events"] = static_cast<double>(events);
  state.SetComplexityN(state.range(0));
});

// Writes `bytes` of filler to `out` in pieces of `piece` bytes, the size of
// an average event.
void write_pieces(std::ostream& out, std::uint64_t bytes, std::size_t piece) {
  static const std::vector<char> text(64 * 1024, 'x');
  std::size_t at = 0;
  while (bytes > 0) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, piece));
    if (at + size > text.size()) at = 0;
    out.write(text.data() + at, static_cast<std::streamsize>(size));
    at += size;
    bytes -= size;
  }
}

// Writes `bytes` to /dev/null through a std::ofstream in pieces the size of
// an average event: the baseline of both export rows.
void plain_write(benchmark::State& state, std::uint64_t bytes, std::uint64_t events) {
  const auto piece = static_cast<std::size_t>(bytes / std::max<std::uint64_t>(events, 1));
  std::ofstream out("/dev/null", std::ios::binary);
  for (auto _ : state) {
    write_pieces(out, bytes, piece);
    out.flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetComplexityN(state.range(0));
}

// The same number of bytes, written to the same file through the same kind
// of stream in pieces the size of an average event.
const bool registered_trace_baseline =
    tessel_bench::add("write_chrome_trace/baseline_write", TRACE_SIZES, [](benchmark::State& state) {
      const auto [bytes, events] = trace_size(cached_report(state.range(0)));
      plain_write(state, bytes, events);
    });

// Bytes and complete events of the trace of `run`, written from the run.
std::pair<std::uint64_t, std::uint64_t> run_trace_size(const Run& run) {
  tessel_bench::CountingBuffer counter;
  std::ostream out(&counter);
  tessel_inspect::write_chrome_trace(out, run.layout, run.host_result, CLOCK_HZ).value();
  std::uint64_t events = 0;
  for (const auto& tile : run.layout.tiles) events += tile.steps.size();
  return {counter.bytes, events};
}

// Straight from the run: the layout and host result in memory, no report.
// Counters: the layout's heap, the host result, and the peak heap the export
// takes beyond them (its 64 KiB text buffer is on the stack), each per sample.
const bool registered_run_trace = tessel_bench::add("write_chrome_trace/from_run", TRACE_SIZES, [](benchmark::State& state) {
  const auto& run = cached_run(state.range(0));
  const auto [bytes, events] = run_trace_size(run);
  std::ofstream out("/dev/null", std::ios::binary);
  std::int64_t extra = 0;
  for (auto _ : state) {
    const heap::Counting counting;
    const auto before = heap::live.load();
    heap::peak.store(before);
    benchmark::DoNotOptimize(tessel_inspect::write_chrome_trace(out, run.layout, run.host_result, CLOCK_HZ));
    out.flush();
    extra = std::max(extra, heap::peak.load() - before);
  }
  const auto samples = static_cast<double>(std::max<std::uint64_t>(events, 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["events"] = static_cast<double>(events);
  state.counters["layout_B_per_sample"] = static_cast<double>(run.layout_heap_bytes) / samples;
  state.counters["result_B_per_sample"] = static_cast<double>(run.host_result.size()) / samples;
  state.counters["export_heap_B_per_sample"] = static_cast<double>(extra) / samples;
  state.SetComplexityN(state.range(0));
});

// The same number of bytes as the run form writes, written plainly.
const bool registered_run_trace_baseline =
    tessel_bench::add("write_chrome_trace/from_run/baseline_write", TRACE_SIZES, [](benchmark::State& state) {
      const auto [bytes, events] = run_trace_size(cached_run(state.range(0)));
      plain_write(state, bytes, events);
    });

// The run form and the plain write again, each to a real file that every
// iteration replaces (in the system's temporary directory): what writing a
// trace costs a user, where the kernel's copy into the page cache counts on
// both sides, unlike /dev/null, which takes the bytes for free.
std::filesystem::path bench_file() { return std::filesystem::temp_directory_path() / "tessel_bench_trace.json"; }

const bool registered_run_trace_file =
    tessel_bench::add("write_chrome_trace/from_run/to_file", TRACE_SIZES, [](benchmark::State& state) {
      const auto& run = cached_run(state.range(0));
      const auto [bytes, events] = run_trace_size(run);
      for (auto _ : state) {
        std::ofstream out(bench_file(), std::ios::binary | std::ios::trunc);
        benchmark::DoNotOptimize(tessel_inspect::write_chrome_trace(out, run.layout, run.host_result, CLOCK_HZ));
      }
      std::filesystem::remove(bench_file());
      state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
      state.counters["events"] = static_cast<double>(events);
      state.SetComplexityN(state.range(0));
    });

const bool registered_run_trace_file_baseline =
    tessel_bench::add("write_chrome_trace/from_run/baseline_write_to_file", TRACE_SIZES, [](benchmark::State& state) {
      const auto [bytes, events] = run_trace_size(cached_run(state.range(0)));
      const auto piece = static_cast<std::size_t>(bytes / std::max<std::uint64_t>(events, 1));
      for (auto _ : state) {
        std::ofstream out(bench_file(), std::ios::binary | std::ios::trunc);
        write_pieces(out, bytes, piece);
      }
      std::filesystem::remove(bench_file());
      state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
      state.SetComplexityN(state.range(0));
    });

// Reading what the export reads: every text of every sample touched once (its
// size, first and last byte), the cycles summed. The report at 1000 steps per
// tile holds about 1.5 GB of records and texts spread over the heap.
const bool registered_trace_read =
    tessel_bench::add("write_chrome_trace/baseline_read_report", TRACE_SIZES, [](benchmark::State& state) {
      const auto& report = cached_report(state.range(0));
      const auto touch = [](const std::string& text) -> std::uint64_t {
        return text.empty() ? 0 : text.size() + static_cast<unsigned char>(text.front()) + static_cast<unsigned char>(text.back());
      };
      for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& tile : report.tiles) {
          for (const auto& sample : tile.samples) {
            sum += sample.start_cycle + sample.end_cycle + touch(sample.step.operation) + touch(sample.step.kernel);
            for (const auto& entry : sample.step.metadata) sum += touch(entry.name) + touch(entry.value);
          }
        }
        benchmark::DoNotOptimize(sum);
      }
      state.SetComplexityN(state.range(0));
    });

}  // namespace
