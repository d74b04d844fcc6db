#pragma once
// The whole board's memory map as one self-contained HTML page.
//
// The page draws every physical tile of the slate board in its place (23
// rows of 64 tiles; physical tile = row x 64 + column) as a
// <rect class="tile">, filled by its peak live bytes against the tile-memory
// capacity (a control switches the scale to the board's highest peak), with
// the tile's statistics as its <title> and in a panel on hover. Positions
// with no tile in the profile are drawn empty with class "tile absent".
// Selecting a tile (a click, or `#tile=N` in the address with a logical tile
// N) draws its chart below the board: one <rect class="region"> per region
// that is ever live, with a <title> like the tile SVG's. The regions are
// embedded once, compactly (numbers in a base-32 variable-length code, names
// as shared patterns with their numbers apart), and the page draws the
// selected tile itself, so a million regions stay a few tens of megabytes.
// Numbers above 2^53 (a phase, a tensor) print rounded in the drawn chart;
// the statistics texts are exact. One file: no network, no external
// scripts or fonts; the same input gives the same bytes.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_package/memory_profile.hpp"

namespace tessel_inspect {

struct BoardPageOptions {
  std::string title = "tessel memory map";  // page heading and document title
  std::optional<std::uint16_t> selected;    // logical tile drawn when the page opens; default the highest peak
};

// Writes the page for `profile`, whose statistics `board` were computed by
// `board_statistics(profile, ...)`.
void write_board_html(std::ostream& out, const tessel_package::memory_profile::MemoryProfile& profile,
                      const BoardStatistics& board, const BoardPageOptions& options = {});

}  // namespace tessel_inspect
