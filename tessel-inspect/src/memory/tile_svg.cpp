/*
 * Renders one tile's memory profile as a standalone SVG. The top chart plots address against
 * phase, with each live region drawn as a rectangle coloured by category and the tile's ordinary
 * and interleaved address ranges shaded behind. Beneath it a step chart shows live bytes per phase
 * on the same phase axis. write_tile_svg takes the peak, headroom and live-byte steps from
 * tile_statistics and the phase range from drawing::phase_window. It maps phases and addresses to
 * pixels through one Scale and formats every element into an in-memory buffer, which is written to
 * the stream in a single call at the end.
 */
#include "tessel_inspect/memory/tile_svg.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "drawing.hpp"
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_package/tile_memory.hpp"

namespace tessel_inspect {

using tessel_package::memory_profile::MemoryRegion;
using tessel_package::memory_profile::TileMemory;

namespace {

constexpr double LEFT = 84;    // room for address labels
constexpr double RIGHT = 110;  // room for the part names
constexpr double TOP = 56;     // room for the heading and legend
constexpr double BOTTOM = 44;  // room for the phase axis
// LIVE_HEIGHT, LIVE_GAP and BOTTOM are added below the requested height, so the image is taller
// than options.height by all three.
constexpr double LIVE_HEIGHT = 120;  // the live-bytes chart below the regions
constexpr double LIVE_GAP = 34;      // room for its heading

// The top of the live-bytes chart's scale: the capacity, or when the peak is
// under a quarter of it, the peak rounded up to 1, 2 or 5 times a power of
// ten bytes, so that a small peak is still seen.
std::uint64_t live_scale_top(std::uint64_t peak, std::uint64_t capacity) {
  // A zero peak, or a peak above a quarter of capacity, uses the capacity itself; the max keeps
  // the top at least 1 because live_y divides by it. Otherwise the loop returns the first of 1, 2,
  // 5, 10, 20, 50, ... that reaches the peak: peak 3000 with capacity 100000 gives 5000, since
  // 1000 and 2000 fall short.
  if (peak == 0 || peak * 4 > capacity) return std::max<std::uint64_t>(capacity, 1);
  std::uint64_t power = 1;
  while (true) {
    for (const std::uint64_t factor : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5}}) {
      if (factor * power >= peak) return factor * power;
    }
    power *= 10;
  }
}

// A phase step of 1, 2 or 5 times a power of ten giving at most `ticks` ticks.
std::uint64_t phase_step(std::uint64_t phases, std::uint64_t ticks) {
  // Tries 1, 2, 5, 10, 20, 50, ... in order and returns the first step whose count of whole steps
  // fits: 100 phases with 16 ticks skip 1, 2 and 5 (100, 50 and 20 ticks) and return 10.
  std::uint64_t power = 1;
  while (true) {
    for (const std::uint64_t factor : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5}}) {
      if (phases / (factor * power) <= ticks) return factor * power;
    }
    // At power 10^18 another multiplication by 100 would leave the 64-bit range, so 10^19 is
    // returned: it still fits, and at most one whole step of it fits in any phase count.
    if (power > UINT64_MAX / 100) return power * 10;
    power *= 10;
  }
}

// Maps phases to x and addresses to y, clamping each value into its range first so out-of-range
// inputs land on the edge; y is inverted so higher addresses are drawn higher. With addresses 0 to
// 1000, top 56 and height 100, address 250 maps to 56 + 100 - 25 = 131.
struct Scale {
  double left, top, width, height;
  std::uint64_t memory_low, memory_high;  // addresses at the bottom and top
  std::uint64_t first_phase, end_phase;

  [[nodiscard]] double x(std::uint64_t phase) const {
    const std::uint64_t clamped = std::clamp(phase, first_phase, end_phase);
    return left + width * static_cast<double>(clamped - first_phase) / static_cast<double>(end_phase - first_phase);
  }
  [[nodiscard]] double y(std::uint64_t address) const {
    const std::uint64_t clamped = std::clamp(address, memory_low, memory_high);
    return top + height - height * static_cast<double>(clamped - memory_low) /
                              static_cast<double>(memory_high - memory_low);
  }
};

}  // namespace

void write_tile_svg(std::ostream& out, const TileMemory& tile, std::uint32_t memory_base, std::uint32_t memory_size,
                    const TileSvgOptions& options) {
  // Only the peak phase and bytes, headroom, largest free block and live-byte steps are read from
  // these statistics below.
  const TileStatistics statistics = tile_statistics(tile, memory_base, memory_size, {.largest_regions = 0});
  const auto window = drawing::phase_window(tile);
  // Tile memory, or the part of it in use; regions reaching outside it are
  // clipped at its bounds and marked.
  const drawing::MemoryBounds bounds{memory_base, std::uint64_t{memory_base} + std::max<std::uint32_t>(memory_size, 1)};
  std::uint64_t low = bounds.base;
  std::uint64_t high = bounds.end;
  // With used_addresses, the vertical range shrinks to the extent of regions that hold bytes and
  // are live for at least one phase, each clamped to tile memory. It is then widened outward to
  // 4096-byte boundaries without leaving tile memory: regions covering 0x1010 to 0x2ff0 show
  // 0x1000 to 0x3000. When no region qualifies, the full tile memory is kept.
  if (options.used_addresses) {
    bool any = false;
    for (const auto& region : tile.regions) {
      if (region.size == 0 || region.live_from >= region.live_until) continue;
      const std::uint64_t start = std::clamp<std::uint64_t>(region.address, bounds.base, bounds.end);
      const std::uint64_t end = std::clamp<std::uint64_t>(std::uint64_t{region.address} + region.size, bounds.base, bounds.end);
      // The first qualifying region sets both ends; later ones can only widen them.
      low = any ? std::min(low, start) : start;
      high = any ? std::max(high, end) : end;
      any = true;
    }
    if (any) {
      constexpr std::uint64_t PAGE = 4096;
      low = std::max(low / PAGE * PAGE, bounds.base);
      // The lower bound of low + 1 keeps the range nonempty when every qualifying region is
      // clipped onto the same page boundary.
      high = std::max(std::min((high + PAGE - 1) / PAGE * PAGE, bounds.end), low + 1);
    } else {
      low = bounds.base;
      high = bounds.end;
    }
  }
  // Requested sizes are raised so the plot area is at least 100 pixels each way after the margins;
  // the image height then adds the live-bytes chart and its own axis room.
  const double width = std::max<double>(options.width, LEFT + RIGHT + 100);
  const double chart_height = std::max<double>(options.height, TOP + BOTTOM + 100);
  const double height = chart_height + LIVE_GAP + LIVE_HEIGHT + BOTTOM;
  // memory_high always exceeds memory_low here, by the one-byte minimum of bounds or the low + 1
  // floor, so y never divides by zero.
  const Scale scale{LEFT, TOP, width - LEFT - RIGHT, chart_height - TOP - BOTTOM, low, high, window.first, window.end};

  // Every element is formatted into this buffer; the stream sees one write at the end.
  fmt::memory_buffer svg;
  auto it = std::back_inserter(svg);
  fmt::format_to(it,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
                 "font-family=\"sans-serif\" font-size=\"12\">\n",
                 width, height);
  // When the statistics give no peak phase, the heading reports no live regions instead of peak
  // figures. Row and column are the physical number divided by and modulo 64: physical 130 is row
  // 2, column 2.
  const std::string heading =
      statistics.peak_phase
          ? fmt::format("tile {} (physical {}, row {}, column {}): {} regions, peak {} bytes at phase {}",
                        tile.logical_tile, tile.physical_tile, tile.physical_tile / 64, tile.physical_tile % 64,
                        tile.regions.size(), statistics.peak_bytes, *statistics.peak_phase)
          : fmt::format("tile {} (physical {}): no live regions", tile.logical_tile, tile.physical_tile);
  // The same escaped heading serves as the document title and as the visible bold heading.
  fmt::format_to(it, "<title>{}</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n",
                 drawing::escaped(heading));
  fmt::format_to(it, "<text x=\"{}\" y=\"20\" font-size=\"14\" font-weight=\"bold\">{}</text>\n", LEFT,
                 drawing::escaped(heading));
  // Legend of the categories.
  double legend_x = LEFT;
  // Each legend entry advances by 30 pixels plus 8 per character as a rough text width: "home"
  // moves the next entry 62 pixels right.
  for (const std::string_view category : {"home", "home_alias", "exchange_staging"}) {
    fmt::format_to(it, "<rect x=\"{}\" y=\"30\" width=\"12\" height=\"12\" fill=\"{}\"/>", legend_x,
                   drawing::category_colour(category));
    fmt::format_to(it, "<text x=\"{}\" y=\"40\">{}</text>\n", legend_x + 16, category);
    legend_x += 30 + 8 * static_cast<double>(category.size());
  }

  // The parts of tile memory, shaded behind the regions.
  const std::uint64_t memory_end = std::uint64_t{memory_base} + memory_size;
  // The shaded parts cover only addresses inside both tile memory and the shown range. clip pins
  // the interleaved limits into that span, so a part outside it collapses to zero height and is
  // skipped below.
  const std::uint64_t shown_low = std::max<std::uint64_t>(memory_base, low);
  const std::uint64_t shown_high = std::max(std::min(memory_end, high), shown_low);
  const auto clip = [&](std::uint64_t address) { return std::clamp<std::uint64_t>(address, shown_low, shown_high); };
  const std::array<std::uint64_t, 4> part_bounds{shown_low, clip(INTERLEAVED_MEMORY_BASE),
                                            clip(tessel_package::TESSEL21_INTERLEAVED_MEMORY_LIMIT), shown_high};
  constexpr std::array<std::string_view, 3> part_names{"ordinary low", "interleaved", "ordinary high"};
  constexpr std::array<std::string_view, 3> part_fills{"#f4f4f4", "#e4e4ee", "#f4f4f4"};
  // Each part's rectangle runs from the y of its upper bound down to that of its lower one, since
  // y grows downward; its name goes in the right margin at mid-height.
  for (std::size_t part = 0; part < 3; ++part) {
    if (part_bounds[part] >= part_bounds[part + 1]) continue;
    const double top = scale.y(part_bounds[part + 1]);
    const double bottom = scale.y(part_bounds[part]);
    fmt::format_to(it,
                   "<rect class=\"part\" x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\" fill=\"{}\">"
                   "<title>{} [{}, {})</title></rect>\n",
                   scale.left, top, scale.width, bottom - top, part_fills[part], part_names[part],
                   drawing::hex(part_bounds[part]), drawing::hex(part_bounds[part + 1]));
    fmt::format_to(it, "<text x=\"{:.2f}\" y=\"{:.2f}\" fill=\"#666666\">{}</text>\n", scale.left + scale.width + 6,
                   (top + bottom) / 2 + 4, part_names[part]);
  }

  // Address axis: a power-of-two step giving about ten ticks.
  const std::uint64_t address_step = std::bit_ceil(std::max<std::uint64_t>((high - low) / 10, 1));
  for (std::uint64_t address = (low + address_step - 1) / address_step * address_step; address <= high;
       address += address_step) {
    const double y = scale.y(address);
    fmt::format_to(it, "<line x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\" stroke=\"#dddddd\"/>", scale.left,
                   y, scale.left + scale.width, y);
    fmt::format_to(it, "<text x=\"{:.2f}\" y=\"{:.2f}\" text-anchor=\"end\">{}</text>\n", scale.left - 6, y + 4,
                   drawing::hex(address));
  }
  // Phase axis: numbers under the middle of their column.
  const std::uint64_t phases = window.end - window.first;
  // At most 16 phase labels; each sits at the middle of its phase's column, whose width is the
  // plot width over the phase count.
  const std::uint64_t step = phase_step(phases, 16);
  const double column = scale.width / static_cast<double>(phases);
  for (std::uint64_t phase = (window.first + step - 1) / step * step; phase < window.end; phase += step) {
    fmt::format_to(it, "<text x=\"{:.2f}\" y=\"{:.2f}\" text-anchor=\"middle\">{}</text>\n",
                   scale.x(phase) + column / 2, scale.top + scale.height + 16, phase);
    // Stops once the next label would reach the window end, which also keeps phase from
    // overflowing when step is very large.
    if (window.end - phase <= step) break;
  }
  fmt::format_to(it, "<text x=\"{:.2f}\" y=\"{:.2f}\" text-anchor=\"middle\">phase</text>\n",
                 scale.left + scale.width / 2, chart_height - 8);
  fmt::format_to(it, "<text transform=\"translate(14 {:.2f}) rotate(-90)\" text-anchor=\"middle\">address</text>\n",
                 scale.top + scale.height / 2);

  // The regions, in profile order.
  fmt::format_to(it, "<g stroke=\"#1f2d3d\" stroke-opacity=\"0.4\" stroke-width=\"0.5\">\n");
  // Regions are drawn in the tile's order, so later ones paint over earlier ones where they
  // overlap; the enclosing group gives all of them the same faint outline.
  for (const MemoryRegion& region : tile.regions) {
    // Regions with no bytes or no live phases are skipped, as in the used-address range above.
    if (region.size == 0 || region.live_from >= region.live_until) continue;
    const double x = scale.x(region.live_from);
    // A region whose live_until is NEVER_ENDS runs to the plot's right edge instead of through the
    // scale.
    const double right = region.live_until == drawing::NEVER_ENDS ? scale.left + scale.width : scale.x(region.live_until);
    const double top = scale.y(std::uint64_t{region.address} + region.size);
    const double bottom = scale.y(region.address);
    // Regions thinner than a pixel are drawn a pixel high, centred on their place.
    const double drawn = std::max(bottom - top, 1.0);
    // Regions reaching outside tile memory get a dashed red outline, a data-clipped attribute and
    // a note appended to their tooltip.
    const bool clipped = bounds.clips(region);
    fmt::format_to(it,
                   "<rect class=\"region\" x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\" fill=\"{}\"{}>"
                   "<title>",
                   x, (top + bottom - drawn) / 2, right - x, drawn, drawing::category_colour(region.category),
                   clipped ? " data-clipped=\"true\" stroke=\"#c0392b\" stroke-opacity=\"1\" stroke-width=\"2\" "
                             "stroke-dasharray=\"4 2\""
                           : "");
    // The tooltip text is escaped and appended directly into the buffer.
    drawing::append_escaped(svg, drawing::region_title(region));
    if (clipped) drawing::append_escaped(svg, "\n" + bounds.clipped_note());
    fmt::format_to(it, "</title></rect>\n");
  }
  fmt::format_to(it, "</g>\n");

  // The peak marker sits at the centre of the peak phase's column, matching the phase labels.
  if (statistics.peak_phase) {
    const double x = scale.x(*statistics.peak_phase) + column / 2;
    fmt::format_to(it,
                   "<line class=\"peak\" x1=\"{0:.2f}\" y1=\"{1:.2f}\" x2=\"{0:.2f}\" y2=\"{2:.2f}\" stroke=\"#c0392b\" "
                   "stroke-width=\"1.5\" stroke-dasharray=\"5 3\"><title>peak: {3} bytes at phase {4}</title></line>\n",
                   x, scale.top, scale.top + scale.height, statistics.peak_bytes, *statistics.peak_phase);
    fmt::format_to(it, "<text x=\"{:.2f}\" y=\"{:.2f}\" fill=\"#c0392b\">peak</text>\n", x + 4, scale.top - 3);
  }
  fmt::format_to(it, "<rect x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\" fill=\"none\" "
                     "stroke=\"#888888\"/>\n",
                 scale.left, scale.top, scale.width, scale.height);

  // The live bytes of every phase, as a step chart on the same phase axis:
  // one titled <rect class="live-step"> per step, under the outline of all.
  const double live_top = chart_height + LIVE_GAP;
  // live_y clamps bytes to this top, so any value above it is drawn on the chart's top edge.
  const std::uint64_t scale_top = live_scale_top(statistics.peak_bytes, memory_size);
  const auto live_y = [&](std::uint64_t bytes) {
    return live_top + LIVE_HEIGHT - LIVE_HEIGHT * static_cast<double>(std::min(bytes, scale_top)) /
                                        static_cast<double>(scale_top);
  };
  // A zero memory size reports 0% instead of dividing by zero.
  const auto percent = [&](std::uint64_t bytes) {
    return memory_size == 0 ? 0.0 : 100.0 * static_cast<double>(bytes) / memory_size;
  };
  fmt::format_to(it, "<text x=\"{}\" y=\"{:.2f}\" font-weight=\"bold\">live bytes by phase (of {} bytes of tile "
                     "memory); at the peak: headroom {} bytes, largest free run {} bytes</text>\n",
                 LEFT, live_top - 10, memory_size, statistics.headroom, statistics.largest_free_block);
  fmt::format_to(it, "<rect x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{}\" fill=\"#f8f8f8\"/>\n",
                 scale.left, live_top, scale.width, LIVE_HEIGHT);
  // Axis labels at zero, half the scale top and the full scale top.
  for (const std::uint64_t bytes : {std::uint64_t{0}, scale_top / 2, scale_top}) {
    fmt::format_to(it, "<text x=\"{:.2f}\" y=\"{:.2f}\" text-anchor=\"end\">{}</text>\n", scale.left - 6,
                   live_y(bytes) + 4, bytes);
  }
  // The outline starts at zero bytes on the left edge. Each step adds a horizontal run to its
  // start and a vertical move to its level, and a final run reaches the right edge.
  std::string outline = fmt::format("M{:.2f},{:.2f}", scale.left, live_y(0));
  // Steps from the end of the drawn phases on are left out: the last one
  // drawn runs to the right edge, as regions that never end do.
  const auto& steps = statistics.live_bytes;
  // find_if stops at the first step at or after the window end and everything from there on is
  // dropped, which matches the window only when steps are ordered by phase.
  const std::size_t drawn_steps = static_cast<std::size_t>(
      std::ranges::find_if(steps, [&](const LiveStep& s) { return s.phase >= window.end; }) - steps.begin());
  for (std::size_t k = 0; k < drawn_steps; ++k) {
    const double x0 = scale.x(steps[k].phase);
    // Each step's rectangle spans to the next drawn step, and the last drawn one to the right
    // edge.
    const double x1 = k + 1 < drawn_steps ? scale.x(steps[k + 1].phase) : scale.left + scale.width;
    const double y = live_y(steps[k].bytes);
    outline += fmt::format(" H{:.2f} V{:.2f}", x0, y);
    // The tooltip's phase range ends at the next step even when that step lies past the window; it
    // is open-ended only for the final step.
    const std::uint64_t until = k + 1 < steps.size() ? steps[k + 1].phase : drawing::NEVER_ENDS;
    fmt::format_to(it,
                   "<rect class=\"live-step\" x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\" "
                   "fill=\"#7fa7d6\"><title>phases {}: {} bytes live ({:.1f}% of tile memory)</title></rect>\n",
                   x0, y, std::max(x1 - x0, 0.0), live_top + LIVE_HEIGHT - y, drawing::phase_range(steps[k].phase, until),
                   steps[k].bytes, percent(steps[k].bytes));
  }
  outline += fmt::format(" H{:.2f}", scale.left + scale.width);
  fmt::format_to(it, "<path class=\"live\" d=\"{}\" fill=\"none\" stroke=\"#0b5cad\" stroke-width=\"1.5\"/>\n",
                 outline);
  // The peak line is repeated across the live chart at the same x as in the main chart.
  if (statistics.peak_phase) {
    const double x = scale.x(*statistics.peak_phase) + column / 2;
    fmt::format_to(it,
                   "<line x1=\"{0:.2f}\" y1=\"{1:.2f}\" x2=\"{0:.2f}\" y2=\"{2:.2f}\" stroke=\"#c0392b\" "
                   "stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n",
                   x, live_top, live_top + LIVE_HEIGHT);
  }
  // The phase labels repeat under the live chart with the same step and the same early stop.
  for (std::uint64_t phase = (window.first + step - 1) / step * step; phase < window.end; phase += step) {
    fmt::format_to(it, "<text x=\"{:.2f}\" y=\"{:.2f}\" text-anchor=\"middle\">{}</text>\n",
                   scale.x(phase) + column / 2, live_top + LIVE_HEIGHT + 16, phase);
    if (window.end - phase <= step) break;
  }
  fmt::format_to(it, "<rect x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{}\" fill=\"none\" "
                     "stroke=\"#888888\"/>\n</svg>\n",
                 scale.left, live_top, scale.width, LIVE_HEIGHT);
  // Stream errors are left in the stream's state; nothing is reported from here.
  out.write(svg.data(), static_cast<std::streamsize>(svg.size()));
}

}  // namespace tessel_inspect
