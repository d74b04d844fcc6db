// Trace export of a whole machine's profile: 1472 tiles with 10 to 1000
// samples each, written as a Chrome trace to /dev/null, beside a plain
// buffered write of the same number of bytes to the same file.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "bench.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"
#include "tessel_workload/workload.hpp"

namespace {

using tessel_package::ProfileReport;

constexpr std::uint64_t CLOCK_HZ = 1'500'000'000;
// Profile steps one layer gives a tile at Phase granularity: the
// synchronisation and exchange of its epoch, and its compute or idle step.
constexpr std::uint64_t STEPS_PER_LAYER = 3;

// A decoded whole-machine profile whose tiles have `steps` samples each:
// planned at Phase granularity, the first `steps` steps of every tile kept,
// synthetic cycles decoded. The workload and layout are dropped once decoded.
ProfileReport machine_report(std::int64_t steps) {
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
  const auto host_result = tessel_workload::synthetic_host_result(buffer);
  auto layout = std::move(buffer.layout);
  return layout.decode(host_result, CLOCK_HZ).value();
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

// The same number of bytes, written to the same file through the same kind
// of stream in pieces the size of an average event.
const bool registered_trace_baseline =
    tessel_bench::add("write_chrome_trace/baseline_write", TRACE_SIZES, [](benchmark::State& state) {
      const auto& report = cached_report(state.range(0));
      const auto [bytes, events] = trace_size(report);
      const auto piece = static_cast<std::size_t>(bytes / std::max<std::uint64_t>(events, 1));
      const std::vector<char> text(64 * 1024, 'x');
      std::ofstream out("/dev/null", std::ios::binary);
      for (auto _ : state) {
        std::uint64_t left = bytes;
        std::size_t at = 0;
        while (left > 0) {
          const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece));
          if (at + size > text.size()) at = 0;
          out.write(text.data() + at, static_cast<std::streamsize>(size));
          at += size;
          left -= size;
        }
        out.flush();
      }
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
