/*
 * Checks the SVG drawing of one tile's memory and the HTML page of a whole board. Fixtures hold
 * regions that are never freed, empty, never live, outside tile memory, or named with markup, and
 * helpers render them into strings so tests can count fragments. The tests check which regions are
 * drawn, the live-byte steps and their titles, and the escaping of names in titles and in the
 * embedded script. They also check clipping at the tile's bounds, and that the output has no
 * external references and is identical on every render.
 */
#include <catch2/catch.hpp>

#include <cstddef>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "tessel_inspect/memory/board_html.hpp"
#include "tessel_inspect/memory/tile_svg.hpp"

using tessel_package::memory_profile::MemoryProfile;
using tessel_package::memory_profile::TileMemory;

namespace {

// Counts non-overlapping occurrences by resuming the search just past each match, so "aa" is found
// twice in "aaaa".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t found = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++found;
  return found;
}

// A tile with a never-freed region, an empty region and a region that is
// never live, and names that need escaping.
TileMemory awkward_tile() {
  // Fields in order are address, size, category, name, tensor, first live phase and end phase. An
  // end of UINT64_MAX marks the never-freed region, size 0 the empty one, and equal bounds 3, 3
  // the one never live.
  return TileMemory{.logical_tile = 1, .physical_tile = 2, .regions = {
      {0x60000, 4096, "home", "weights <w> & \"bias\"", 3, 0, UINT64_MAX},
      {0x61000, 1024, "exchange_staging", "</script><script>alert(1)</script>", 4, 2, 3},
      {0x62000, 0, "home", "empty", 5, 0, 4},
      {0x63000, 64, "home_alias", "never live", 6, 3, 3},
      {0x64000, 256, "home_alias", "layer 12 output 0012", 18446744073709551614U, 1, 4},
  }};
}

std::string svg_of(const TileMemory& tile) {
  std::ostringstream out;
  // Tile memory starts at 0x4C000 and holds 0x9C000 bytes, so it ends at 0xE8000.
  tessel_inspect::write_tile_svg(out, tile, 0x4C000, 0x9C000);
  return out.str();
}

std::string page_of(const MemoryProfile& profile) {
  std::ostringstream out;
  // The page takes statistics computed from the same profile it draws.
  tessel_inspect::write_board_html(out, profile, tessel_inspect::board_statistics(profile));
  return out.str();
}

}  // namespace

TEST_CASE("a tile SVG draws one titled rectangle per live region", "[svg]") {
  const std::string svg = svg_of(awkward_tile());
  // Only the three regions with bytes and a non-empty lifetime get a rectangle. The three part
  // rectangles are drawn whatever the tile holds, as the empty tile below also shows.
  CHECK(count(svg, "<rect class=\"region\"") == 3);
  CHECK(count(svg, "<rect class=\"part\"") == 3);
  CHECK(count(svg, "<line class=\"peak\"") == 1);
  // Titles escape &, <, > and the double quote, and a region never freed is shown as live up to
  // "end".
  CHECK(svg.find("<title>weights &lt;w&gt; &amp; &quot;bias&quot;\ntensor 3, home\n[0x60000, 0x61000), 4096 bytes\n"
                 "phases [0, end)</title>") != std::string::npos);
  CHECK(svg.find("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;") != std::string::npos);
  CHECK(svg.find("never live") == std::string::npos);
  CHECK(svg.find("empty") == std::string::npos);
  // Self-contained and deterministic.
  CHECK(count(svg, "http") == 1);  // the SVG namespace
  // The script-like name appears only in escaped form, so no script element is emitted.
  CHECK(svg.find("<script") == std::string::npos);
  // Rendering twice must give the same bytes.
  CHECK(svg == svg_of(awkward_tile()));
}

TEST_CASE("a tile SVG draws the live bytes of every phase as steps below the regions", "[svg]") {
  const std::string svg = svg_of(awkward_tile());
  // 4096 bytes never freed, 256 in phases [1, 4), 1024 in phase 2; the
  // drawing ends at phase 4, so the step from there on is not drawn.
  CHECK(count(svg, "<rect class=\"live-step\"") == 4);
  CHECK(count(svg, "<path class=\"live\"") == 1);
  // Live bytes per phase are 4096 in phase 0, plus 256 from phase 1, plus 1024 in phase 2, giving
  // 5376, then 4352 in phase 3. Tile memory is 0x9C000 = 638976 bytes, so 5376 bytes is 0.8%.
  for (const char* title : {"<title>phases [0, 1): 4096 bytes live (0.6% of tile memory)</title>",
                            "<title>phases [2, 3): 5376 bytes live (0.8% of tile memory)</title>",
                            "<title>phases [3, 4): 4352 bytes live (0.7% of tile memory)</title>"}) {
    CAPTURE(title);
    CHECK(svg.find(title) != std::string::npos);
  }
  // At the phase-2 peak, headroom is 638976 - 5376 = 633600. The free runs are [0x4c000, 0x60000),
  // [0x61400, 0x64000) and [0x64100, 0xe8000); the last is 0x83f00 = 540416 bytes.
  CHECK(svg.find("at the peak: headroom 633600 bytes, largest free run 540416 bytes") != std::string::npos);
}

TEST_CASE("a tile SVG of a tile with nothing live still draws its axes", "[svg]") {
  const std::string svg = svg_of(TileMemory{.logical_tile = 4, .physical_tile = 9, .regions = {}});
  CHECK(svg.find("<title>tile 4 (physical 9): no live regions</title>") != std::string::npos);
  CHECK(count(svg, "<rect class=\"region\"") == 0);
  CHECK(count(svg, "<rect class=\"part\"") == 3);
}

// The profiled tiles are physical 2 and 1471. The page draws 1472 cells, marks the 1470 with no
// profile entry as absent, and embeds one data entry per profiled tile.
TEST_CASE("the board page has a cell per physical tile and embeds each tile once", "[html]") {
  MemoryProfile profile{.memory_base = 0x4C000, .memory_size = 0x9C000, .tiles = {awkward_tile()}};
  profile.tiles.push_back(TileMemory{.logical_tile = 0, .physical_tile = 1471, .regions = {}});
  const std::string page = page_of(profile);
  CHECK(count(page, "<rect class=\"tile") == 1472);
  CHECK(count(page, "<rect class=\"tile absent\"") == 1470);
  CHECK(count(page, "<rect class=\"tile\" data-tile=\"1\"") == 1);
  CHECK(count(page, "{logical: ") == 2);
  // Names reach the page escaped: one script element, no markup from a name.
  CHECK(count(page, "<script") == 1);
  CHECK(count(page, "</script>") == 1);
  CHECK(page.find("\"\\u003c/script\\u003e\\u003cscript\\u003ealert(") != std::string::npos);
  // Self-contained and deterministic.
  CHECK(std::regex_search(page, std::regex(R"((src|href)=|@import|url\()")) == false);
  CHECK(count(page, "http") == 4);  // the SVG namespace of the board, scale and chart, and in the script
  // The page must come out the same on a second render.
  CHECK(page == page_of(profile));
}

TEST_CASE("the board page names its hover statistics and top tiles", "[html]") {
  const MemoryProfile profile{.memory_base = 0x4C000, .memory_size = 0x9C000, .tiles = {awkward_tile()}};
  const std::string page = page_of(profile);
  const auto cell = page.find("data-tile=\"1\"");
  REQUIRE(cell != std::string::npos);
  const auto title = page.find("<title>", cell);
  // Physical tile 2 sits at row 0, column 2. The used range is measured from the base: 0x60000 -
  // 0x4C000 = 0x14000 up to 0x64100 - 0x4C000 = 0x18100. At the peak the live span [0x60000,
  // 0x64100) holds 16640 bytes, of which 5376 are live, so fragmentation is 1 - 5376/16640 =
  // 67.7%. The + 8 takes in "</title>" itself.
  CHECK(page.substr(title, page.find("</title>", title) + 8 - title) == ("<title>tile 1 (physical 2, row 0, column 2), 5 regions\npeak 5376 bytes (0.8% of 638976) at "
                  "phase 2\nused [0x14000, 0x18100) from the base, fragmentation 67.7%, largest free block 540416 "
                  "bytes\nat the peak: home 4096, home_alias 256, exchange_staging 1024\nordinary low 5376, "
                  "interleaved 0, ordinary high 0\n  4096 bytes: weights &lt;w&gt; &amp; &quot;bias&quot;\n  1024 "
                  "bytes: &lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;\n  256 bytes: layer 12 output "
                  "0012</title>"));
}

namespace {

// Regions across the base of tile memory [0x4c000, 0xe8000), across its end,
// wholly below it, and inside it.
TileMemory tile_reaching_outside() {
  // The first region spans [0x4B000, 0x4D000) across the base, the second spans [0xE7000, 0xE9000)
  // across the end, and the third lies wholly below the base.
  return TileMemory{.logical_tile = 3, .physical_tile = 3, .regions = {
      {0x4B000, 0x2000, "home", "across the base", 1, 0, 2},
      {0xE7000, 0x2000, "home", "across the end", 2, 1, 3},
      {0x1000, 0x40, "home", "below", 3, 0, 1},
      {0x60000, 0x100, "home", "inside", 4, 0, 3},
  }};
}

}  // namespace

TEST_CASE("a tile SVG clips regions reaching outside tile memory at its bounds and marks them", "[svg]") {
  // Runs with the used_addresses option both off and on; clipping must hold either way.
  const bool used_addresses = GENERATE(false, true);
  CAPTURE(used_addresses);
  std::ostringstream out;
  tessel_inspect::write_tile_svg(out, tile_reaching_outside(), 0x4C000, 0x9C000, {.used_addresses = used_addresses});
  const std::string svg = out.str();
  // All four regions are drawn, and each of the three reaching outside is marked as clipped and
  // says so in its title.
  CHECK(count(svg, "<rect class=\"region\"") == 4);
  CHECK(count(svg, "data-clipped=\"true\"") == 3);
  CHECK(count(svg, "\nreaches outside tile memory [0x4c000, 0xe8000); drawn clipped at its bounds</title>") == 3);
  CHECK(svg.find("inside\ntensor 4, home\n[0x60000, 0x60100), 256 bytes\nphases [0, 3)</title>") != std::string::npos);
  // The address axis stays within tile memory: no label below its base or past its end.
  const std::regex label(R"re(text-anchor="end">0x([0-9a-f]+)<)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), label); it != std::sregex_iterator(); ++it) {
    const auto address = std::stoull((*it)[1].str(), nullptr, 16);
    CHECK(address >= 0x4C000);
    CHECK(address <= 0xE8000);
  }
  // Every region's rectangle lies inside the plot.
  const std::regex region(R"re(<rect class="region" x="[0-9.]+" y="([0-9.]+)" width="[0-9.]+" height="([0-9.]+)")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), region); it != std::sregex_iterator(); ++it) {
    // The test takes the plot to span y from 56 to 600 - 44, allowing half a unit for rounding.
    CHECK(std::stod((*it)[1].str()) >= 56.0 - 0.5);
    CHECK(std::stod((*it)[1].str()) + std::stod((*it)[2].str()) <= 600.0 - 44.0 + 0.5);
  }
}

TEST_CASE("the board page gives a used range starting below tile memory its true offset", "[html]") {
  const MemoryProfile profile{.memory_base = 0x4C000, .memory_size = 0x9C000, .tiles = {tile_reaching_outside()}};
  const std::string page = page_of(profile);
  // The board page does not clip: the region at 0x1000 gives an offset of 0x1000 - 0x4C000 =
  // -0x4B000, and the end at 0xE9000 gives 0x9D000.
  CHECK(page.find("\nused [-0x4b000, 0x9d000) from the base, ") != std::string::npos);
}
