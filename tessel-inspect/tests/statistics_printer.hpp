/*
 * Teaches Catch2 to print a memory region through its fmt formatter, and a tile's statistics as
 * one brace-wrapped line naming every field, so a failed comparison shows all of them.
 */
#pragma once
// Catch2 printers for the statistics records and memory regions, so failed
// comparisons show their fields.

#include <catch2/catch.hpp>

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tessel_inspect/memory/statistics.hpp"

namespace Catch {

template <>
struct StringMaker<tessel_package::memory_profile::MemoryRegion> {
  static std::string convert(const tessel_package::memory_profile::MemoryRegion& region) {
    return fmt::format("{}", region);
  }
};

template <>
struct StringMaker<tessel_inspect::TileStatistics> {
  static std::string convert(const tessel_inspect::TileStatistics& s) {
    std::string largest;
    // Each region gets its own newline and four-space indent, so an empty list leaves nothing
    // after the closing colon.
    for (const auto& region : s.largest_at_peak) largest += fmt::format("\n    {}", region);
    // Doubled braces print literal braces; an absent peak phase prints as none.
    return fmt::format(
        "TileStatistics {{ tile {} (physical {}), regions {}, peak {} at {}, lowest {}, high water {}, "
        "fragmentation {}, largest free {}, categories {}/{}/{}/{}, parts {}/{}/{}/{}, largest at peak:{} }}",
        s.logical_tile, s.physical_tile, s.region_count, s.peak_bytes,
        s.peak_phase ? fmt::format("{}", *s.peak_phase) : std::string("none"), s.lowest_start, s.high_water,
        s.fragmentation, s.largest_free_block, s.peak_by_category.home, s.peak_by_category.home_alias,
        s.peak_by_category.exchange_staging, s.peak_by_category.other, s.peak_by_part.ordinary_low,
        s.peak_by_part.interleaved, s.peak_by_part.ordinary_high, s.peak_by_part.outside, largest);
  }
};

}  // namespace Catch
