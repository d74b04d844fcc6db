// tessel stats: how full the tiles of an executable graph get, when, and
// with what, as the board summary table.

#include "memory_input.hpp"
#include "tessel_inspect/memory/text_chart.hpp"
#include "tessel_io/reports.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

using tessel_inspect::TileSort;

// Each name is a --sort value. The footer text in add_stats_command lists these names too, so the
// two change together.
constexpr NameTable<TileSort, 6> TILE_SORTS{{{"peak_bytes", TileSort::PeakBytes},
                                             {"high_water", TileSort::HighWater},
                                             {"fragmentation", TileSort::Fragmentation},
                                             {"largest_free_block", TileSort::LargestFreeBlock},
                                             {"region_count", TileSort::RegionCount},
                                             {"logical_tile", TileSort::LogicalTile}}};

// CLI11 fills these through the shared pointer, and stats reads them in the callback.
struct StatsOptions {
  std::filesystem::path graph;
  // Being optional tells "no --tile" apart from tile 0, which is a valid logical tile.
  std::optional<std::uint16_t> tile;  // logical tile to describe alone
  bool at_peak = false;               // with `tile`: every region live at its peak
  std::optional<std::filesystem::path> output;
  // This carries --threshold, --top and --threads. It is handed to read_memory_input, and a copy
  // of it goes to board_statistics for a single tile.
  tessel_inspect::StatisticsOptions statistics;
  TileSort sort = TileSort::PeakBytes;
  OutputFormat format = OutputFormat::Text;
};

// The whole-board input and its statistics are read first. With --tile, the board is then rebuilt
// from that tile alone, and the top tiles are chosen from whichever board remains. The output is
// the JSON document or the text summary, and commit runs only after the write succeeded.
tessel::Result<void> stats(const Tool& tool, const StatsOptions& options) {
  TESSEL_TRY_VOID(Outputs::check({options.graph}, {options.output}));
  Outputs outputs;
  Progress progress(tool, is_long_input({options.graph}));
  TESSEL_TRY(input, read_memory_input(progress, options.graph, options.statistics));
  if (options.tile) {
    // The statistics of the one tile, as a map of that tile alone.
    TESSEL_TRY(index, find_tile(input, *options.tile));
    // This is a copy, so --at-peak widens largest_regions for this one tile while options stays
    // const.
    auto statistics = options.statistics;
    if (options.at_peak) statistics.largest_regions = tessel_inspect::ALL_REGIONS;
    // The one-tile profile keeps the board's memory_base and memory_size, so its statistics are
    // measured against the same tile memory.
    const tessel_package::memory_profile::MemoryProfile one{.memory_base = input.profile.memory_base,
                                                            .memory_size = input.profile.memory_size,
                                                            .tiles = {input.profile.tiles[index]}};
    // This replaces the whole-board statistics. Afterwards input.board.tiles holds only this tile,
    // and the text writer reads it as front().
    input.board = tessel_inspect::board_statistics(one, statistics);
  }
  // The top tiles are chosen after any narrowing, so with --tile they come from that single tile.
  // Their count is --top.
  input.board.top_tiles = tessel_inspect::top_tiles_by(input.board, options.sort, options.statistics.top_tiles);
  progress.step("writing the summary");
  // The JSON form writes input.board as it stands: the whole board, or the single tile when --tile
  // was given.
  if (options.format == OutputFormat::Json) {
    TESSEL_TRY_VOID(outputs.write(options.output, tessel_io::write_memory_statistics(input.board)));
  } else {
    TESSEL_TRY_VOID(outputs.stream(options.output, [&](std::ostream& out) -> tessel::Result<void> {
      // With --tile, the board was rebuilt from one tile above, so front() is that tile.
      if (options.tile) {
        tessel_inspect::write_tile_summary(out, input.board.tiles.front(), input.board.memory_size, options.at_peak);
      } else {
        tessel_inspect::write_board_summary(out, input.board);
      }
      return {};
    }));
  }
  // This is reached only when the write returned no failure.
  return outputs.commit();
}

}  // namespace

// The options live in a shared pointer that the callback captures, so they outlive this function.
void add_stats_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<StatsOptions>();
  command.footer(example("tessel stats case/graph.json --threshold 80 --top 5") +
                 "\nprints the board summary: tile-memory capacity, the distribution of the tiles'\n"
                 "peak live bytes, the tiles above the threshold, the top tiles with their\n"
                 "statistics and the phases at which tiles peak. --sort chooses the top tiles:\n"
                 "the highest peak_bytes (default), high_water, fragmentation or region_count,\n"
                 "the smallest largest_free_block, or the first by logical_tile. --format json\n"
                 "writes a memory_statistics document: every tile's statistics and the summary.\n"
                 "--tile N describes one logical tile: its peak, the headroom and largest free run\n"
                 "at the peak, and its live bytes in every phase; with --at-peak, every region\n"
                 "live at its peak phase instead, largest first (the JSON document holds that tile\n"
                 "alone, with every region live at its peak in largest_at_peak):\n"
                 "  tessel stats case/graph.json --tile 5 --at-peak\n"
                 "exit status 0 written, 2 unusable input\n");
  command.add_option("GRAPH", options->graph, "executable graph document (JSON; - for standard input)")->required();
  command.add_option("-o,--output", options->output, "file to write (default or -: standard output)");
  // The range 0 to 65535 matches the uint16_t field.
  command.add_option("--tile", options->tile, "describe this logical tile alone")->transform(integer_range(0, 65535));
  command.add_flag("--at-peak", options->at_peak, "with --tile: list every region live at the tile's peak phase")
      ->needs("--tile");
  command.add_option("--threshold", options->statistics.threshold_percent,
                     "list the tiles whose peak is above this percent of tile memory")
      ->transform(integer_range(0, 100));
  command.add_option("--top", options->statistics.top_tiles, "tiles with the highest peaks to describe")
      ->transform(integer_range(0, 65536));
  command.add_option("--threads", options->statistics.threads, "threads for the map and its statistics")
      ->transform(integer_range(1, 256));
  add_named_option(command, "--sort", options->sort, TILE_SORTS, "what the top tiles are chosen by");
  add_format_option(command, options->format, "memory_statistics");
  // finish receives the Result of stats. tool is captured by reference, so it must outlive
  // parsing.
  command.callback([&tool, options] { finish(tool, stats(tool, *options)); });
}

}  // namespace tessel_cli
