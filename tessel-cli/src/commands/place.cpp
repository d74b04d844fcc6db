// tessel place: where each tile's code and static data go, and which
// transient allocations move out of their way.
//
// Per tile, the code region is placed first (clear of the tile's permanent
// allocations, those that live to the end of the program), then the data
// region (clear of those and of the code region); both ranges become the
// tile's measured-executable reservation, and the transient allocations that
// share memory elements with them are relocated.

#include "tessel/integer.hpp"
#include "tessel_io/io.hpp"
#include "tessel_runtime/placement/regions.hpp"
#include "tessel_runtime/placement/relocation.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

using tessel::AddressRange;
using tessel_compiler::Allocation;

struct PlaceOptions {
  std::filesystem::path graph;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> relocated;
  std::uint32_t code_bytes = 0x10000;
  std::uint32_t data_bytes = 0x1000;
  std::uint32_t data_alignment = 8;
  std::uint32_t runtime_end = 0x58000;
};

struct TilePlacement {
  AddressRange code;
  AddressRange data;
};

// Each tile's permanent allocations, as address ranges; tiles outside the
// schedule are left to validation.
tessel::Result<std::vector<std::vector<AddressRange>>> permanent_ranges(const tessel_compiler::Schedule& schedule) {
  std::vector<std::vector<AddressRange>> ranges(schedule.tile_count);
  for (const Allocation& allocation : schedule.allocations) {
    if (allocation.tile >= schedule.tile_count || allocation.size == 0 ||
        allocation.live_until != tessel_compiler::LIVE_TO_END || allocation.live_from >= allocation.live_until) {
      continue;
    }
    TESSEL_TRY(range, tessel_runtime::allocation_range(allocation));
    ranges[allocation.tile].push_back(range);
  }
  return ranges;
}

tessel::Result<std::vector<TilePlacement>> place_tiles(const PlaceOptions& options,
                                                       const tessel_compiler::Schedule& schedule) {
  TESSEL_TRY(ranges, permanent_ranges(schedule));
  const auto code_size = tessel::checked_align_up(options.code_bytes, tessel_runtime::MEMORY_ELEMENT_SIZE);
  if (!code_size) return tessel::fail("{} bytes of code do not fit in tile memory", options.code_bytes);
  std::vector<TilePlacement> placements;
  placements.reserve(schedule.tile_count);
  for (std::uint16_t tile = 0; tile < schedule.tile_count; ++tile) {
    TESSEL_TRY(code, tessel_runtime::executable_region_base_for_tile(
                         ranges[tile],
                         {.tile = tile, .runtime_end = options.runtime_end, .required_size = options.code_bytes}));
    TESSEL_TRY(code_end, tessel_runtime::tile_memory_end(code, *code_size));
    const AddressRange code_range{code, code_end};
    TESSEL_TRY(data, tessel_runtime::data_region_base_for_tile(ranges[tile],
                                                                {.tile = tile,
                                                                 .runtime_end = options.runtime_end,
                                                                 .required_size = options.data_bytes,
                                                                 .alignment = options.data_alignment,
                                                                 .additional_reserved = std::span(&code_range, 1)}));
    TESSEL_TRY(data_end, tessel_runtime::tile_memory_end(data, options.data_bytes));
    placements.push_back({code_range, {data, data_end}});
  }
  return placements;
}

std::string range_text(AddressRange range) { return fmt::format("[{:#x}, {:#x})", range.start, range.end); }

void place(Tool& tool, const PlaceOptions& options) {
  Progress progress(tool, is_long_input({options.graph}));
  progress.step(fmt::format("reading {}", options.graph.string()));
  auto graph = read_document(options.graph, tessel_io::read_executable_graph);
  if (!graph) {
    print_error(graph.error().message);
    tool.status = UNUSABLE;
    return;
  }
  // Planning failures are problems of a readable graph: status 1.
  const auto problem = [&](const tessel::Error& error) {
    print_error(fmt::format("{}: {}", options.graph.string(), error.message));
    tool.status = PROBLEMS;
  };
  progress.step("placing code and data");
  const auto placements = place_tiles(options, graph->schedule);
  if (!placements) return problem(placements.error());

  std::vector<tessel_runtime::ExecutableReservation> reservations;
  reservations.reserve(placements->size());
  for (const TilePlacement& placement : *placements) reservations.push_back({placement.code, placement.data});
  progress.step("relocating transient allocations");
  const std::vector<Allocation> before = graph->schedule.allocations;
  const auto moved = tessel_runtime::relocate_transient_allocations_for_executables(
      *graph, tessel_exchange::Topology::slate(), reservations);
  if (!moved) return problem(moved.error());

  std::string text;
  for (std::size_t tile = 0; tile < placements->size(); ++tile) {
    fmt::format_to(std::back_inserter(text), "tile {}: code {}, data {}\n", tile,
                   range_text((*placements)[tile].code), range_text((*placements)[tile].data));
  }
  fmt::format_to(std::back_inserter(text), "relocated {} transient allocations\n", *moved);
  const auto& after = graph->schedule.allocations;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i].address == before[i].address || !before[i].kind.is<tessel_compiler::AllocationKind::Home>()) continue;
    fmt::format_to(std::back_inserter(text), "  tensor {} on tile {}: {} -> {:#x}\n", before[i].tensor.index,
                   before[i].tile, range_text({before[i].address, before[i].address + before[i].size}),
                   after[i].address);
  }
  progress.step("writing");
  auto written = write_output(options.output, text);
  if (written && options.relocated) {
    written = tessel_io::write_file(*options.relocated, tessel_io::write_executable_graph(*graph));
  }
  if (!written) {
    print_error(written.error().message);
    tool.status = UNUSABLE;
  }
}

}  // namespace

void add_place_command(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<PlaceOptions>();
  CLI::App* command = app.add_subcommand(
      "place", "place every tile's code and static data and relocate the transient allocations in their way");
  command->footer(example("tessel place case/graph.json --code-bytes 65536 --relocated placed.json") +
                  "\nprints the code and data range of every tile and each relocated allocation;\n"
                  "code and data avoid the allocations that live to the end of the program\n");
  command->add_option("GRAPH", options->graph, "executable graph document (JSON)")->required();
  command->add_option("-o,--output", options->output, "file for the placement report (default: stdout)");
  command->add_option("--relocated", options->relocated, "write the graph with its allocations relocated here");
  command->add_option("--code-bytes", options->code_bytes, "bytes of executable code per tile");
  command->add_option("--data-bytes", options->data_bytes, "bytes of static data per tile")
      ->check(integer_range(1, 0xFFFFFFFFU));
  command->add_option("--data-alignment", options->data_alignment, "alignment of the data region, a power of two");
  command->add_option("--runtime-end", options->runtime_end, "first address past the runtime's own area");
  command->callback([&tool, options] { place(tool, *options); });
}

}  // namespace tessel_cli
