#pragma once
// The whole public API of tessel::inspect: views of the core's records for
// people. Records in, streams out; the library opens no file.
//
// Memory maps (`memory/`): per-tile and board statistics, a text chart of one
// tile and a board summary table, an SVG of one tile, and a self-contained
// HTML page of the whole board.
//
// Profiles (`trace/`): a Chrome trace of a decoded profile, summary tables per
// kernel, tile and semantic region, and the timeline rules they share.
//
// Comparisons (`diff/`): two graphs or two reports, and thresholds on them.

#include "tessel_inspect/diff/diff.hpp"              // IWYU pragma: export
#include "tessel_inspect/memory/board_html.hpp"
#include "tessel_inspect/memory/problems.hpp"          // IWYU pragma: export
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_inspect/memory/text_chart.hpp"
#include "tessel_inspect/memory/tile_svg.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"      // IWYU pragma: export
#include "tessel_inspect/trace/number_set.hpp"        // IWYU pragma: export
#include "tessel_inspect/trace/profile_summary.hpp"   // IWYU pragma: export
#include "tessel_inspect/trace/profile_timeline.hpp"  // IWYU pragma: export
