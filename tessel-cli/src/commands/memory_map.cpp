// tessel memory-map: one tile's memory map (text chart, SVG) or the whole
// board's (HTML page, JSON memory profile) of an executable graph.

#include <algorithm>

#include "memory_input.hpp"
#include "tessel_inspect/memory/board_html.hpp"
#include "tessel_inspect/memory/text_chart.hpp"
#include "tessel_inspect/memory/tile_svg.hpp"
#include "tessel_io/io.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

// The four outputs of the command. Text and Svg draw one tile, Json writes the memory profile
// document, and Html draws the whole board.
enum class MapFormat { Text, Json, Svg, Html };

constexpr NameTable<MapFormat, 4> MAP_FORMATS{
    {{"text", MapFormat::Text}, {"json", MapFormat::Json}, {"svg", MapFormat::Svg}, {"html", MapFormat::Html}}};

// The tile and the output are optional. An unset tile means a chosen default (see chosen_tile),
// and an unset output means standard output.
struct MemoryMapOptions {
  std::filesystem::path graph;
  MapFormat format = MapFormat::Text;
  std::optional<std::uint16_t> tile;  // logical tile; default the one with the highest peak
  std::optional<std::filesystem::path> output;
  std::uint32_t threads = 1;
  bool whole_memory = false;  // text, svg: all of tile memory rather than the addresses in use
};

using tessel_package::memory_profile::TileMemory;

// Logical tile `number` of the map.
tessel::Result<const TileMemory*> tile_numbered(const MemoryInput& input, std::uint16_t number) {
  // find_tile turns a logical tile number into an index into profile.tiles; a number it cannot
  // find ends in its error.
  TESSEL_TRY(index, find_tile(input, number));
  return &input.profile.tiles[index];
}

// The tile drawn by the text chart and the SVG: the one asked for, or the
// one with the highest peak.
tessel::Result<const TileMemory*> chosen_tile(const MemoryInput& input, std::optional<std::uint16_t> tile) {
  // A tile that was asked for must exist. Otherwise an empty profile is an error, a board without
  // top tiles falls back to the first tile, and any other board uses the first of its top_tiles.
  if (tile) return tile_numbered(input, *tile);
  if (input.profile.tiles.empty()) return tessel::fail("the memory map has no tiles");
  if (input.board.top_tiles.empty()) return &input.profile.tiles.front();
  return &input.profile.tiles[input.board.top_tiles.front()];
}

// Checks the paths, reads the graph into its memory profile and board, then writes one of the four
// formats and commits the output.
tessel::Result<void> memory_map(const Tool& tool, const MemoryMapOptions& options) {
  TESSEL_TRY_VOID(Outputs::check({options.graph}, {options.output}));
  Outputs outputs;
  Progress progress(tool, is_long_input({options.graph}));
  TESSEL_TRY(input, read_memory_input(progress, options.graph, {.threads = options.threads}));
  const auto& profile = input.profile;
  progress.step("writing the memory map");
  // With --tile, the JSON document keeps the full memory base and size but holds only that one
  // tile.
  if (options.format == MapFormat::Json && options.tile) {
    TESSEL_TRY(tile, tile_numbered(input, *options.tile));
    tessel_package::memory_profile::MemoryProfile one{
        .memory_base = profile.memory_base, .memory_size = profile.memory_size, .tiles = {*tile}};
    TESSEL_TRY_VOID(outputs.write(options.output, tessel_io::write_memory_profile(one)));
  } else if (options.format == MapFormat::Json) {
    TESSEL_TRY_VOID(outputs.write(options.output, tessel_io::write_memory_profile(profile)));
  } else if (options.format == MapFormat::Html) {
    // Looks the tile up only to reject an unknown number before the page is streamed; the page
    // itself takes the number as its selected tile.
    if (options.tile) TESSEL_TRY_VOID(find_tile(input, *options.tile));
    const tessel_inspect::BoardPageOptions page{
        .title = fmt::format("{} memory map", options.graph.filename().string()), .selected = options.tile};
    TESSEL_TRY_VOID(outputs.stream(options.output, [&](std::ostream& out) -> tessel::Result<void> {
      tessel_inspect::write_board_html(out, profile, input.board, page);
      return {};
    }));
  } else {
    TESSEL_TRY(tile, chosen_tile(input, options.tile));
    TESSEL_TRY_VOID(outputs.stream(options.output, [&](std::ostream& out) -> tessel::Result<void> {
      // The SVG's option and the chart's option mean opposite things, so the flag is negated for
      // the SVG and passed as it is to the chart.
      if (options.format == MapFormat::Svg) {
        tessel_inspect::write_tile_svg(out, *tile, profile.memory_base, profile.memory_size,
                                       {.used_addresses = !options.whole_memory});
      } else {
        tessel_inspect::write_tile_chart(out, *tile, profile.memory_base, profile.memory_size,
                                         {.whole_memory = options.whole_memory});
      }
      return {};
    }));
  }
  // Nothing reaches its destination until this commit succeeds.
  return outputs.commit();
}

}  // namespace

void add_memory_map_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<MemoryMapOptions>();
  command.footer(example("tessel memory-map case/graph.json --format html -o board.html") +
                 "\ntext: a chart of one tile's addresses over phases, for a terminal;\n"
                 "svg: the same tile as a picture; html: the whole board as one self-contained page;\n"
                 "json: the memory profile document. --tile picks the tile (text, svg), the tile\n"
                 "the page opens on (html; by default the tile with the highest peak) or the one\n"
                 "tile the document holds (json; by default every tile). text and svg span the\n"
                 "addresses in use; --whole-memory spans all of tile memory.\n"
                 "exit status 0 written, 2 unusable input\n");
  command.add_option("GRAPH", options->graph, "executable graph document (JSON; - for standard input)")->required();
  add_named_option(command, "--format", options->format, MAP_FORMATS, "text, json, svg or html");
  // Any 16-bit number is accepted here; whether that tile exists is checked after reading, through
  // find_tile.
  command.add_option("--tile", options->tile, "logical tile to draw")->transform(integer_range(0, 65535));
  command.add_option("-o,--output", options->output, "file to write (default or -: standard output)");
  command.add_flag("--whole-memory", options->whole_memory, "text, svg: draw all of tile memory, not only the addresses in use");
  command.add_option("--threads", options->threads, "threads for the map and its statistics")
      ->transform(integer_range(1, 256));
  command.callback([&tool, options] { finish(tool, memory_map(tool, *options)); });
}

}  // namespace tessel_cli
