// Writes the memory views of the workload generator's whole-machine case:
//
//   tessel_memory_pages DIR [ALLOCATIONS [TILE]]
//
// DIR/board.html (the board page, opening on TILE), DIR/tile.svg,
// DIR/tile-used.svg (over the addresses in use) and DIR/tile.txt (that
// tile's chart), DIR/summary.txt (the board table) and
// DIR/expected.txt (what a browser must find: tile cells, the selected
// tile and its drawn regions). ALLOCATIONS defaults to 100000; TILE to the
// tile with the highest peak. For the browser check and the README pictures.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "tessel_inspect/views.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_workload/workload.hpp"

namespace {

bool parse(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool write(const std::filesystem::path& path, auto&& writer) {
  std::ofstream file(path, std::ios::binary);
  writer(file);
  file.close();
  if (!file) fmt::print(stderr, "tessel_memory_pages: cannot write {}\n", path.string());
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t allocations = 100'000;
  std::uint64_t tile = UINT64_MAX;
  if (argc < 2 || argc > 4 || (argc > 2 && !parse(argv[2], allocations)) || (argc > 3 && !parse(argv[3], tile))) {
    fmt::print(stderr, "usage: tessel_memory_pages DIR [ALLOCATIONS [TILE]]\n");
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);

  const auto workload = tessel_workload::make_workload({.allocations = allocations});
  const auto profile = tessel_runtime::allocator_memory_profile(workload.graph);
  if (!profile) {
    fmt::print(stderr, "tessel_memory_pages: {}\n", profile.error().message);
    return 1;
  }
  const auto board = tessel_inspect::board_statistics(*profile, {.threads = 2});
  if (tile == UINT64_MAX) tile = board.top_tiles.empty() ? 0 : board.top_tiles.front();
  if (tile >= profile->tiles.size()) {
    fmt::print(stderr, "tessel_memory_pages: tile {} is not in the profile\n", tile);
    return 2;
  }
  const auto& memory = profile->tiles[tile];
  const auto drawn = std::count_if(memory.regions.begin(), memory.regions.end(), [](const auto& region) {
    return region.size > 0 && region.live_from < region.live_until;
  });

  const auto base = profile->memory_base;
  const auto size = profile->memory_size;
  const bool written =
      write(directory / "board.html",
            [&](std::ostream& out) {
              tessel_inspect::write_board_html(
                  out, *profile, board,
                  {.title = fmt::format("tessel memory map: whole-machine workload, {} allocations",
                                        workload.graph.schedule.allocations.size()),
                   .selected = memory.logical_tile});
            }) &&
      write(directory / "tile.svg", [&](std::ostream& out) { tessel_inspect::write_tile_svg(out, memory, base, size); }) &&
      write(directory / "tile-used.svg",
            [&](std::ostream& out) {
              tessel_inspect::write_tile_svg(out, memory, base, size, {.width = 1000, .height = 520, .used_addresses = true});
            }) &&
      write(directory / "tile.txt",
            [&](std::ostream& out) { tessel_inspect::write_tile_chart(out, memory, base, size); }) &&
      write(directory / "summary.txt", [&](std::ostream& out) { tessel_inspect::write_board_summary(out, board); }) &&
      write(directory / "expected.txt", [&](std::ostream& out) {
        out << fmt::format("tiles {}\nselected {}\nregions {}\n", tessel_exchange::SLATE_TILE_COUNT,
                           memory.logical_tile, drawn);
      });
  return written ? 0 : 1;
}
