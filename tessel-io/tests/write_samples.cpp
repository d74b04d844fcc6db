// Writes two small documents of every kind into the directory given, one
// from a generated case and one of random records (with every field at the
// edges of its range), for the schema check and as fuzzer seeds.

#include <fmt/format.h>

#include <filesystem>

#include "tessel_io/io.hpp"
#include "tessel_io/reports.hpp"
#include "tessel_runtime/placement/tile_placement.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_testing/random_records.hpp"
#include "tessel_workload/workload.hpp"

// Takes exactly one argument, the output directory; exits with 2 on wrong usage, with 1 at the
// first file that cannot be written, and with 0 once every group is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: tessel_io_write_samples DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // Missing parent directories are created too, and a directory that already exists is not an
  // error.
  std::filesystem::create_directories(dir);
  // The sizes and the seed are fixed here, so the samples do not depend on command-line input.
  const auto workload = tessel_workload::make_workload({.allocations = 24, .tile_count = 4, .seed = 5});
  const auto profile = tessel_workload::make_workload_profile(workload, tessel_runtime::ProfileGranularity::Step);
  const auto report = profile.layout.decode(profile.host_result, 1'000'000'000).value();
  const auto memory = tessel_runtime::allocator_memory_profile(workload.graph).value();
  // These texts are built first but written last, after the reports and the random records, so a
  // write failure in an earlier group leaves them unwritten.
  const std::pair<const char*, std::string> files[] = {
      {"schedule.json", tessel_io::write_schedule(workload.graph.schedule)},
      {"executable_graph.json", tessel_io::write_executable_graph(workload.graph)},
      {"tile_programs.json", tessel_io::write_tile_programs(workload.programs)},
      {"profile_layout.json", tessel_io::write_profile_layout(profile.layout)},
      {"profile_report.json", tessel_io::write_profile_report(report)},
      {"memory_profile.json", tessel_io::write_memory_profile(memory)},
  };
  // The tool's reports: a valid graph and one whose first allocation is
  // there twice (an overlap), statistics and a summary, the placement, and
  // the comparisons of the graph with its placed copy and of the report
  // with one whose samples last longer.
  const auto topology = tessel_exchange::Topology::slate();
  // The copy keeps the original graph intact for the valid report.
  auto overlapping = workload.graph;
  // front() needs at least one allocation, which the workload's 24 provide; the duplicate occupies
  // the same range at the same time as the first allocation.
  overlapping.schedule.allocations.push_back(overlapping.schedule.allocations.front());
  // The planner is given this copy, and the graph diff below compares it with the overlapping
  // graph.
  auto placed = workload.graph;
  const auto plan = tessel_runtime::plan_tile_placements(placed, {}).value();
  // Every sample ends 3 cycles later, so a sample that ran from cycle 10 to 100 now runs from 10
  // to 103.
  auto slower = report;
  for (auto& tile : slower.tiles) {
    for (auto& sample : tile.samples) sample.end_cycle += 3;
  }
  // The threshold failure text is written by hand here and is not computed from the diff.
  const tessel_io::GraphDiffReport graph_diff{
      .diff = tessel_inspect::diff_graphs(overlapping, placed, topology).value(),
      .threshold_failures = {"peak>+5%: tile 0 peak live bytes 4096 -> 8192 (+100.00%)"}};
  const tessel_io::ProfileDiffReport profile_diff{.diff = tessel_inspect::diff_profiles(report, slower, topology).value()};
  const std::pair<const char*, std::string> reports[] = {
      {"validation_report.json",
       tessel_io::write_validation_report(tessel_io::validation_report(
           workload.graph, tessel_inspect::find_graph_problems(workload.graph, topology)))},
      {"overlap_validation_report.json",
       tessel_io::write_validation_report(
           tessel_io::validation_report(overlapping, tessel_inspect::find_graph_problems(overlapping, topology)))},
      {"memory_statistics.json", tessel_io::write_memory_statistics(tessel_inspect::board_statistics(memory))},
      {"profile_summary.json", tessel_io::write_profile_summary(tessel_inspect::summarize_profile(report).value())},
      {"tile_placement.json", tessel_io::write_tile_placement(plan)},
      {"graph_diff.json", tessel_io::write_graph_diff(graph_diff)},
      {"profile_diff.json", tessel_io::write_profile_diff(profile_diff)},
  };
  // The first failed write prints its error and stops the program, so later files in every group
  // stay unwritten.
  for (const auto& [name, text] : reports) {
    if (auto written = tessel_io::write_file(dir / name, text); !written) {
      fmt::print(stderr, "{}\n", written.error().message);
      return 1;
    }
  }
  // The fixed seed 11 is independent of the workload's seed 5.
  tessel_io::testing::RandomRecords random(11);
  const std::pair<const char*, std::string> random_files[] = {
      {"random_schedule.json", tessel_io::write_schedule(random.schedule())},
      {"random_executable_graph.json", tessel_io::write_executable_graph(random.graph())},
      {"random_tile_programs.json", tessel_io::write_tile_programs(random.programs())},
      {"random_profile_layout.json", tessel_io::write_profile_layout(random.layout())},
      {"random_profile_report.json", tessel_io::write_profile_report(random.report())},
      {"random_memory_profile.json", tessel_io::write_memory_profile(random.memory_profile())},
  };
  for (const auto& [name, text] : random_files) {
    if (auto written = tessel_io::write_file(dir / name, text); !written) {
      fmt::print(stderr, "{}\n", written.error().message);
      return 1;
    }
  }
  for (const auto& [name, text] : files) {
    if (auto written = tessel_io::write_file(dir / name, text); !written) {
      fmt::print(stderr, "{}\n", written.error().message);
      return 1;
    }
  }
  return 0;
}
