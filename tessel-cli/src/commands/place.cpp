// tessel place: where each tile's code and static data go, and which
// transient allocations move out of their way (`plan_tile_placements`).

#include <algorithm>
#include <numeric>

#include "document_checks.hpp"
#include "tessel_io/io.hpp"
#include "tessel_io/reports.hpp"
#include "tessel_package/tile_memory.hpp"
#include "tessel_runtime/placement/tile_placement.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

using tessel::AddressRange;

// The placement options go straight to plan_tile_placements. `relocated`, when set, also writes
// the graph document.
struct PlaceOptions {
  std::filesystem::path graph;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> relocated;
  tessel_runtime::TilePlacementOptions placement;
  OutputFormat format = OutputFormat::Text;
};

// Prints a half-open range: {0x100, 0x200} becomes "[0x100, 0x200)".
std::string range_text(AddressRange range) { return fmt::format("[{:#x}, {:#x})", range.start, range.end); }

// The report: every tile's ranges, then each moved allocation in allocation
// order (the plan lists them largest first); one that stayed where it was
// is counted but not listed.
std::string placement_text(const tessel_runtime::TilePlacementPlan& plan) {
  std::string text;
  for (std::size_t tile = 0; tile < plan.tiles.size(); ++tile) {
    fmt::format_to(std::back_inserter(text), "tile {}: code {}, data {}\n", tile, range_text(plan.tiles[tile].code),
                   range_text(plan.tiles[tile].data));
  }
  fmt::format_to(std::back_inserter(text), "relocated {} transient allocations\n", plan.relocations.size());
  // Sorts the record indices by the value each one has in plan.relocated. With relocated = {2, 0,
  // 1}, the order is {1, 2, 0}.
  std::vector<std::size_t> order(plan.relocations.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, std::ranges::less{}, [&](std::size_t record) { return plan.relocated[record]; });
  for (const std::size_t record : order) {
    const tessel_runtime::Relocation& moved = plan.relocations[record];
    // An allocation that did not move is counted in the total above but is not listed.
    if (moved.new_start == moved.old_start) continue;
    fmt::format_to(std::back_inserter(text), "  tensor {} on tile {}: {} -> {:#x}\n", moved.tensor.index, moved.tile,
                   range_text({moved.old_start, moved.old_end}), moved.new_start);
  }
  return text;
}

// Reports its own errors and sets the status instead of returning a Result. Unreadable or invalid
// input and failed output give UNUSABLE, while a graph the planner rejects gives PROBLEMS.
void place(Tool& tool, const PlaceOptions& options) {
  // An absent -o is checked as "-", so the report's standard-output destination is compared with
  // --relocated as well.
  if (auto distinct = Outputs::check({options.graph}, {options.output.value_or("-"), options.relocated}); !distinct) {
    print_error(distinct.error().message);
    tool.status = UNUSABLE;
    return;
  }
  Outputs outputs;
  Progress progress(tool, is_long_input({options.graph}));
  progress.step(fmt::format("reading {}", options.graph.string()));
  auto graph = read_document(options.graph, tessel_io::read_executable_graph);
  if (!graph) {
    print_error(graph.error().message);
    tool.status = UNUSABLE;
    return;
  }
  // The graph must pass check_graph before planning starts.
  if (auto checked = check_graph(options.graph, *graph); !checked) {
    print_error(checked.error().message);
    tool.status = UNUSABLE;
    return;
  }
  progress.step("placing code and data");
  const auto plan = tessel_runtime::plan_tile_placements(*graph, options.placement);
  if (!plan) {
    // Planning failures are problems of a readable graph: status 1.
    print_error(fmt::format("{}: {}", options.graph.string(), plan.error().message));
    tool.status = PROBLEMS;
    return;
  }
  progress.step("writing");
  // JSON lists every relocation. The text report lists only the ones that moved (see
  // placement_text).
  auto written = outputs.write(options.output, options.format == OutputFormat::Json
                                                  ? tessel_io::write_tile_placement(*plan)
                                                  : placement_text(*plan));
  // The graph is written only if the report was written.
  if (written && options.relocated) {
    written = outputs.write(*options.relocated, tessel_io::write_executable_graph(*graph));
  }
  // The commit happens only when every write succeeded, and any failure along the way gives status
  // UNUSABLE.
  if (written) written = outputs.commit();
  if (!written) {
    print_error(written.error().message);
    tool.status = UNUSABLE;
  }
}

}  // namespace

void add_place_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<PlaceOptions>();
  command.footer(example("tessel place case/graph.json --code-bytes 65536 --relocated placed.json") +
                 "\nprints the code and data range of every tile and each relocated allocation;\n"
                 "code and data avoid the allocations that live to the end of the program;\n"
                 "--format json writes a tile_placement document, every relocation included\n");
  command.add_option("GRAPH", options->graph, "executable graph document (JSON; - for standard input)")->required();
  command.add_option("-o,--output", options->output, "file for the placement report (default or -: standard output)");
  command.add_option("--relocated", options->relocated, "write the graph with its allocations relocated here (- for standard output)");
  // Code may be zero bytes, but static data must be at least one byte (see the next option).
  command.add_option("--code-bytes", options->placement.code_bytes, "bytes of executable code per tile")
      ->transform(integer_range(0, 0xFFFFFFFFU));
  command.add_option("--data-bytes", options->placement.data_bytes, "bytes of static data per tile")
      ->transform(integer_range(1, 0xFFFFFFFFU));
  // Accepts powers of two up to 2^31.
  command.add_option("--data-alignment", options->placement.data_alignment, "alignment of the data region, a power of two")
      ->transform(power_of_two(std::uint32_t{1} << 31U));
  // Bounded by the end of tile memory, TILE_MEMORY_BASE plus TILE_MEMORY_SIZE.
  command.add_option("--runtime-end", options->placement.runtime_end, "first address past the runtime's own area")
      ->transform(address_range(0, tessel_package::TILE_MEMORY_BASE + tessel_package::TILE_MEMORY_SIZE));
  add_format_option(command, options->format, "tile_placement");
  command.callback([&tool, options] { place(tool, *options); });
}

}  // namespace tessel_cli
