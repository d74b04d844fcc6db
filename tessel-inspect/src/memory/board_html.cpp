/*
 * Writes a self-contained HTML page about a whole board's tile memory. The page holds a summary
 * line, an SVG grid of tiles placed by physical position and coloured by peak use, a colour legend
 * with controls, a table of the highest peaks, and empty containers that the embedded script
 * fills. All text collects in one buffer, which is written to the stream in chunks. After the
 * markup comes a DATA object with constants and, for each tile, its live-byte steps and regions
 * packed as runs of base-32 numbers. Region categories and name patterns in it are kept once each
 * in shared arrays that the script looks up by index.
 */
#include "tessel_inspect/memory/board_html.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "board_page_script.hpp"
#include "drawing.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_inspect/trace/profile_timeline.hpp"
#include "tessel_package/tile_memory.hpp"

namespace tessel_inspect {

using tessel_package::memory_profile::MemoryProfile;
using tessel_package::memory_profile::MemoryRegion;

namespace {

// Rows of the board grid; the SVG height and the row labels are sized from it.
constexpr std::uint32_t BOARD_ROWS = tessel_exchange::SLATE_TILE_COUNT / BOARD_COLUMNS;
constexpr std::uint32_t CELL = 15;        // pixels per tile cell, gap included
constexpr std::uint32_t BOARD_LEFT = 28;  // room for row numbers
constexpr std::uint32_t BOARD_TOP = 16;   // room for column numbers

// 64 symbols: the first 32 end a number, the last 32 carry five more bits.
constexpr std::string_view DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
static_assert(DIGITS.size() == 64);

// Writes the value low five bits first. Every symbol but the last comes from the upper half of
// DIGITS, which means more follows, and the last comes from the lower half, so numbers need no
// separators. For example, 100 is 4 then 3, written DIGITS[36] then DIGITS[3], which is "a3";
// values under 32 take one symbol.
void append_number(fmt::memory_buffer& out, std::uint64_t value) {
  while (value >= 32) {
    out.push_back(DIGITS[32 + (value & 31U)]);
    value >>= 5U;
  }
  out.push_back(DIGITS[value]);
}

// Maps signed values to unsigned so that small magnitudes stay short: 0, -1, 1 and -2 become 0, 1,
// 2 and 3. Negatives go through -(value + 1), which cannot overflow even for the smallest int64.
std::uint64_t zigzag(std::int64_t value) {
  return value >= 0 ? static_cast<std::uint64_t>(value) * 2 : (static_cast<std::uint64_t>(-(value + 1)) * 2) + 1;
}

// `text` as a JavaScript string literal that cannot end the script element.
void append_js_string(fmt::memory_buffer& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// A name as literal pieces with the numbers between them: "layer 3 gemm" is
// the pattern ["layer ", " gemm"] with the number 3. Numbers of up to 15
// digits without a leading zero are taken apart, so they stay exact.
struct SplitName {
  std::vector<std::string_view> pieces;
  std::vector<std::uint64_t> numbers;
};

// Walks the name once. Each run of digits either becomes a number, which closes the piece before
// it, or stays inside the current piece. For example, "a007b12" gives pieces ["a007b", ""] and
// numbers [12]. pieces always has one more entry than numbers.
SplitName split_name(std::string_view name) {
  SplitName split;
  std::size_t piece_start = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    if (name[i] < '0' || name[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    // A stored value cannot keep leading zeros, so a run such as "07" stays literal. A lone "0" is
    // still taken as a number.
    if (end - i <= 15 && (name[i] != '0' || end - i == 1)) {
      std::uint64_t value = 0;
      for (std::size_t k = i; k < end; ++k) value = value * 10 + static_cast<std::uint64_t>(name[k] - '0');
      split.pieces.push_back(name.substr(piece_start, i - piece_start));
      split.numbers.push_back(value);
      piece_start = end;
    }
    i = end;
  }
  split.pieces.push_back(name.substr(piece_start));
  return split;
}

// Ends every piece with a NUL so the key tells ["a", "b"] apart from ["ab"]. Names that differ
// only in their numbers, such as "layer 3 gemm" and "layer 12 gemm", share one key.
std::string pattern_key(const SplitName& split) {
  std::string key;
  for (const auto piece : split.pieces) {
    key += piece;
    key.push_back('\0');
  }
  return key;
}

// The hover text of a tile cell.
std::string tile_text(const TileStatistics& tile, std::uint32_t capacity) {
  // A capacity of zero reports 0% rather than dividing by zero.
  const auto percent = [&](std::uint64_t bytes) {
    return capacity == 0 ? 0.0 : 100.0 * static_cast<double>(bytes) / static_cast<double>(capacity);
  };
  std::string text = fmt::format("tile {} (physical {}, row {}, column {}), {} regions", tile.logical_tile,
                                 tile.physical_tile, tile.physical_tile / BOARD_COLUMNS,
                                 tile.physical_tile % BOARD_COLUMNS, tile.region_count);
  // A tile with no peak phase gets only its header line, because the remaining lines describe the
  // peak.
  if (!tile.peak_phase) return text + "\nnothing live";
  text += fmt::format("\npeak {} bytes ({:.1f}% of {}) at phase {}", tile.peak_bytes, percent(tile.peak_bytes),
                      capacity, *tile.peak_phase);
  text += fmt::format("\nused [{}, {}) from the base, fragmentation {:.1f}%, largest free block {} bytes",
                      drawing::signed_hex(tile.lowest_start), drawing::signed_hex(tile.high_water),
                      100.0 * tile.fragmentation, tile.largest_free_block);
  const auto& category = tile.peak_by_category;
  text += fmt::format("\nat the peak: home {}, home_alias {}, exchange_staging {}", category.home,
                      category.home_alias, category.exchange_staging);
  if (category.other != 0) text += fmt::format(", other {}", category.other);
  const auto& part = tile.peak_by_part;
  text += fmt::format("\nordinary low {}, interleaved {}, ordinary high {}", part.ordinary_low, part.interleaved,
                      part.ordinary_high);
  if (part.outside != 0) text += fmt::format(", outside tile memory {}", part.outside);
  for (const auto& region : tile.largest_at_peak) {
    text += fmt::format("\n  {} bytes: {}", region.size, region.name);
  }
  return text;
}

constexpr std::string_view STYLE = R"(
body { font: 13px/1.4 sans-serif; margin: 16px 24px; color: #1f2d3d; background: #ffffff; }
h1 { font-size: 18px; margin: 0 0 4px; }
h2 { font-size: 15px; margin: 12px 0 4px; }
.summary { margin: 0 0 8px; }
.tile { cursor: pointer; stroke: #ffffff; stroke-width: 1; }
.tile:hover { stroke: #1f2d3d; }
.tile.selected { stroke: #0b5cad; stroke-width: 2.5; }
.tile.absent { cursor: default; }
.axis { fill: #666666; font-size: 10px; }
#row { display: flex; gap: 16px; align-items: flex-start; }
#colour-by { margin: 2px 0 4px; }
#colour-by input[type=number] { width: 7em; }
.note { color: #666666; font-size: 12px; margin: 0 0 4px; }
#strip-box { position: relative; }
#strip { image-rendering: pixelated; outline: 1px solid #dddddd; cursor: crosshair; position: absolute; left: 44px; top: 0; }
#strip-axes { display: block; pointer-events: none; }
#at-phase :is(td, th):nth-child(n+3) { text-align: left; }
#at-phase :is(td, th):nth-child(4) { text-align: right; }
.tile.no-fit { stroke: #0b5cad; stroke-width: 2; }
#info { white-space: pre-wrap; font-family: monospace; font-size: 12px; min-height: 9em; min-width: 34em; border: 1px solid #dddddd; padding: 6px 8px; }
#scale { display: flex; align-items: center; gap: 6px; margin: 4px 0; }
#gradient { width: 220px; height: 12px; border: 1px solid #bbbbbb; }
#chart { border: 1px solid #dddddd; }
.region { stroke: #1f2d3d; stroke-opacity: 0.4; stroke-width: 0.5; }
.region.hot { stroke: #c0392b; stroke-opacity: 1; stroke-width: 2.5; }
#chart { cursor: crosshair; }
table { border-collapse: collapse; font-size: 12px; }
td, th { padding: 1px 8px; text-align: right; border-bottom: 1px solid #eeeeee; white-space: nowrap; }
td:last-child, th:last-child { text-align: left; }
)";

}  // namespace

// board.tiles must have an entry for every entry of profile.tiles, at the same index, and each
// top_tiles value must index board.tiles. out receives nothing until the first flush.
void write_board_html(std::ostream& out, const MemoryProfile& profile, const BoardStatistics& board,
                      const BoardPageOptions& options) {
  fmt::memory_buffer page;
  // it stays valid across flush, because clearing keeps the same buffer object and a back inserter
  // refers only to that object.
  auto it = std::back_inserter(page);
  const auto flush = [&] {
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    page.clear();
  };

  const auto percent = [&](std::uint64_t bytes) {
    return board.memory_size == 0 ? 0.0 : 100.0 * static_cast<double>(bytes) / board.memory_size;
  };
  const std::string title = drawing::escaped(options.title);
  fmt::format_to(it, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>{}</title>\n",
                 title);
  fmt::format_to(it, "<style>{}</style>\n</head>\n<body>\n<h1>{}</h1>\n", STYLE, title);
  fmt::format_to(it,
                 "<p class=\"summary\">{} tiles, {} bytes of tile memory each from {}. Peak live bytes: max {} "
                 "({:.1f}%), median {} ({:.1f}%), 99th percentile {} ({:.1f}%); {} tiles above {}% of capacity.</p>\n",
                 profile.tiles.size(), board.memory_size, drawing::hex(board.memory_base), board.max_peak,
                 percent(board.max_peak), board.median_peak, percent(board.median_peak), board.p99_peak,
                 percent(board.p99_peak), board.above_threshold.size(), board.threshold_percent);

  // Which statistics sit at each physical position.
  std::vector<const TileStatistics*> at(tessel_exchange::SLATE_TILE_COUNT, nullptr);
  for (const auto& tile : board.tiles) {
    // Physical numbers past the board are dropped. When two tiles claim one position, the first in
    // board.tiles is drawn.
    if (tile.physical_tile < at.size() && at[tile.physical_tile] == nullptr) at[tile.physical_tile] = &tile;
  }
  const std::uint32_t board_width = BOARD_LEFT + BOARD_COLUMNS * CELL;
  const std::uint32_t board_height = BOARD_TOP + BOARD_ROWS * CELL;
  fmt::format_to(it, "<svg id=\"board\" xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                     "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\">\n",
                 board_width, board_height);
  for (std::uint32_t column = 0; column < BOARD_COLUMNS; column += 4) {
    fmt::format_to(it, "<text class=\"axis\" x=\"{}\" y=\"11\">{}</text>", BOARD_LEFT + column * CELL, column);
  }
  for (std::uint32_t row = 0; row < BOARD_ROWS; ++row) {
    fmt::format_to(it, "<text class=\"axis\" x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>", BOARD_LEFT - 4,
                   BOARD_TOP + row * CELL + 11, row);
  }
  fmt::format_to(it, "\n<g id=\"tiles\">\n");
  for (std::uint32_t physical = 0; physical < at.size(); ++physical) {
    // This reads as (physical % BOARD_COLUMNS) * CELL, so cells fill the grid row by row in
    // physical order.
    const std::uint32_t x = BOARD_LEFT + physical % BOARD_COLUMNS * CELL;
    const std::uint32_t y = BOARD_TOP + physical / BOARD_COLUMNS * CELL;
    const TileStatistics* tile = at[physical];
    if (tile == nullptr) {
      fmt::format_to(it,
                     "<rect class=\"tile absent\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#f0f0f0\">"
                     "<title>physical tile {} (row {}, column {}): not in the profile</title></rect>\n",
                     x, y, CELL, CELL, physical, physical / BOARD_COLUMNS, physical % BOARD_COLUMNS);
      continue;
    }
    // The fill is the peak as a fraction of capacity, with a divisor of at least 1 so a zero
    // memory size cannot divide by zero. peak_colour clamps anything above 1 to its darkest
    // colour, and tiles with nothing live are grey.
    const std::string fill =
        tile->peak_phase ? drawing::peak_colour(static_cast<double>(tile->peak_bytes) / std::max(board.memory_size, 1U))
                         : std::string("#e0e0e0");
    fmt::format_to(it,
                   "<rect class=\"tile\" data-tile=\"{}\" data-peak=\"{}\" data-headroom=\"{}\" data-free=\"{}\" "
                   "x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\"><title>",
                   tile->logical_tile, tile->peak_bytes, tile->headroom, tile->largest_free_block, x, y, CELL, CELL,
                   fill);
    // The hover text is escaped, so region names containing < or & cannot break the markup.
    drawing::append_escaped(page, tile_text(*tile, board.memory_size));
    fmt::format_to(it, "</title></rect>\n");
  }
  fmt::format_to(it, "</g>\n</svg>\n");

  fmt::format_to(it,
                 "<div id=\"scale\"><span id=\"scale-what\">peak live bytes:</span> <span id=\"scale-low\">0</span><svg id=\"gradient\" "
                 "xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 220 12\" preserveAspectRatio=\"none\">");
  // 44 strips of 5 units fill the 220-unit viewBox, matching the 220px width that STYLE gives
  // #gradient. Each strip takes the colour at its midpoint, (step + 0.5) / 44.
  for (int step = 0; step < 44; ++step) {
    fmt::format_to(it, "<rect x=\"{}\" y=\"0\" width=\"5\" height=\"12\" fill=\"{}\"/>", step * 5,
                   drawing::peak_colour((step + 0.5) / 44.0));
  }
  fmt::format_to(it,
                 "</svg><span id=\"scale-high\">{} bytes (capacity)</span> &#160; scale to: "
                 "<label><input type=\"radio\" name=\"scale\" value=\"capacity\" checked> capacity</label> "
                 "<label><input type=\"radio\" name=\"scale\" value=\"board\"> highest peak</label></div>\n",
                 board.memory_size);
  fmt::format_to(it,
                 "<div id=\"colour-by\">colour tiles by: "
                 "<label><input type=\"radio\" name=\"colour\" value=\"use\" checked> peak live bytes</label> "
                 "<label><input type=\"radio\" name=\"colour\" value=\"headroom\"> headroom at the peak</label> "
                 "<label><input type=\"radio\" name=\"colour\" value=\"free\"> largest free run at the peak</label> "
                 "<label><input type=\"radio\" name=\"colour\" value=\"phase\"> live bytes at phase</label> "
                 "<input type=\"number\" id=\"phase\" min=\"0\" value=\"0\"> &#160; "
                 "<label>mark tiles where <input type=\"number\" id=\"fits\" min=\"0\" placeholder=\"bytes\"> "
                 "more bytes do not fit</label> <span id=\"fits-count\"></span></div>\n");
  fmt::format_to(it,
                 "<h2>Live bytes of every tile over phases</h2>\n<div class=\"note\">one row per tile in physical "
                 "order (rows of the board marked), one column per phase or group of phases, coloured by the "
                 "highest live bytes in it; hover for the tiles and phases, click to open the tile at that phase."
                 "</div>\n<div id=\"strip-box\"><canvas id=\"strip\"></canvas></div>\n");

  // The top tiles and the statistics of the one under the pointer.
  fmt::format_to(it, "<div id=\"row\">\n<div><h2>Highest peaks</h2>\n<table>\n<tr><th>logical</th><th>physical</th>"
                     "<th>peak bytes</th><th>use</th><th>peak phase</th><th>fragmentation</th><th>largest region</th></tr>\n");
  // top_tiles holds indices into board.tiles, in the order the table lists them.
  for (const std::size_t index : board.top_tiles) {
    const TileStatistics& tile = board.tiles[index];
    fmt::format_to(it, "<tr><td>{}</td><td>{}</td><td>{}</td><td>{:.1f}%</td><td>{}</td><td>{:.1f}%</td><td>",
                   tile.logical_tile, tile.physical_tile, tile.peak_bytes, percent(tile.peak_bytes),
                   tile.peak_phase ? fmt::format("{}", *tile.peak_phase) : std::string("-"),
                   100.0 * tile.fragmentation);
    drawing::append_escaped(page, tile.largest_at_peak.empty() ? std::string("-") : tile.largest_at_peak.front().name);
    fmt::format_to(it, "</td></tr>\n");
  }
  fmt::format_to(it, "</table>\n</div>\n<div><h2>Tile under the pointer</h2><div id=\"info\">"
                     "Hover over a tile for its statistics; click it to draw its memory below.</div></div>\n</div>\n");
  fmt::format_to(it, "<h2 id=\"chart-heading\"></h2>\n<label><input type=\"checkbox\" id=\"whole\"> whole tile "
                     "memory (otherwise the addresses in use)</label><br>\n");
  fmt::format_to(it, "\n<svg id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" "
                     "font-family=\"sans-serif\"></svg>\n");
  fmt::format_to(it, "<h2 id=\"at-phase-heading\"></h2>\n<div class=\"note\">click the chart above to list "
                     "another phase</div>\n<table id=\"at-phase\"></table>\n");
  // The static markup is written out before the data is built, so from here on the buffer holds
  // only the script part.
  flush();

  // The embedded data: constants, then each tile's regions.
  std::uint16_t selected = board.top_tiles.empty() ? 0 : board.tiles[board.top_tiles.front()].logical_tile;
  if (options.selected) selected = *options.selected;
  // The phases the board's live bytes are drawn over: past every step.
  std::uint64_t phase_end = 1;
  // phase_end ends up one past the last step of any tile, and stays 1 when no tile has steps.
  for (const auto& tile : board.tiles) {
    if (!tile.live_bytes.empty()) phase_end = std::max(phase_end, tile.live_bytes.back().phase + 1);
  }
  fmt::format_to(it,
                 "<script>\nconst DATA = {{base: {}, size: {}, interleaved: {}, interleavedLimit: {}, maxPeak: {}, "
                 "selected: {}, phaseEnd: {}, digits: \"{}\",\n",
                 profile.memory_base, profile.memory_size, INTERLEAVED_MEMORY_BASE,
                 tessel_package::TESSEL21_INTERLEAVED_MEMORY_LIMIT, board.max_peak, selected, phase_end, DIGITS);
  // These are the same five stops as peak_colour; the script's colours match the board's only
  // while the two lists agree.
  fmt::format_to(it, "stops: [[255, 247, 188], [254, 196, 79], [236, 112, 20], [204, 76, 2], [102, 37, 6]],\n");
  fmt::format_to(it, "colours: {{home: \"{}\", home_alias: \"{}\", exchange_staging: \"{}\", other: \"{}\"}},\n",
                 drawing::category_colour("home"), drawing::category_colour("home_alias"),
                 drawing::category_colour("exchange_staging"), drawing::category_colour("other"));

  // Each map gives a string its index in order of first appearance. category_names and
  // pattern_pieces hold the same strings in index order, for the arrays written after the tiles.
  std::map<std::string, std::uint64_t, std::less<>> categories;
  std::map<std::string, std::uint64_t, std::less<>> patterns;
  // These are views into region names owned by profile, which stays alive until the arrays are
  // written.
  std::vector<std::vector<std::string_view>> pattern_pieces;
  std::vector<std::string> category_names;
  fmt::format_to(it, "tiles: [\n");
  for (std::size_t t = 0; t < profile.tiles.size(); ++t) {
    const auto& tile = profile.tiles[t];
    // The board statistics are read at the profile's own index t.
    const auto& statistics = board.tiles[t];
    fmt::format_to(it, "{{logical: {}, physical: {}, peakPhase: {}, peak: {}, headroom: {}, free: {}, freeAt: {}, live: \"",
                   tile.logical_tile, tile.physical_tile,
                   statistics.peak_phase ? fmt::format("{}", *statistics.peak_phase) : std::string("null"),
                   statistics.peak_bytes, statistics.headroom, statistics.largest_free_block,
                   statistics.largest_free_address ? fmt::format("{}", *statistics.largest_free_address)
                                                   : std::string("null"));
    // The live bytes as steps: the phase after the previous step's, and the
    // change of bytes.
    std::uint64_t last_phase = 0;
    std::int64_t last_bytes = 0;
    for (const LiveStep& step : statistics.live_bytes) {
      // Each step becomes the phase gap from the previous step (phases must not decrease) and the
      // zigzagged change in bytes. For example, steps (0, 100) and (3, 40) give 0 and 200, then 3
      // and zigzag(-60) = 119.
      append_number(page, step.phase - last_phase);
      append_number(page, zigzag(static_cast<std::int64_t>(step.bytes) - last_bytes));
      last_phase = step.phase;
      last_bytes = static_cast<std::int64_t>(step.bytes);
    }
    fmt::format_to(it, "\", regions: \"");
    // Each address is written as its difference from the previous written region, starting from
    // the memory base, so neighbouring regions cost few symbols.
    std::int64_t previous = profile.memory_base;
    for (const MemoryRegion& region : tile.regions) {
      // Empty regions and regions that are never live are left out, the same rule phase_window
      // uses.
      if (region.size == 0 || region.live_from >= region.live_until) continue;
      append_number(page, zigzag(std::int64_t{region.address} - previous));
      previous = region.address;
      append_number(page, region.size);
      append_number(page, region.live_from);
      // Lifetimes are written as lengths. Since live_from < live_until, a length is at least 1,
      // which leaves 0 to mean never freed.
      append_number(page, region.live_until == drawing::NEVER_ENDS ? 0 : region.live_until - region.live_from);
      // try_emplace receives the map size before it inserts, so a new category gets the next index
      // and an existing one keeps its own.
      const auto category = categories.try_emplace(region.category, categories.size());
      if (category.second) category_names.push_back(region.category);
      append_number(page, category.first->second);
      // Tensor ids are shifted up by one so that 0 can mean no tensor.
      append_number(page, region.tensor ? *region.tensor + 1 : 0);
      const SplitName split = split_name(region.name);
      const auto pattern = patterns.try_emplace(pattern_key(split), patterns.size());
      if (pattern.second) pattern_pieces.push_back(split.pieces);
      append_number(page, pattern.first->second);
      // The count of numbers is not written; the decoder gets it from the pattern's piece count
      // minus one. A number equal to the region's tensor id is written as 0, and any other number
      // as number + 1.
      for (const std::uint64_t number : split.numbers) {
        append_number(page, region.tensor && *region.tensor == number ? 0 : number + 1);
      }
    }
    fmt::format_to(it, "\"}},\n");
    // Flushing past 1 MiB keeps the buffer small on boards with many regions.
    if (page.size() > (1U << 20U)) flush();
  }
  fmt::format_to(it, "],\ncategories: [");
  for (const auto& name : category_names) {
    // Names go through append_js_string, and JavaScript accepts the trailing comma after the last
    // element.
    append_js_string(page, name);
    page.push_back(',');
  }
  fmt::format_to(it, "],\npatterns: [\n");
  for (const auto& pieces : pattern_pieces) {
    page.push_back('[');
    for (const auto piece : pieces) {
      append_js_string(page, piece);
      page.push_back(',');
    }
    fmt::format_to(it, "],\n");
  }
  // The script (board_page.js, embedded at build time) decodes the regions of
  // a tile and draws its chart, recolours the board and shows statistics on hover.
  fmt::format_to(it, "]}};\n\n{}</script>\n</body>\n</html>\n", tessel_embedded::board_page_script());
  // Writes the closing arrays, the script and the end of the page.
  flush();
}

}  // namespace tessel_inspect
