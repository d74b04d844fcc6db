#pragma once
// Text views of a memory map for a terminal: one tile's memory as a chart of
// addresses (down) over phases (across), one tile's statistics, and a
// summary table of the board.
//
// The chart draws one character per cell: each row reads "0x60000 | aa..",
// its address then its cells, and a last line gives the end address of the
// last row (the layout of the test pictures). A cell covers `bytes_per_row`
// bytes from the row's address and `phases_per_column` phases from the
// column's phase. A cell shows the region covering most of its bytes x
// phases (ties: the smaller region, then the earlier in the profile), or '.'
// when no region is live there. When at most 62 regions show, each has its
// own symbol (a-z, A-Z, 0-9, in profile order) and a legend line; beyond
// that, cells show the category ('h' home, 'a' home_alias, 's'
// exchange_staging, 'o' other). Below the cells a '^' marks the peak phase.
// With the defaults the chart spans the addresses and phases its regions
// use, scaled to fit `max_rows` x `max_columns`; a scale given explicitly is
// used as it is. Either way it stays inside tile memory: a region reaching
// outside is drawn clipped at its bounds, marked "(clipped)" in the legend,
// and counted on a last line.

#include <cstdint>
#include <ostream>

#include "tessel/export.hpp"
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_package/memory_profile.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

struct TextChartOptions {
  std::uint32_t max_rows = 40;           // rows the automatic address scale aims for
  std::uint32_t max_columns = 96;        // columns the automatic phase scale aims for
  std::uint64_t bytes_per_row = 0;       // bytes per row; 0 picks the smallest power of two that fits
  std::uint64_t phases_per_column = 0;   // phases per column; 0 picks the smallest count that fits
  bool whole_memory = false;             // draw the whole tile memory rather than the used addresses
};

// Writes the chart of `tile` of a profile whose tile memory starts at
// `memory_base` and spans `memory_size` bytes.
void write_tile_chart(std::ostream& out, const tessel_package::memory_profile::TileMemory& tile,
                      std::uint32_t memory_base, std::uint32_t memory_size, const TextChartOptions& options = {});

// Writes one tile's statistics for a terminal: its peak, the headroom and
// largest free run at the peak phase, then either its live bytes in every
// phase, one line per step (`at_peak` false), or every region live at the
// peak phase, one line each in the order of `tile.largest_at_peak` (`at_peak`
// true; the statistics should keep every region, `ALL_REGIONS`).
void write_tile_summary(std::ostream& out, const TileStatistics& tile, std::uint32_t memory_size, bool at_peak);

// Writes the board summary: capacity, the distribution of peaks, the tiles
// above the threshold, the top tiles with their statistics, and the phases
// at which tiles peak.
void write_board_summary(std::ostream& out, const BoardStatistics& board);

}  // namespace tessel_inspect
TESSEL_PUBLIC_END
