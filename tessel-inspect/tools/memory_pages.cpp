// Writes the memory views of the workload generator's whole-machine case:
//
//   tessel_memory_pages DIR [ALLOCATIONS|MODEL[:LAYERS[:f8]] [TILE|- [uneven]]]
//
// DIR/board.html (the board page, opening on TILE), DIR/tile.svg,
// DIR/tile-used.svg (over the addresses in use) and DIR/tile.txt (that
// tile's chart), DIR/summary.txt (the board table) and
// DIR/expected.txt (what a browser must find: tile cells, the selected
// tile, its drawn regions and live-bytes steps, the regions live at its
// peak, the board's phases and the tiles with no free run of a size). ALLOCATIONS defaults to 100000; TILE to the
// tile with the highest peak. In place of ALLOCATIONS, a model name of
// `tessel generate --model` draws that model's case instead (its first
// LAYERS layers, all when 0 or absent; f8 for 8-bit weights), whose tiles
// differ as they stand. "uneven" adds to each tile a weight shard of its
// own size, live from one of the first phases on, and a staging buffer live
// in one phase of its own, so that tiles differ in use, peak phase and free
// room, as the tiles of a real model do (the views alone see them: the
// graph is not changed). For the browser check and the README pictures.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "tessel_inspect/views.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_workload/models.hpp"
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

// A model case named as MODEL[:LAYERS[:f8]], or nothing when `text` is not
// one.
std::optional<tessel_workload::ModelOptions> parse_model(std::string_view text) {
  const auto colon = text.find(':');
  tessel_workload::ModelOptions options{.model = tessel_workload::find_model(text.substr(0, colon))};
  if (options.model == nullptr) return std::nullopt;
  if (colon == std::string_view::npos) return options;
  text.remove_prefix(colon + 1);
  const auto second = text.find(':');
  std::uint64_t layers = 0;
  if (!parse(text.substr(0, second), layers) || layers > UINT32_MAX) return std::nullopt;
  options.layers = static_cast<std::uint32_t>(layers);
  if (second == std::string_view::npos) return options;
  if (text.substr(second + 1) != "f8") return std::nullopt;
  options.weights = tessel_workload::WeightType::F8;
  return options;
}

// Adds a weight shard of up to 70% of tile memory at its top, live from
// phase 0, 1 or 2 on, and a staging buffer of up to 96 KiB below it, live
// in one phase, each sized by a hash of the tile's position.
void make_uneven(tessel_package::memory_profile::MemoryProfile& profile) {
  std::uint64_t phases = 1;
  for (const auto& tile : profile.tiles) {
    for (const auto& region : tile.regions) {
      if (region.live_until != UINT64_MAX) phases = std::max(phases, region.live_until);
    }
  }
  const std::uint64_t end = std::uint64_t{profile.memory_base} + profile.memory_size;
  for (std::size_t t = 0; t < profile.tiles.size(); ++t) {
    auto& regions = profile.tiles[t].regions;
    const std::uint64_t hash = (t + 1) * 2654435761U;
    const std::uint64_t shard = (profile.memory_size * 7 / 10) * (hash % 101) / 100 / 4096 * 4096;
    const std::uint64_t staging = (hash / 101 % 13) * 8192;
    if (shard > 0) {
      regions.push_back({.address = static_cast<std::uint32_t>(end - shard), .size = static_cast<std::uint32_t>(shard),
                         .category = "home", .name = fmt::format("weight shard {}", t), .tensor = {},
                         .live_from = t % 3, .live_until = UINT64_MAX});
    }
    if (staging > 0) {
      const std::uint64_t phase = hash / 1313 % phases;
      regions.push_back({.address = static_cast<std::uint32_t>(end - shard - staging),
                         .size = static_cast<std::uint32_t>(staging), .category = "exchange_staging",
                         .name = fmt::format("staged block {}", t), .tensor = {}, .live_from = phase,
                         .live_until = phase + 1});
    }
    // Back in the profile's order: by address, then lifetime.
    std::ranges::stable_sort(regions, [](const auto& left, const auto& right) {
      return std::tie(left.address, left.live_from, left.live_until) <
             std::tie(right.address, right.live_from, right.live_until);
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t allocations = 100'000;
  std::uint64_t tile = UINT64_MAX;
  const bool uneven = argc == 5 && std::string_view(argv[4]) == "uneven";
  const auto model = argc > 2 ? parse_model(argv[2]) : std::nullopt;
  if (argc < 2 || argc > 5 || (argc > 2 && !model && !parse(argv[2], allocations)) ||
      (argc > 3 && std::string_view(argv[3]) != "-" && !parse(argv[3], tile)) || (argc == 5 && !uneven)) {
    fmt::print(stderr, "usage: tessel_memory_pages DIR [ALLOCATIONS|MODEL[:LAYERS[:f8]] [TILE|- [uneven]]]\n");
    return 2;
  }
  auto workload = model ? tessel_workload::make_model_workload(*model)
                        : tessel::Result<tessel_workload::Workload>(tessel_workload::make_workload({.allocations = allocations}));
  if (!workload) {
    fmt::print(stderr, "tessel_memory_pages: {}\n", workload.error().message);
    return 1;
  }
  const auto& graph = workload->graph;
  auto profile = tessel_runtime::allocator_memory_profile(graph);
  if (!profile) {
    fmt::print(stderr, "tessel_memory_pages: {}\n", profile.error().message);
    return 1;
  }
  if (uneven) make_uneven(*profile);
  const auto board = tessel_inspect::board_statistics(*profile, {.threads = 2});
  if (tile == UINT64_MAX) tile = board.top_tiles.empty() ? 0 : board.top_tiles.front();
  if (tile >= profile->tiles.size()) {
    fmt::print(stderr, "tessel_memory_pages: tile {} is not in the profile\n", tile);
    return 2;
  }
  const std::string title =
      model ? fmt::format("tessel memory map: {}, {} layers, {} weights", model->model->description,
                          model->layers == 0 ? model->model->layers : model->layers,
                          model->weights == tessel_workload::WeightType::F8 ? "f8" : "f16")
            : fmt::format("tessel memory map: whole-machine workload, {} allocations",
                          graph.schedule.allocations.size());
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  const auto& memory = profile->tiles[tile];
  const auto drawn = std::count_if(memory.regions.begin(), memory.regions.end(), [](const auto& region) {
    return region.size > 0 && region.live_from < region.live_until;
  });

  const auto base = profile->memory_base;
  const auto size = profile->memory_size;
  // What the page lists and draws for the tile: its regions live at the
  // peak, and its live-bytes steps within the phases its chart spans.
  const auto statistics = tessel_inspect::tile_statistics(memory, base, size, {.largest_regions = tessel_inspect::ALL_REGIONS});
  std::uint64_t chart_end = 1;
  for (const auto& region : memory.regions) {
    if (region.size == 0 || region.live_from >= region.live_until) continue;
    chart_end = std::max({chart_end, region.live_from + 1, region.live_until == UINT64_MAX ? 0 : region.live_until});
  }
  const auto steps = std::ranges::count_if(statistics.live_bytes, [&](const auto& step) { return step.phase < chart_end; });
  std::uint64_t phase_end = 1;
  for (const auto& each : board.tiles) {
    if (!each.live_bytes.empty()) phase_end = std::max(phase_end, each.live_bytes.back().phase + 1);
  }
  // A tensor the browser check asks to fit: one byte more than the median
  // tile's largest free block, so that at least half the tiles have no room.
  std::vector<std::uint64_t> free_blocks;
  for (const auto& each : board.tiles) free_blocks.push_back(each.largest_free_block);
  std::ranges::nth_element(free_blocks, free_blocks.begin() + static_cast<std::ptrdiff_t>(free_blocks.size() / 2));
  const std::uint64_t more_bytes = free_blocks.empty() ? 1 : free_blocks[free_blocks.size() / 2] + 1;
  const auto no_fit = std::ranges::count_if(board.tiles, [&](const auto& each) { return each.largest_free_block < more_bytes; });
  const bool written =
      write(directory / "board.html",
            [&](std::ostream& out) {
              tessel_inspect::write_board_html(
                  out, *profile, board,
                  {.title = title,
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
        out << fmt::format("steps {}\nphase_end {}\nat_peak {}\npeak_phase {}\nmore_bytes {}\nno_fit {}\nlargest {}\n",
                           steps, phase_end, statistics.largest_at_peak.size(),
                           statistics.peak_phase ? fmt::format("{}", *statistics.peak_phase) : std::string("none"),
                           more_bytes, no_fit,
                           statistics.largest_at_peak.empty() ? std::string("-") : statistics.largest_at_peak.front().name);
      });
  return written ? 0 : 1;
}
