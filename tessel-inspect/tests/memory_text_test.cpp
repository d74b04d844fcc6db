/*
 * Tests the text views of tile memory: write_tile_chart draws regions as a grid of addresses by
 * phases with a legend, write_board_summary prints statistics across tiles, and write_tile_summary
 * prints one tile's peak, headroom and live bytes. Most tiles come from pictures read by tile_of,
 * with one row per address step and one character column per phase, so an expected chart can be
 * set against the picture that made it. The first case reads a chart's grid back as a picture and
 * compares geometry.
 */
#include <catch2/catch.hpp>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tessel_inspect/memory/text_chart.hpp"
#include "tessel_testing/memory_regions.hpp"
#include "tessel_testing/pictures.hpp"

using memory_regions::tile_of;
using tessel_inspect::TextChartOptions;
using tessel_package::memory_profile::MemoryProfile;
using tessel_package::memory_profile::TileMemory;

namespace {

// Tile memory is base 0x4C000 with size 0x9C000, i.e. [0x4c000, 0xe8000), as the clipping case
// prints.
std::string chart(const TileMemory& tile, const TextChartOptions& options) {
  std::ostringstream out;
  tessel_inspect::write_tile_chart(out, tile, 0x4C000, 0x9C000, options);
  return out.str();
}

// The drawing of a chart: from its "phase" line to the end address after
// the last row, which is a picture the shared picture reader takes.
std::string drawing_of(const std::string& chart) {
  // The +1 skips the newline so the picture starts at "phase". Only grid rows contain " | ", so
  // last_row lies in the last row. The line after it, the end address, is kept through its
  // newline, while the peak marker and legend are dropped.
  const auto start = chart.find("\nphase") + 1;
  const auto last_row = chart.rfind(" | ");
  const auto end_line = chart.find('\n', last_row) + 1;
  return chart.substr(start, chart.find('\n', end_line) + 1 - start);
}

// Where and when each region or allocation lies, in order.
template <class Records>
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>> geometry(const Records& records) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>> out;
  // Only address, size and live interval are compared, so symbols, names, categories and tensors
  // play no part.
  for (const auto& record : records) out.emplace_back(record.address, record.size, record.live_from, record.live_until);
  return out;
}

// A is [0x4c000, 0x4c020) over phases [0, 4) and B is [0x4c010, 0x4c030) over [6, 8). At phase 2,
// A, C and D make the peak: 32 + 16 + 16 = 64 bytes.
const std::string FOUR_REGIONS = R"(
0x4c000 | AAAA....
0x4c010 | AAAA..BB
0x4c020 | ..CCCCBB
0x4c030 | ..DD....
0x4c040
)";

}  // namespace

TEST_CASE("the chart of a drawn tile draws the same picture again", "[text]") {
  const auto [picture, bytes_per_row] = GENERATE(table<std::string, std::uint64_t>({
      {FOUR_REGIONS, 16},
      {R"(
0x60000 | ..AAAAAAAAAAAA
0x60040 | BBB...........
0x60080 | BBB..CCC......
0x600c0 | .....CCC..DD..
0x60100
)", 64},
      {R"(
0x4c100 | A.B.C.D.E.F.G.H.I.J.K.L
0x4c110 | .......................
0x4c120 | MMMMMMMMMMMMMMMMMMMMMMM
0x4c130
)", 16},
  }));
  CAPTURE(picture);
  const auto tile = tile_of(picture);
  const std::string text = chart(tile, {.bytes_per_row = bytes_per_row, .phases_per_column = 1});
  CAPTURE(text);
  CHECK(geometry(tessel_testing::picture(drawing_of(text))) == geometry(tile.regions));
}

TEST_CASE("a tile chart draws the peak and a legend of its regions", "[text]") {
  const auto tile = tile_of(FOUR_REGIONS);
  // Explicitly, or scaled to fit four rows.
  const auto options = GENERATE(TextChartOptions{.bytes_per_row = 16}, TextChartOptions{.max_rows = 4});
  // With max_rows 4, the regions' 64 bytes scale to 16 per row, giving the same chart. The caret
  // sits under phase 2, two past the ten-character address prefix.
  CHECK(chart(tile, options) == R"(tile 0 (physical 0): 4 regions, peak 64 bytes at phase 2
16 bytes per row, 1 phase per column
phase     0
0x4c000 | aaaa....
0x4c010 | aaaa..bb
0x4c020 | ..ccccbb
0x4c030 | ..dd....
0x4c040
            ^ peak
a  home              [0x4c000, 0x4c020)  phases [0, 4)  tensor 1  A
b  home              [0x4c010, 0x4c030)  phases [6, 8)  tensor 2  B
c  home              [0x4c020, 0x4c030)  phases [2, 6)  tensor 3  C
d  home              [0x4c030, 0x4c040)  phases [2, 4)  tensor 4  D
)");
}

TEST_CASE("a coarse chart shows the region covering most of each cell", "[text]") {
  // Halving rows and columns gives 2 rows of 4 cells. b wins its cells while holding only half of
  // each, and d, losing every cell, leaves the legend and counts as hidden.
  const auto tile = tile_of(FOUR_REGIONS);
  // Row 0x4c020 holds half of b, and c and d alike: c, the earlier, wins.
  CHECK(chart(tile, {.bytes_per_row = 32, .phases_per_column = 2}) ==
        R"(tile 0 (physical 0): 4 regions, peak 64 bytes at phase 2
32 bytes per row, 2 phases per column
phase     0
0x4c000 | aa.b
0x4c020 | .ccb
0x4c040
           ^ peak
a  home              [0x4c000, 0x4c020)  phases [0, 4)  tensor 1  A
b  home              [0x4c010, 0x4c030)  phases [6, 8)  tensor 2  B
c  home              [0x4c020, 0x4c030)  phases [2, 6)  tensor 3  C
regions hidden under others: 1
)");
}

TEST_CASE("a small region inside a larger one shows on top of it, never-freed regions run to the end", "[text]") {
  // Fields are address, size, category, name, tensor, live_from and live_until. The
  // exchange_staging region live in [0, 1) lies wholly inside its twin and is the hidden one.
  // weights has no tensor and never ends, so it fills every column, and the columns end at phase
  // 2.
  TileMemory tile{.logical_tile = 2, .physical_tile = 64, .regions = {
      {0x60000, 64, "home", "output", 5, 1, 3},
      {0x60010, 16, "home_alias", "alias", 6, 1, 2},
      {0x60040, 32, "exchange_staging", "input to layer 1", 4, 0, 2},
      {0x60040, 32, "exchange_staging", "exchange staging tensor 4", 4, 0, 1},
      {0x60060, 16, "home", "weights", {}, 0, UINT64_MAX},
  }};
  // Overlapping bytes count once: at phase 1, a's 64, c's 32 and d's 16 make 112, with b lying
  // inside a.
  CHECK(chart(tile, {.bytes_per_row = 16}) == R"(tile 2 (physical 64): 5 regions, peak 112 bytes at phase 1
16 bytes per row, 1 phase per column
phase     0
0x60000 | .aa
0x60010 | .ba
0x60020 | .aa
0x60030 | .aa
0x60040 | cc.
0x60050 | cc.
0x60060 | ddd
0x60070
           ^ peak
a  home              [0x60000, 0x60040)  phases [1, 3)  tensor 5  output
b  home_alias        [0x60010, 0x60020)  phases [1, 2)  tensor 6  alias
c  exchange_staging  [0x60040, 0x60060)  phases [0, 2)  tensor 4  input to layer 1
d  home              [0x60060, 0x60070)  phases [0, end)  no tensor  weights
regions hidden under others: 1
)");
}

TEST_CASE("a chart of many regions draws categories, and an empty tile says so", "[text]") {
  TileMemory tile{.logical_tile = 0, .physical_tile = 0, .regions = {}};
  CHECK(chart(tile, {}) == "tile 0 (physical 0): 0 regions\nno live regions\n");

  // 63 adjacent 16-byte regions, all live in [0, 1). The last starts at 0x60000 + 16 × 62 =
  // 0x603e0 and is home, since 62 is even.
  for (std::uint32_t i = 0; i < 63; ++i) {
    tile.regions.push_back({0x60000 + 16 * i, 16, i % 2 == 0 ? "home" : "exchange_staging", "r", {}, 0, 1});
  }
  // 63 regions drawn: one symbol per category.
  const std::string by_category = chart(tile, {.bytes_per_row = 16});
  CHECK(by_category.find("\n0x60000 | h\n0x60010 | s\n0x60020 | h\n") != std::string::npos);
  CHECK(by_category.ends_with("\n0x603e0 | h\n0x603f0\n          ^ peak\nh home  a home_alias  s exchange_staging  o other\n"));
  // Two regions a cell: 32 drawn, the earlier of each pair, one symbol each.
  const std::string by_region = chart(tile, {.bytes_per_row = 32});
  CHECK(by_region.find("\n0x60000 | a\n0x60020 | b\n") != std::string::npos);
  // Each 32-byte cell is split between two regions and the earlier wins, so 31 of the 63 are
  // hidden.
  CHECK(by_region.ends_with("\nregions hidden under others: 31\n"));
}

TEST_CASE("the board summary lists the distribution, the top tiles and the peak phases", "[text]") {
  // Tile 2 gets no region. The expected rows and columns fit physical = 64 × row + column, e.g.
  // 195 = 3 × 64 + 3.
  MemoryProfile profile{.memory_base = 0x4C000, .memory_size = 1000, .tiles = {}};
  const std::tuple<std::uint32_t, std::uint64_t> peaks[] = {{500, 3}, {950, 5}, {0, 0}, {950, 3}};
  for (std::uint16_t t = 0; t < 4; ++t) {
    const auto [bytes, phase] = peaks[t];
    TileMemory tile{.logical_tile = t, .physical_tile = static_cast<std::uint16_t>(t * 65), .regions = {}};
    if (bytes > 0) tile.regions.push_back({0x4C000, bytes, "home", "block " + std::to_string(t), t, phase, phase + 1});
    profile.tiles.push_back(tile);
  }
  std::ostringstream out;
  tessel_inspect::write_board_summary(out, tessel_inspect::board_statistics(profile, {.top_tiles = 3}));
  // Peaks 0, 500, 950 and 950 give median 500, the lower middle one. The tie at 950 lists tile 1
  // before tile 3, and largest free is 1000 less the peak. Tile 2, with nothing live, adds no peak
  // phase.
  CHECK(out.str() == R"(4 tiles, 1000 bytes of tile memory each from 0x4c000
peak live bytes: max 950 (95.0%), median 500 (50.0%), 99th percentile 950 (95.0%)
tiles above 90% of capacity: 2

logical physical  row column peak bytes    use peak phase    frag largest free  regions  largest region
      1       65    1      1        950  95.0%          5    0.0%           50        1  block 1
      3      195    3      3        950  95.0%          3    0.0%           50        1  block 3
      0        0    0      0        500  50.0%          3    0.0%          500        1  block 0

peak phases (2 distinct), most tiles first: phase 3 (2 tiles), phase 5 (1 tiles)
)");
}

TEST_CASE("a chart clips regions reaching outside tile memory at its bounds and marks them", "[text]") {
  auto tile = tile_of(R"(
0x4bff0 | AAAA..
0x4c000 | AAAA..
0x4c010 | ....BB
0x4c020
)");
  tile.regions.push_back({0x1000, 16, "home", "C", 3, 0, 1});  // wholly below tile memory
  // With max_rows 2, the clipped span [0x4c000, 0x4c020) gives 16 bytes per row, so both options
  // draw the same chart.
  const auto options = GENERATE(TextChartOptions{.bytes_per_row = 16}, TextChartOptions{.max_rows = 2});
  const std::string text = chart(tile, options);
  CAPTURE(text);
  CHECK(text.find("\nphase     0\n0x4c000 | aaaa..\n0x4c010 | ....bb\n") != std::string::npos);
  CHECK(text.find("0x4bff0 |") == std::string::npos);
  CHECK(text.find("a  home              [0x4bff0, 0x4c010)  phases [0, 4)  tensor 1  A  (clipped)\n"
                  "b  home              [0x4c010, 0x4c020)  phases [4, 6)  tensor 2  B\n") != std::string::npos);
  // The 2 are A and the wholly outside C; neither counts as hidden.
  CHECK(text.ends_with("regions reaching outside tile memory [0x4c000, 0xe8000), drawn clipped at its bounds: 2\n"));
  CHECK(text.find("hidden") == std::string::npos);
}

TEST_CASE("a tile's summary: live bytes by phase, or what is live at its peak, for full and empty tiles", "[text]") {
  // Tile memory [0x1000, 0x1040): full in phase 1, with A never freed.
  TileMemory full = tile_of(R"(
    phase    0123
    0x1000 | AAAA
    0x1020 | .BB.
    0x1040
  )");
  // Keeping A alive forever makes the last step [3, end) hold 32 bytes instead of falling to zero.
  full.regions.front().live_until = UINT64_MAX;
  // GENERATE_REF lets the table use the local full. At phase 1 each region holds 32 of 64 bytes,
  // 50.0%. The empty tile 7 at physical 70 is row 1, column 6 and has all 64 bytes free.
  const auto [tile, at_peak, expected] = GENERATE_REF(table<TileMemory, bool, std::string>({
      {full, false,
       "tile 0 (physical 0, row 0, column 0), 2 regions\n"
       "peak 64 bytes (100.0% of 64) at phase 1\n"
       "headroom 0 bytes (0.0%); largest free run none: tile memory is full\n\n"
       "live bytes by phase (3 steps):\n"
       "                  phases      bytes    use\n"
       "                  [0, 1)         32  50.0%\n"
       "                  [1, 3)         64 100.0%  peak\n"
       "                [3, end)         32  50.0%\n"},
      {full, true,
       "tile 0 (physical 0, row 0, column 0), 2 regions\n"
       "peak 64 bytes (100.0% of 64) at phase 1\n"
       "headroom 0 bytes (0.0%); largest free run none: tile memory is full\n\n"
       "live at phase 1, largest first (2 regions):\n"
       "     bytes  share  category          tensor  addresses              phases       name\n"
       "        32  50.0%  home                   1  [0x1000, 0x1020)       [0, end)     A\n"
       "        32  50.0%  home                   2  [0x1020, 0x1040)       [1, 3)       B\n"},
      {TileMemory{.logical_tile = 7, .physical_tile = 70, .regions = {}}, true,
       "tile 7 (physical 70, row 1, column 6), 0 regions\n"
       "nothing live; 64 bytes of tile memory\n"
       "headroom 64 bytes (100.0%); largest free run 64 bytes at [0x1000, 0x1040)\n"},
  }));
  const auto statistics = tessel_inspect::tile_statistics(tile, 0x1000, 64, {.largest_regions = tessel_inspect::ALL_REGIONS});
  std::ostringstream out;
  tessel_inspect::write_tile_summary(out, statistics, 64, at_peak);
  CHECK(out.str() == expected);
}
