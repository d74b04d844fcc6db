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
// Below the region chart the page draws the tile's live bytes in every phase
// as steps (<rect class="live-step">), and lists in a table (#at-phase) the
// regions live at its peak phase, largest first, with category, tensor,
// addresses, phases and name, and the headroom and largest free run at that
// phase; a click on the chart lists another phase, as does
// `#tile=N&phase=P` in the address. Above, a heat strip (<canvas id=
// "strip">) shows the live bytes of every tile (rows, in physical order; a
// row keeps the highest of up to 4 tiles when there are more than 368) in
// every phase (columns; a column keeps the highest of its phases past 960),
// and a click on it opens that tile at that phase. The board's cells can be
// coloured by peak live bytes, headroom or largest free run at the peak, or
// live bytes at a chosen phase, and the tiles with no free run of a given
// size are marked. Each tile's live bytes are embedded as steps in the same
// code as its regions.
// Numbers above 2^53 (a phase, a tensor) print rounded in the drawn chart;
// the statistics texts are exact. One file: no network, no external
// scripts or fonts; the same input gives the same bytes.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tessel/export.hpp"
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_package/memory_profile.hpp"

TESSEL_PUBLIC_BEGIN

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
TESSEL_PUBLIC_END
