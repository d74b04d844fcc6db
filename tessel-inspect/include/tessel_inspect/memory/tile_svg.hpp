#pragma once
// One tile's memory as an SVG picture: phases across (x), addresses up (y)
// from the tile-memory base to its end (or, when asked, over the addresses
// in use, widened to whole 4 KiB pages, within tile memory).
//
// The picture holds one <rect class="region"> per region that is ever live
// (size above 0 and live_from below live_until), in profile order, filled by
// category, each with a <title> giving its name, tensor, category, address
// range, size and phases; regions that are never freed run to the right
// edge. A region reaching outside tile memory is clipped at its bounds and
// marked: a red dashed outline, `data-clipped="true"` and a last title line
// "reaches outside tile memory [0x4c000, 0xe8000); drawn clipped at its
// bounds". Behind them the three parts of tile memory are shaded (ordinary low,
// interleaved, ordinary high), the axes carry hexadecimal addresses and
// phase numbers, and a dashed line marks the peak phase. Below, on the same
// phase axis, a step chart gives the tile's live bytes in every phase (one
// <rect class="live-step"> per step, titled with its phases and bytes, and a
// <path class="live"> outline), scaled to the capacity, or to a round number
// above the peak when the peak is under a quarter of it; its heading gives
// the headroom and the largest free run at the peak. The same tile gives the
// same bytes; no scripts, fonts or links.

#include <cstdint>
#include <ostream>

#include "tessel/export.hpp"
#include "tessel_package/memory_profile.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

struct TileSvgOptions {
  std::uint32_t width = 960;   // picture width, in CSS pixels
  std::uint32_t height = 600;  // height of the region chart, in CSS pixels; the live-bytes chart adds 198 below
  bool used_addresses = false; // span only the addresses in use, widened to whole 4 KiB pages
};

// Writes the SVG document of `tile` in a profile whose tile memory starts
// at `memory_base` and spans `memory_size` bytes.
void write_tile_svg(std::ostream& out, const tessel_package::memory_profile::TileMemory& tile,
                    std::uint32_t memory_base, std::uint32_t memory_size, const TileSvgOptions& options = {});

}  // namespace tessel_inspect
TESSEL_PUBLIC_END
