/*
 * Tests three functions: summarize_profile, which splits a decoded profile report's cycles into
 * kernel, tile and semantic-region rows; select_summary_rows, which sorts and cuts those rows in
 * place; and write_profile_summary, which prints them as tables. Most cases use the two-tile
 * fixture, whose spans add to 15001 cycles of tile-time. The last case builds a whole synthetic
 * machine and checks that cycles add up across every table.
 */
#include <catch2/catch.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_inspect/trace/profile_summary.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_testing/trace_fixtures.hpp"
#include "tessel_workload/workload.hpp"

using namespace trace_fixtures;
using tessel_inspect::KernelSummary;
using tessel_inspect::RegionSummary;
using tessel_inspect::summarize_profile;
using tessel_inspect::TileSummary;
using tessel_package::ProfileReport;
using Kind = tessel_package::ProfileStepKind;

namespace {

// Fraction of the fixture's tile-time: tile 0's span of 7500 plus tile 66's 7501.
double share(double part) { return part / 15001.0; }

}  // namespace

TEST_CASE("the summary splits a run's cycles by kernel, tile and region") {
  // Tile 66 spans 1500 to 9001: sync 1500, exchange 1500, compute 4501.
  // Tile 0 spans 1500 to 9000: sync 1, exchange 2999, idle 4500.
  const auto summary = summarize_profile(two_tile_report()).value();
  CHECK(summary.clock_hz == CLOCK_HZ);
  CHECK(summary.tile_time_cycles == 15001);
  // Rows come in descending total cycles, and only the compute row is named. Exchange's two calls
  // of 1500 and 2999 total 4499, mean 2249.5; synchronization's calls of 1 and 1500 total 1501.
  CHECK(summary.kernels == std::vector<KernelSummary>{
                               {Kind::Compute, "gemm_f16", 1, 4501, 4501, 4501, 4501.0, 3001, share(4501)},
                               {Kind::Idle, "", 1, 4500, 4500, 4500, 4500.0, 3000, share(4500)},
                               {Kind::Exchange, "", 2, 4499, 1500, 2999, 2249.5, 2999, share(4499)},
                               {Kind::Synchronization, "", 2, 1501, 1, 1500, 750.5, 1001, share(1501)},
                           });
  // Tiles are in physical order. Compute, exchange, synchronization and idle cycles add up to the
  // span: 0 + 2999 + 1 + 4500 = 7500 for tile 0.
  CHECK(summary.tiles == std::vector<TileSummary>{
                             {0, 0, 0, 0, 3, 7500, 0, 2999, 1, 4500},
                             {66, 3, 1, 2, 3, 7501, 4501, 1500, 1500, 0},
                         });
  // Samples without a semantic region fall in the "" row; 6000 + 9001 is the whole 15001 of
  // tile-time.
  CHECK(summary.regions == std::vector<RegionSummary>{
                               {"", 0, 0, 4, 0, 4499, 1501, 0, 6000, share(6000)},
                               {"encoder", 1, 1, 2, 4501, 0, 0, 4500, 9001, share(9001)},
                           });
}

TEST_CASE("the summary prints as aligned tables") {
  std::ostringstream out;
  tessel_inspect::write_profile_summary(out, summarize_profile(two_tile_report()).value());
  // Busy is span less idle over span: 3000 of 7500, or 40.00%, for tile 0. The tile column shows
  // logical 3 beside physical 66, and the empty region prints as (none).
  CHECK(out.str() == R"(kernels (4 rows; share of 10.001 us tile-time)
kernel             kind             calls  total cycles  mean cycles  min cycles  max cycles  total time  mean time   share
gemm_f16           compute              1          4501       4501.0        4501        4501    3.001 us   3.001 us  30.00%
(idle)             idle                 1          4500       4500.0        4500        4500    3.000 us   3.000 us  30.00%
(exchange)         exchange             2          4499       2249.5        1500        2999    2.999 us   1.499 us  29.99%
(synchronization)  synchronization      2          1501        750.5           1        1500    1.001 us     500 ns  10.01%

semantic regions (2 rows)
region   phases  samples  total time   compute  exchange  synchronization      idle   share
(none)      0-0        4    4.000 us      0 ns  2.999 us         1.001 us      0 ns  40.00%
encoder     1-1        2    6.001 us  3.001 us      0 ns             0 ns  3.000 us  60.00%

tiles (2 rows, physical order)
tile  physical  row  column  samples      span   compute  exchange  synchronization      idle     busy
0            0    0       0        3  5.000 us      0 ns  1.999 us             1 ns  3.000 us   40.00%
3           66    1       2        3  5.001 us  3.001 us  1.000 us         1.000 us      0 ns  100.00%
)");
}

TEST_CASE("summary tables are sorted and cut as asked") {
  using tessel_inspect::SummarySort;
  using Names = std::vector<std::string>;
  using Tiles = std::vector<std::uint32_t>;
  // two_tile_report: gemm_f16 4501 cycles in 1 call, idle 4500 in 1,
  // exchange 4499 in 2, synchronization 1501 in 2; tile 0 busy 3000 of 3
  // samples, tile 66 busy 7501 of 3; region "" 6000 cycles in 4 samples,
  // "encoder" 9001 in 2.
  const auto [sort, top, kernels, tiles, regions, cut] =
      GENERATE(table<SummarySort, std::size_t, Names, Tiles, Names, std::vector<std::size_t>>({
          {SummarySort::Table, 0, {"gemm_f16", "idle", "exchange", "synchronization"}, {0, 66}, {"", "encoder"}, {0, 0, 0}},
          {SummarySort::Cycles, 2, {"gemm_f16", "idle"}, {66, 0}, {"encoder", ""}, {2, 0, 0}},
          {SummarySort::Samples, 1, {"exchange"}, {0}, {""}, {3, 1, 1}},
          {SummarySort::Name, 0, {"exchange", "gemm_f16", "synchronization", "idle"}, {0, 66}, {"", "encoder"}, {0, 0, 0}},
      }));
  CAPTURE(static_cast<int>(sort), top);
  auto summary = summarize_profile(two_tile_report()).value();
  // Reorders and trims summary in place; the result only counts what it left out.
  const auto left_out = tessel_inspect::select_summary_rows(summary, {.sort = sort, .top = top});
  Names kernel_names;
  for (const auto& row : summary.kernels) {
    // Non-compute rows have an empty kernel, so their trace category stands in.
    kernel_names.emplace_back(row.kind == Kind::Compute ? row.kernel : tessel_inspect::trace_category(row.kind));
  }
  Tiles tile_numbers;
  for (const auto& row : summary.tiles) tile_numbers.push_back(row.physical_tile);
  Names region_names;
  for (const auto& row : summary.regions) region_names.push_back(row.region);
  CHECK(kernel_names == kernels);
  CHECK(tile_numbers == tiles);
  CHECK(region_names == regions);
  CHECK(std::vector<std::size_t>{left_out.kernels, left_out.tiles, left_out.regions} == cut);
}

TEST_CASE("cut tables say how many rows they leave out") {
  auto summary = summarize_profile(two_tile_report()).value();
  const tessel_inspect::SummaryRows rows{.sort = tessel_inspect::SummarySort::Cycles, .top = 1};
  const auto cut = tessel_inspect::select_summary_rows(summary, rows);
  std::ostringstream out;
  tessel_inspect::write_profile_summary(out, summary, rows, cut);
  const std::string text = out.str();
  // Once cut, headers say "N of M rows" and name the sort. The tiles footer uses "row" for a
  // single one.
  CHECK(text.starts_with("kernels (1 of 4 rows, by cycles; share of 10.001 us tile-time)\n"));
  CHECK(text.find("\n... 3 more rows (--top 0 shows all)\n\nsemantic regions (1 of 2 rows, by cycles)\n") !=
        std::string::npos);
  CHECK(text.find("\ntiles (1 of 2 rows, by cycles)\n") != std::string::npos);
  CHECK(text.ends_with("\n... 1 more row (--top 0 shows all)\n"));

  // Nothing cut, in the tables' own order: the text of the plain overload.
  auto whole = summarize_profile(two_tile_report()).value();
  std::ostringstream plain;
  std::ostringstream selected;
  tessel_inspect::write_profile_summary(plain, whole);
  // Default rows keep every row in table order, so both overloads must print the same text.
  tessel_inspect::write_profile_summary(selected, whole, {}, tessel_inspect::select_summary_rows(whole, {}));
  CHECK(selected.str() == plain.str());
}

TEST_CASE("summary names are printed without control characters or invalid UTF-8") {
  // The kernel name holds an escape byte before a valid é. The region holds a newline and a byte
  // that is never valid UTF-8.
  auto hostile = sample(0, 0, Kind::Compute, "op", 0, 10, {{"semantic_region", "a\nb\xFF"}}, "k\x1B[31m\xC3\xA9");
  const ProfileReport report{.clock_hz = CLOCK_HZ, .tiles = {{.physical_tile = 3, .samples = {hostile}}}};
  std::ostringstream out;
  tessel_inspect::write_profile_summary(out, summarize_profile(report).value());
  const auto text = out.str();
  // Each bad character becomes U+FFFD, EF BF BD, while é stays; the trailing space is column
  // padding.
  CHECK(text.find("k\xEF\xBF\xBD[31m\xC3\xA9 ") != std::string::npos);
  // The literal is split so b is not read as a further hex digit of \xBD.
  CHECK(text.find("a\xEF\xBF\xBD" "b\xEF\xBF\xBD ") != std::string::npos);
  CHECK(text.find('\x1B') == std::string::npos);
}

TEST_CASE("a summary of a zero clock rate fails") {
  CHECK_THAT(summarize_profile(ProfileReport{.clock_hz = 0, .tiles = {}}),
             tessel_testing::fails_with("profile clock rate is zero"));
}

TEST_CASE("a whole machine's tiles are fully accounted for") {
  // 1472 tiles, eight allocations each, planned at Step granularity.
  const auto workload = tessel_workload::make_workload({.allocations = 1472 * 4 * 2, .tile_count = 1472, .seed = 9});
  const auto buffer = tessel_runtime::plan_profile_buffer(workload.graph.schedule, workload.programs,
                                                          tessel_runtime::ProfileGranularity::Step,
                                                          tessel_exchange::Topology::slate())
                          .value();
  const auto report = buffer.layout.decode(tessel_workload::synthetic_host_result(buffer), CLOCK_HZ).value();
  const auto summary = summarize_profile(report).value();
  REQUIRE(summary.tiles.size() == 1472);
  std::uint64_t kernel_cycles = 0;
  for (const auto& row : summary.kernels) kernel_cycles += row.total_cycles;
  std::uint64_t region_cycles = 0;
  for (const auto& row : summary.regions) region_cycles += row.total_cycles;
  // Synthetic samples are back to back, so every tile is busy over its whole span.
  for (std::size_t t = 0; t < summary.tiles.size(); ++t) {
    const auto& row = summary.tiles[t];
    const auto cycles = tessel_workload::synthetic_cycles(t, row.samples);
    CHECK(row.span_cycles == cycles.back() - cycles.front());
    // The four kinds add up to each span exactly.
    CHECK(row.compute_cycles + row.exchange_cycles + row.synchronization_cycles + row.idle_cycles == row.span_cycles);
  }
  // Kernel and region totals both equal tile-time, so no cycle is dropped from either table.
  CHECK(kernel_cycles == summary.tile_time_cycles);
  CHECK(region_cycles == summary.tile_time_cycles);
}
