// Writes the trace of a small whole-machine case to the file named by its
// argument and prints the case's summary tables: planned at Phase granularity
// on 1472 tiles, synthetic cycles decoded, flows from the schedule. A second
// argument keeps only those logical tiles in the trace ("0-63"); a third,
// "no-args", leaves the slices' args out.
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>

#include "tessel_inspect/views.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"
#include "tessel_workload/workload.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "no-args")) {
    std::cerr << "usage: sample_trace TRACE.json [TILES [no-args]]\n";
    return 2;
  }
  std::optional<tessel_inspect::NumberSet> tiles;
  if (argc >= 3) tiles = tessel_inspect::parse_number_set(argv[2], 65535).value();
  const auto workload = tessel_workload::make_workload({.allocations = 1472 * 4 * 4, .tile_count = 1472, .seed = 1});
  const auto topology = tessel_exchange::Topology::slate();
  const auto buffer = tessel_runtime::plan_profile_buffer(workload.graph.schedule, workload.programs,
                                                          tessel_runtime::ProfileGranularity::Phase, topology)
                          .value();
  const auto report = buffer.layout.decode(tessel_workload::synthetic_host_result(buffer), 1'500'000'000).value();
  std::ofstream trace(argv[1], std::ios::binary);
  const auto written = tessel_inspect::write_chrome_trace(
      trace, report, {.topology = topology, .schedule = &workload.graph.schedule, .process_name = "slate", .tiles = tiles, .phases = {}, .slice_args = argc != 4});
  if (!written) {
    std::cerr << written.error().message << '\n';
    return 1;
  }
  tessel_inspect::write_profile_summary(std::cout, tessel_inspect::summarize_profile(report, topology).value());
  return 0;
}
