#pragma once
// Statistics of a memory map: how full each tile gets, when, and with what.
//
// Live bytes at a phase are the bytes covered by at least one region live at
// that phase (live_from <= phase < live_until, size > 0). Bytes described
// twice, as a staging allocation and the staging transfer of the same tensor,
// or an alias inside its home, therefore count once.
//
// `tile_statistics` sweeps one tile's regions once by phase over a segment
// tree of their address bounds (O(r log r) in its r regions), recording the
// live bytes of every phase as steps and the first phase of the highest live
// bytes, then describes that phase from the regions live at it: what is
// live there, largest first, and how much room is left. `board_statistics` does this for every tile (split by tile over
// `threads` threads when asked; 1 runs on the caller's thread) and then
// summarises the peaks. Nothing fails: any profile gives statistics.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "tessel/debug_format.hpp"
#include "tessel/export.hpp"
#include "tessel_package/memory_profile.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

// First address of the interleaved part of tile memory: the 32 KiB below
// TESSEL21_INTERLEAVED_MEMORY_LIMIT, which data placement reserves unless it
// is allowed interleaved memory.
inline constexpr std::uint32_t INTERLEAVED_MEMORY_BASE = 0x80000;

// Live bytes at the peak attributed to one category each: a byte covered by
// several regions counts for the first of home, home_alias, exchange_staging,
// other.
struct CategoryBytes {
  std::uint64_t home = 0;              // bytes
  std::uint64_t home_alias = 0;        // bytes
  std::uint64_t exchange_staging = 0;  // bytes
  std::uint64_t other = 0;             // bytes of regions with any other category

  bool operator==(const CategoryBytes&) const = default;
};

// Live bytes at the peak in each part of tile memory.
struct MemoryPartBytes {
  std::uint64_t ordinary_low = 0;   // bytes in [memory base, INTERLEAVED_MEMORY_BASE)
  std::uint64_t interleaved = 0;    // bytes in [INTERLEAVED_MEMORY_BASE, TESSEL21_INTERLEAVED_MEMORY_LIMIT)
  std::uint64_t ordinary_high = 0;  // bytes in [TESSEL21_INTERLEAVED_MEMORY_LIMIT, memory end)
  std::uint64_t outside = 0;        // bytes outside [memory base, memory end)

  bool operator==(const MemoryPartBytes&) const = default;
};

// Live bytes of a tile from one phase on: a tile's steps, in ascending phase,
// give its live bytes in every phase (those of the last step at or before the
// phase; 0 before the first step). Consecutive steps differ in bytes.
struct LiveStep {
  std::uint64_t phase = 0;  // first phase with these live bytes
  std::uint64_t bytes = 0;  // live bytes from `phase` until the next step

  bool operator==(const LiveStep&) const = default;
};

// The live bytes of `steps` at `phase`.
[[nodiscard]] std::uint64_t live_bytes_at(const std::vector<LiveStep>& steps, std::uint64_t phase);

struct TileStatistics {
  std::uint16_t logical_tile = 0;           // logical tile number
  std::uint16_t physical_tile = 0;          // physical tile number
  std::uint64_t region_count = 0;           // regions listed for the tile, live or not
  std::uint64_t peak_bytes = 0;             // highest live bytes over all phases
  std::optional<std::uint64_t> peak_phase{};  // first phase with peak_bytes; none when nothing is ever live
  std::int64_t lowest_start = 0;            // bytes from the memory base to the lowest region ever live (0 if none)
  std::int64_t high_water = 0;              // bytes from the memory base to the highest region end (0 if none)
  double fragmentation = 0.0;               // at the peak: 1 - peak_bytes / (highest end - lowest start of live regions)
  std::uint64_t largest_free_block = 0;     // bytes: longest run of tile memory not live at the peak phase
  std::optional<std::uint32_t> largest_free_address{};  // first address of that run (the lowest of equal runs); none when no byte is free
  std::uint64_t headroom = 0;               // bytes of tile memory not live at the peak phase
  std::vector<LiveStep> live_bytes{};         // live bytes in every phase, as steps; empty when nothing is ever live
  CategoryBytes peak_by_category{};           // live bytes at the peak by category
  MemoryPartBytes peak_by_part{};             // live bytes at the peak by part of tile memory
  // The largest regions live at the peak phase: by size descending, then
  // address, then profile order; at most `largest_regions` of them (all of
  // them with `ALL_REGIONS`).
  std::vector<tessel_package::memory_profile::MemoryRegion> largest_at_peak{};

  bool operator==(const TileStatistics&) const = default;
};

// `StatisticsOptions::largest_regions` that keeps every region live at the peak.
inline constexpr std::uint32_t ALL_REGIONS = UINT32_MAX;

struct StatisticsOptions {
  std::uint32_t largest_regions = 5;       // regions kept in TileStatistics::largest_at_peak
  std::uint32_t threshold_percent = 90;    // a tile is "above threshold" when peak > this % of memory_size
  std::uint32_t top_tiles = 10;            // tiles kept in BoardStatistics::top_tiles
  std::uint32_t threads = 1;               // threads for the per-tile work; 0 and 1 use the caller's thread
};

// Tiles whose peak falls at one phase.
struct PeakPhaseCount {
  std::uint64_t phase = 0;  // peak phase
  std::uint64_t tiles = 0;  // tiles with that peak phase

  bool operator==(const PeakPhaseCount&) const = default;
};

struct BoardStatistics {
  std::uint32_t memory_base = 0;           // first tile-memory address, from the profile
  std::uint32_t memory_size = 0;           // bytes of tile memory per tile (the capacity)
  std::vector<TileStatistics> tiles{};       // one per profile tile, in profile order
  std::uint64_t max_peak = 0;              // bytes: highest tile peak
  std::uint64_t median_peak = 0;           // bytes: nearest-rank 50th percentile of tile peaks (lower median)
  std::uint64_t p99_peak = 0;              // bytes: nearest-rank 99th percentile of tile peaks
  std::uint32_t threshold_percent = 0;     // the threshold the next list used
  std::vector<std::size_t> above_threshold{};  // indices into `tiles` whose peak exceeds it, by peak desc then index
  std::vector<std::size_t> top_tiles{};        // indices into `tiles` with the highest peaks, by peak desc then index
  std::vector<PeakPhaseCount> peak_phase_histogram{};  // ascending phase; tiles that are never live are left out

  bool operator==(const BoardStatistics&) const = default;
};

// Statistics of one tile of a profile with the given memory range.
[[nodiscard]] TileStatistics tile_statistics(const tessel_package::memory_profile::TileMemory& tile,
                                             std::uint32_t memory_base, std::uint32_t memory_size,
                                             const StatisticsOptions& options = {});

// Statistics of every tile of `profile`, and the board summary of their peaks.
[[nodiscard]] BoardStatistics board_statistics(const tessel_package::memory_profile::MemoryProfile& profile,
                                               const StatisticsOptions& options = {});

// What the top tiles of a board are chosen by: the highest peak, high water
// mark, fragmentation or region count, or the smallest largest free block
// (the tiles closest to running out of room); `LogicalTile` lists the tiles
// in logical order.
enum class TileSort : std::uint8_t { PeakBytes, HighWater, Fragmentation, LargestFreeBlock, RegionCount, LogicalTile };

// The indices into `board.tiles` of the first `count` tiles by `sort`, ties
// in index order. With `PeakBytes` this is `board.top_tiles` for that count.
[[nodiscard]] std::vector<std::size_t> top_tiles_by(const BoardStatistics& board, TileSort sort, std::size_t count);

}  // namespace tessel_inspect

// Debug texts, for test failure reports: the record name and its fields,
// for example CategoryBytes { home: 4096, home_alias: 0, exchange_staging:
// 1024, other: 0 }.
#define TESSEL_INSPECT_DEBUG_FORMATTER(Type)                                                    \
  template <>                                                                                   \
  struct TESSEL_EXPORT fmt::formatter<Type> : tessel::DebugFlagParser {                        \
    fmt::format_context::iterator format(const Type& value, fmt::format_context& context) const; \
  };
TESSEL_INSPECT_DEBUG_FORMATTER(tessel_inspect::CategoryBytes)
TESSEL_INSPECT_DEBUG_FORMATTER(tessel_inspect::MemoryPartBytes)
TESSEL_INSPECT_DEBUG_FORMATTER(tessel_inspect::LiveStep)
TESSEL_INSPECT_DEBUG_FORMATTER(tessel_inspect::TileStatistics)
TESSEL_INSPECT_DEBUG_FORMATTER(tessel_inspect::PeakPhaseCount)
TESSEL_INSPECT_DEBUG_FORMATTER(tessel_inspect::BoardStatistics)
#undef TESSEL_INSPECT_DEBUG_FORMATTER
TESSEL_PUBLIC_END
