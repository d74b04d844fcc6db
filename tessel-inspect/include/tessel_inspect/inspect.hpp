#pragma once
// The whole public API of tessel::inspect: views of the core's records for
// people. Records in, streams out; the library opens no file.
//
// Memory maps (`memory/`): per-tile and board statistics, a text chart of one
// tile and a board summary table, an SVG of one tile, and a self-contained
// HTML page of the whole board.

#include "tessel_inspect/memory/board_html.hpp"
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_inspect/memory/text_chart.hpp"
#include "tessel_inspect/memory/tile_svg.hpp"
