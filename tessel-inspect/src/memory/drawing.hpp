#pragma once
// Pieces shared by the text, SVG and HTML views of a memory map.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tessel_package/memory_profile.hpp"

namespace tessel_inspect::drawing {

inline constexpr std::uint64_t NEVER_ENDS = UINT64_MAX;  // live_until of a region that is never freed

// The length of [start, end) ∩ [low, high); 0 when they do not meet.
[[nodiscard]] inline std::uint64_t overlap(std::uint64_t start, std::uint64_t end, std::uint64_t low,
                                           std::uint64_t high) {
  const std::uint64_t from = start > low ? start : low;
  const std::uint64_t to = end < high ? end : high;
  return to > from ? to - from : 0;
}

// `text` with &, <, >, " and ' escaped, and control characters other than
// tab and newline dropped, for XML and HTML text and attribute values.
void append_escaped(fmt::memory_buffer& out, std::string_view text);
[[nodiscard]] std::string escaped(std::string_view text);

// "0x4c000".
[[nodiscard]] inline std::string hex(std::uint64_t address) { return fmt::format("{:#x}", address); }

// "0x1000", or "-0x1000" for an offset below the memory base.
[[nodiscard]] inline std::string signed_hex(std::int64_t offset) {
  if (offset >= 0) return hex(static_cast<std::uint64_t>(offset));
  return fmt::format("-{:#x}", std::uint64_t{0} - static_cast<std::uint64_t>(offset));
}

// Tile memory [base, end) as a view clips regions to it.
struct MemoryBounds {
  std::uint64_t base = 0;
  std::uint64_t end = 0;

  // True when bytes of `region` lie below `base` or at or past `end`.
  [[nodiscard]] bool clips(const tessel_package::memory_profile::MemoryRegion& region) const {
    return region.address < base || std::uint64_t{region.address} + region.size > end;
  }
  // "reaches outside tile memory [0x4c000, 0xe8000); drawn clipped at its bounds".
  [[nodiscard]] std::string clipped_note() const {
    return fmt::format("reaches outside tile memory [{}, {}); drawn clipped at its bounds", hex(base), hex(end));
  }
};

// "[3, 5)", or "[3, end)" for a region that is never freed.
[[nodiscard]] std::string phase_range(std::uint64_t from, std::uint64_t until);

// The hover text of a region: its name, tensor, category, address range,
// size and phases, one per line.
[[nodiscard]] std::string region_title(const tessel_package::memory_profile::MemoryRegion& region);

// Fill colour of a region's category.
[[nodiscard]] std::string_view category_colour(std::string_view category);

// Fill colour of a tile whose peak is `fraction` (0 to 1) of its capacity:
// pale yellow through orange to dark red.
[[nodiscard]] std::string peak_colour(double fraction);

// The last phase a chart of `regions` shows, exclusive: past every finite
// end and every start; at least `first` + 1.
struct PhaseWindow {
  std::uint64_t first = 0;  // first phase drawn
  std::uint64_t end = 1;    // first phase past the drawing
};
[[nodiscard]] PhaseWindow phase_window(const tessel_package::memory_profile::TileMemory& tile);

}  // namespace tessel_inspect::drawing
