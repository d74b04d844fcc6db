/*
 * Renders tile and board memory reports as plain text. write_tile_chart sizes a grid of address
 * rows by phase columns in grid_for. cell_owners then gives each cell the region that fills most
 * of it, and the chart prints the grid, a peak marker and a legend. Symbols are one per drawn
 * region, or one per category when the drawn regions outnumber the symbol set. write_tile_summary
 * and write_board_summary print figures already computed by the statistics code. Every writer
 * builds its text in an fmt memory buffer and writes it to the stream once, at the end.
 */
#include "tessel_inspect/memory/text_chart.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "drawing.hpp"

namespace tessel_inspect {

using tessel_package::memory_profile::MemoryRegion;
using tessel_package::memory_profile::TileMemory;

namespace {

constexpr std::string_view REGION_SYMBOLS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// As SIZE_MAX, this value sorts after every region index, which write_tile_chart relies on when it
// drops it from the drawn list.
constexpr std::size_t NO_REGION = SIZE_MAX;

// Division rounded up: 10 over 4 gives 3.
std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) { return value / divisor + (value % divisor != 0); }

// The smallest power of two whose rows fit `span` bytes into `slots` rows. A span of 5000 over 64
// rows needs 79 bytes per row, which becomes 128. A span of 0 gives 1.
std::uint64_t fitting_power_of_two(std::uint64_t span, std::uint64_t slots) {
  return std::bit_ceil(std::max<std::uint64_t>(ceil_div(span, std::max<std::uint64_t>(slots, 1)), 1));
}

char category_symbol(std::string_view category) {
  if (category == "home") return 'h';
  if (category == "home_alias") return 'a';
  if (category == "exchange_staging") return 's';
  return 'o';
}

struct Grid {
  std::uint64_t address = 0;  // first address drawn
  std::uint64_t bytes_per_row = 1;
  std::uint64_t rows = 0;
  std::uint64_t first_phase = 0;
  std::uint64_t phases_per_column = 1;
  std::uint64_t columns = 0;
};

Grid grid_for(const TileMemory& tile, std::uint32_t memory_base, std::uint32_t memory_size,
              const TextChartOptions& options) {
  // Regions reaching outside tile memory are drawn clipped at its bounds.
  const std::uint64_t memory_end = std::uint64_t{memory_base} + memory_size;
  std::uint64_t low = memory_base;
  std::uint64_t high = memory_end;
  // Unless the whole memory is requested, the grid zooms to the extent of the live regions,
  // clipped to tile memory.
  if (!options.whole_memory) {
    bool any = false;
    for (const auto& region : tile.regions) {
      if (region.size == 0 || region.live_from >= region.live_until) continue;
      const std::uint64_t start = std::clamp<std::uint64_t>(region.address, memory_base, memory_end);
      const std::uint64_t end = std::clamp<std::uint64_t>(std::uint64_t{region.address} + region.size, memory_base, memory_end);
      if (start == end) continue;
      low = any ? std::min(low, start) : start;
      high = any ? std::max(high, end) : end;
      any = true;
    }
    // With no live region, high equals low. With the automatic row size this gives zero rows,
    // which write_tile_chart reports as having no live regions.
    if (!any) high = low;
  }
  Grid grid;
  grid.bytes_per_row = options.bytes_per_row != 0 ? options.bytes_per_row : fitting_power_of_two(high - low, options.max_rows);
  // The start is rounded down to a row boundary, so row labels are multiples of the row size. A
  // low of 0x60010 with 0x100 bytes per row starts at 0x60000.
  grid.address = low / grid.bytes_per_row * grid.bytes_per_row;
  grid.rows = ceil_div(high - grid.address, grid.bytes_per_row);

  const auto window = drawing::phase_window(tile);
  grid.first_phase = window.first;
  const std::uint64_t phases = window.end - window.first;
  // 250 phases over at most 100 columns give 3 phases per column and 84 columns.
  grid.phases_per_column = options.phases_per_column != 0 ? options.phases_per_column
                                                          : std::max<std::uint64_t>(ceil_div(phases, options.max_columns), 1);
  grid.columns = ceil_div(phases, grid.phases_per_column);
  return grid;
}

// For each cell, row by row, the index of the region drawn there.
std::vector<std::size_t> cell_owners(const TileMemory& tile, const Grid& grid) {
  struct Best {
    std::uint64_t weight = 0;
    std::size_t region = NO_REGION;
  };
  std::vector<Best> best(grid.rows * grid.columns);
  const std::uint64_t grid_end = grid.address + grid.rows * grid.bytes_per_row;
  const std::uint64_t phase_end = grid.first_phase + grid.columns * grid.phases_per_column;
  for (std::size_t i = 0; i < tile.regions.size(); ++i) {
    const MemoryRegion& region = tile.regions[i];
    if (region.size == 0 || region.live_from >= region.live_until) continue;
    const std::uint64_t start = std::max<std::uint64_t>(region.address, grid.address);
    const std::uint64_t end = std::min(std::uint64_t{region.address} + region.size, grid_end);
    const std::uint64_t from = std::max(region.live_from, grid.first_phase);
    const std::uint64_t until = std::min(region.live_until, phase_end);
    // Regions that fall wholly outside the grid in address or in phase own no cell.
    if (start >= end || from >= until) continue;
    for (std::uint64_t row = (start - grid.address) / grid.bytes_per_row;
         row < ceil_div(end - grid.address, grid.bytes_per_row); ++row) {
      const std::uint64_t row_start = grid.address + row * grid.bytes_per_row;
      const std::uint64_t bytes = drawing::overlap(start, end, row_start, row_start + grid.bytes_per_row);
      for (std::uint64_t column = (from - grid.first_phase) / grid.phases_per_column;
           column < ceil_div(until - grid.first_phase, grid.phases_per_column); ++column) {
        const std::uint64_t column_start = grid.first_phase + column * grid.phases_per_column;
        // The weight is the bytes the region shares with the row times the phases it shares with
        // the column.
        const std::uint64_t weight = bytes * drawing::overlap(from, until, column_start, column_start + grid.phases_per_column);
        Best& cell = best[row * grid.columns + column];
        // The largest weight wins. On equal weight the smaller region wins, so a small region is
        // not hidden under a large one. On equal size, the region seen first keeps the cell.
        const bool wins = cell.region == NO_REGION || weight > cell.weight ||
                          (weight == cell.weight && region.size < tile.regions[cell.region].size);
        if (wins) cell = {weight, i};
      }
    }
  }
  std::vector<std::size_t> owners(best.size());
  std::transform(best.begin(), best.end(), owners.begin(), [](const Best& cell) { return cell.region; });
  return owners;
}

}  // namespace

void write_tile_chart(std::ostream& out, const TileMemory& tile, std::uint32_t memory_base, std::uint32_t memory_size,
                      const TextChartOptions& options) {
  // Only the peak is needed here, so no largest regions are collected.
  const TileStatistics statistics = tile_statistics(tile, memory_base, memory_size, {.largest_regions = 0});
  const Grid grid = grid_for(tile, memory_base, memory_size, options);
  const std::vector<std::size_t> owners = cell_owners(tile, grid);

  // Symbols: one per drawn region while they last, else one per category.
  std::vector<std::size_t> drawn(owners);
  std::sort(drawn.begin(), drawn.end());
  drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
  if (!drawn.empty() && drawn.back() == NO_REGION) drawn.pop_back();
  // REGION_SYMBOLS holds 62 symbols. Symbols go to drawn regions in ascending index order, and
  // regions that are never drawn keep '.'.
  const bool by_region = drawn.size() <= REGION_SYMBOLS.size();
  std::vector<char> symbols(tile.regions.size(), '.');
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    symbols[drawn[k]] = by_region ? REGION_SYMBOLS[k] : category_symbol(tile.regions[drawn[k]].category);
  }

  fmt::memory_buffer text;
  auto it = std::back_inserter(text);
  fmt::format_to(it, "tile {} (physical {}): {} regions", tile.logical_tile, tile.physical_tile, tile.regions.size());
  if (statistics.peak_phase) {
    fmt::format_to(it, ", peak {} bytes at phase {}", statistics.peak_bytes, *statistics.peak_phase);
  }
  // An empty grid prints only the header line and this notice.
  if (grid.rows == 0 || grid.columns == 0) {
    fmt::format_to(it, "\nno live regions\n");
    out << fmt::to_string(text);
    return;
  }
  fmt::format_to(it, "\n{} bytes per row, {} phase{} per column\n", grid.bytes_per_row, grid.phases_per_column,
                 grid.phases_per_column == 1 ? "" : "s");

  // Rows read "0x60000 | aa..", so cells start after the widest address and " | ".
  const std::string last_address = drawing::hex(grid.address + grid.rows * grid.bytes_per_row);
  // The width is at least 5 so that the word "phase" fits in the gutter, and the gutter adds 3 for
  // " | ".
  const std::size_t address_width = std::max<std::size_t>(last_address.size(), 5);
  const std::size_t gutter = address_width + 3;
  // Phase labels every ten columns, each where its column starts.
  std::string labels(gutter, ' ');
  labels.replace(0, 5, "phase");
  for (std::uint64_t column = 0; column < grid.columns; column += 10) {
    const std::string label = fmt::format("{}", grid.first_phase + column * grid.phases_per_column);
    const std::size_t at = gutter + static_cast<std::size_t>(column);
    if (labels.size() < at) labels.resize(at, ' ');
    // A label that would start inside the previous, longer label is dropped rather than
    // overlapping it.
    if (labels.size() > at) continue;
    labels += label;
  }
  fmt::format_to(it, "{}\n", labels);
  for (std::uint64_t row = 0; row < grid.rows; ++row) {
    fmt::format_to(it, "{:<{}} | ", drawing::hex(grid.address + row * grid.bytes_per_row), address_width);
    for (std::uint64_t column = 0; column < grid.columns; ++column) {
      const std::size_t owner = owners[row * grid.columns + column];
      text.push_back(owner == NO_REGION ? '.' : symbols[owner]);
    }
    text.push_back('\n');
  }
  fmt::format_to(it, "{}\n", last_address);
  if (statistics.peak_phase) {
    // The marker goes under the column that holds the peak phase, with an empty string padded to
    // the gutter plus that column.
    const std::uint64_t column = (*statistics.peak_phase - grid.first_phase) / grid.phases_per_column;
    fmt::format_to(it, "{:{}}^ peak\n", "", gutter + column);
  }

  // Wholly-outside regions own no cell, so the hidden count below excludes them.
  const drawing::MemoryBounds bounds{memory_base, std::uint64_t{memory_base} + memory_size};
  if (by_region) {
    for (const std::size_t i : drawn) {
      const MemoryRegion& region = tile.regions[i];
      const std::string tensor = region.tensor ? fmt::format("tensor {}", *region.tensor) : std::string("no tensor");
      fmt::format_to(it, "{}  {:<16}  [{}, {})  phases {}  {}  {}{}\n", symbols[i], region.category,
                     drawing::hex(region.address), drawing::hex(std::uint64_t{region.address} + region.size),
                     drawing::phase_range(region.live_from, region.live_until), tensor, region.name,
                     bounds.clips(region) ? "  (clipped)" : "");
    }
  } else {
    fmt::format_to(it, "h home  a home_alias  s exchange_staging  o other\n");
  }
  std::uint64_t live = 0;
  std::uint64_t clipped = 0;
  std::uint64_t outside = 0;  // wholly outside tile memory: nothing to draw
  for (const MemoryRegion& region : tile.regions) {
    if (region.size == 0 || region.live_from >= region.live_until) continue;
    ++live;
    if (!bounds.clips(region)) continue;
    ++clipped;
    if (std::uint64_t{region.address} + region.size <= bounds.base || region.address >= bounds.end) ++outside;
  }
  // Live regions that own no cell are counted as hidden under others.
  if (live > drawn.size() + outside) fmt::format_to(it, "regions hidden under others: {}\n", live - drawn.size() - outside);
  if (clipped > 0) {
    fmt::format_to(it, "regions reaching outside tile memory [{}, {}), drawn clipped at its bounds: {}\n",
                   drawing::hex(bounds.base), drawing::hex(bounds.end), clipped);
  }
  out << fmt::to_string(text);
}

void write_tile_summary(std::ostream& out, const TileStatistics& tile, std::uint32_t memory_size, bool at_peak) {
  fmt::memory_buffer text;
  auto it = std::back_inserter(text);
  const auto share = [](std::uint64_t bytes, std::uint64_t whole) {
    // A memory size of zero gives 0% rather than a division by zero.
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(bytes) / static_cast<double>(whole);
  };
  fmt::format_to(it, "tile {} (physical {}, row {}, column {}), {} regions\n", tile.logical_tile, tile.physical_tile,
                 tile.physical_tile / 64, tile.physical_tile % 64, tile.region_count);
  if (tile.peak_phase) {
    fmt::format_to(it, "peak {} bytes ({:.1f}% of {}) at phase {}\n", tile.peak_bytes,
                   share(tile.peak_bytes, memory_size), memory_size, *tile.peak_phase);
  } else {
    fmt::format_to(it, "nothing live; {} bytes of tile memory\n", memory_size);
  }
  fmt::format_to(it, "headroom {} bytes ({:.1f}%); largest free run ", tile.headroom, share(tile.headroom, memory_size));
  if (tile.largest_free_address) {
    const std::uint64_t start = *tile.largest_free_address;
    fmt::format_to(it, "{} bytes at [{}, {})\n", tile.largest_free_block, drawing::hex(start),
                   drawing::hex(start + tile.largest_free_block));
  } else {
    fmt::format_to(it, "none: tile memory is full\n");
  }

  // The summary prints either the step table or, when asked for the peak, the largest regions live
  // there.
  if (!at_peak && !tile.live_bytes.empty()) {
    fmt::format_to(it, "\nlive bytes by phase ({} steps):\n{:>24} {:>10} {:>6}\n", tile.live_bytes.size(), "phases",
                   "bytes", "use");
    const auto step = [&](std::uint64_t from, std::uint64_t until, std::uint64_t bytes) {
      const bool peak = tile.peak_phase && *tile.peak_phase >= from && *tile.peak_phase < until;
      fmt::format_to(it, "{:>24} {:>10} {:>5.1f}%{}\n", drawing::phase_range(from, until), bytes,
                     share(bytes, memory_size), peak ? "  peak" : "");
    };
    // A leading step with zero bytes fills the phases before the first change.
    if (tile.live_bytes.front().phase > 0) step(0, tile.live_bytes.front().phase, 0);
    for (std::size_t k = 0; k < tile.live_bytes.size(); ++k) {
      // The last step has no following change, so it runs open-ended.
      const std::uint64_t until = k + 1 < tile.live_bytes.size() ? tile.live_bytes[k + 1].phase : drawing::NEVER_ENDS;
      step(tile.live_bytes[k].phase, until, tile.live_bytes[k].bytes);
    }
  } else if (at_peak && tile.peak_phase) {
    fmt::format_to(it, "\nlive at phase {}, largest first ({} regions):\n", *tile.peak_phase, tile.largest_at_peak.size());
    fmt::format_to(it, "{:>10} {:>6}  {:<16} {:>7}  {:<22} {:<12} {}\n", "bytes", "share", "category", "tensor",
                   "addresses", "phases", "name");
    for (const MemoryRegion& region : tile.largest_at_peak) {
      const std::string addresses = fmt::format("[{}, {})", drawing::hex(region.address),
                                                drawing::hex(std::uint64_t{region.address} + region.size));
      // Each region's share is taken of the tile's peak bytes, not of tile memory.
      fmt::format_to(it, "{:>10} {:>5.1f}%  {:<16} {:>7}  {:<22} {:<12} {}\n", region.size,
                     share(region.size, tile.peak_bytes), region.category,
                     region.tensor ? fmt::format("{}", *region.tensor) : std::string("-"), addresses,
                     drawing::phase_range(region.live_from, region.live_until), region.name);
    }
  }
  out << fmt::to_string(text);
}

void write_board_summary(std::ostream& out, const BoardStatistics& board) {
  fmt::memory_buffer text;
  auto it = std::back_inserter(text);
  // Using 1 for an empty memory size avoids dividing by zero.
  const double capacity = board.memory_size == 0 ? 1.0 : static_cast<double>(board.memory_size);
  const auto percent = [&](std::uint64_t bytes) { return 100.0 * static_cast<double>(bytes) / capacity; };
  fmt::format_to(it, "{} tiles, {} bytes of tile memory each from {}\n", board.tiles.size(), board.memory_size,
                 drawing::hex(board.memory_base));
  fmt::format_to(it, "peak live bytes: max {} ({:.1f}%), median {} ({:.1f}%), 99th percentile {} ({:.1f}%)\n",
                 board.max_peak, percent(board.max_peak), board.median_peak, percent(board.median_peak),
                 board.p99_peak, percent(board.p99_peak));
  fmt::format_to(it, "tiles above {}% of capacity: {}\n", board.threshold_percent, board.above_threshold.size());

  fmt::format_to(it, "\n{:>7} {:>8} {:>4} {:>6} {:>10} {:>6} {:>10} {:>7} {:>12} {:>8}  {}\n", "logical", "physical",
                 "row", "column", "peak bytes", "use", "peak phase", "frag", "largest free", "regions", "largest region");
  for (const std::size_t index : board.top_tiles) {
    const TileStatistics& tile = board.tiles[index];
    const std::string phase = tile.peak_phase ? fmt::format("{}", *tile.peak_phase) : std::string("-");
    // This comes from largest_at_peak, which is empty when the statistics were gathered with
    // largest_regions set to 0.
    const std::string largest = tile.largest_at_peak.empty() ? std::string("-") : tile.largest_at_peak.front().name;
    fmt::format_to(it, "{:>7} {:>8} {:>4} {:>6} {:>10} {:>5.1f}% {:>10} {:>6.1f}% {:>12} {:>8}  {}\n",
                   tile.logical_tile, tile.physical_tile, tile.physical_tile / 64, tile.physical_tile % 64,
                   tile.peak_bytes, percent(tile.peak_bytes), phase, 100.0 * tile.fragmentation,
                   tile.largest_free_block, tile.region_count, largest);
  }

  // The phases at which most tiles peak, most tiles first.
  std::vector<PeakPhaseCount> phases = board.peak_phase_histogram;
  // The histogram is ascending by phase, so the stable sort keeps phases with equal tile counts in
  // phase order.
  std::stable_sort(phases.begin(), phases.end(),
                   [](const PeakPhaseCount& left, const PeakPhaseCount& right) { return left.tiles > right.tiles; });
  if (!phases.empty()) {
    fmt::format_to(it, "\npeak phases ({} distinct), most tiles first:", board.peak_phase_histogram.size());
    // At most 8 phases are listed, with commas between them.
    for (std::size_t k = 0; k < std::min<std::size_t>(phases.size(), 8); ++k) {
      fmt::format_to(it, " phase {} ({} tiles){}", phases[k].phase, phases[k].tiles,
                     k + 1 < std::min<std::size_t>(phases.size(), 8) ? "," : "");
    }
    text.push_back('\n');
  }
  out << fmt::to_string(text);
}

}  // namespace tessel_inspect
