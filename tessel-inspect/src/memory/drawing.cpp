/*
 * Provides formatting helpers shared by the memory views: HTML escaping, phase and region labels,
 * category and peak colours, and the phase span that a tile's chart covers. Each function stands
 * alone and keeps no state.
 */
#include "drawing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace tessel_inspect::drawing {

void append_escaped(fmt::memory_buffer& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out.append(std::string_view("&amp;")); break;
      case '<': out.append(std::string_view("&lt;")); break;
      case '>': out.append(std::string_view("&gt;")); break;
      case '"': out.append(std::string_view("&quot;")); break;
      case '\'': out.append(std::string_view("&#39;")); break;
      default:
        // Other bytes below 0x20 are dropped, carriage return included, while bytes of 0x80 and
        // above pass through so UTF-8 text survives.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') out.push_back(c);
    }
  }
}

std::string escaped(std::string_view text) {
  fmt::memory_buffer out;
  append_escaped(out, text);
  return fmt::to_string(out);
}

std::string phase_range(std::uint64_t from, std::uint64_t until) {
  if (until == NEVER_ENDS) return fmt::format("[{}, end)", from);
  return fmt::format("[{}, {})", from, until);
}

std::string region_title(const tessel_package::memory_profile::MemoryRegion& region) {
  const std::uint64_t end = std::uint64_t{region.address} + region.size;
  const std::string tensor = region.tensor ? fmt::format("tensor {}, ", *region.tensor) : std::string();
  return fmt::format("{}\n{}{}\n[{}, {}), {} bytes\nphases {}", region.name, tensor, region.category,
                     hex(region.address), hex(end), region.size, phase_range(region.live_from, region.live_until));
}

std::string_view category_colour(std::string_view category) {
  if (category == "home") return "#4e79a7";
  if (category == "home_alias") return "#f28e2b";
  if (category == "exchange_staging") return "#59a14f";
  // Every other category shares one colour.
  return "#b07aa1";
}

std::string peak_colour(double fraction) {
  // Stops of a yellow-orange-red scale at 0, 1/4, 1/2, 3/4 and 1.
  constexpr std::array<std::array<double, 3>, 5> stops{{
      {255, 247, 188}, {254, 196, 79}, {236, 112, 20}, {204, 76, 2}, {102, 37, 6}}};
  // Non-finite fractions are drawn in the darkest stop.
  const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 1.0;
  const double position = clamped * static_cast<double>(stops.size() - 1);
  // Position runs from 0 to 4. Capping low at 3 makes a fraction of 1 land at t = 1 between the
  // last two stops, not one past the array. For example, fraction 0.6 gives position 2.4, low 2, t
  // 0.4, and the colour #df620d.
  const auto low = std::min<std::size_t>(static_cast<std::size_t>(position), stops.size() - 2);
  const double t = position - static_cast<double>(low);
  std::array<int, 3> rgb{};
  for (std::size_t c = 0; c < 3; ++c) {
    rgb[c] = static_cast<int>(std::lround(stops[low][c] + (stops[low + 1][c] - stops[low][c]) * t));
  }
  return fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
}

PhaseWindow phase_window(const tessel_package::memory_profile::TileMemory& tile) {
  bool any = false;
  PhaseWindow window;
  for (const auto& region : tile.regions) {
    if (region.size == 0 || region.live_from >= region.live_until) continue;
    window.first = any ? std::min(window.first, region.live_from) : region.live_from;
    // A start of NEVER_ENDS cannot take + 1 without wrapping, so it is kept as is.
    const std::uint64_t after_start = region.live_from == NEVER_ENDS ? NEVER_ENDS : region.live_from + 1;
    // A region that is never freed stretches the window only to just past its start. For example,
    // regions [2, 5) and [4, end) give first 2 and end 5.
    window.end = std::max({any ? window.end : 0, after_start,
                           region.live_until == NEVER_ENDS ? after_start : region.live_until});
    any = true;
  }
  // With no live region, the default window {0, 1} is returned.
  if (!any) return {};
  return window;
}

}  // namespace tessel_inspect::drawing
