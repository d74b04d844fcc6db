/*
 * Computes memory statistics for each tile and for the whole board from a memory profile. For each
 * tile, a sweep over the phases where regions start or end finds the phase with the most covered
 * bytes, counting overlapping bytes once. describe_peak then splits the regions live at that phase
 * by category and by part of tile memory, and derives the largest free run, headroom and
 * fragmentation from them. board_statistics runs tile_statistics over every tile, optionally on
 * several threads, then derives peak percentiles, a histogram of peak phases, the top tiles and
 * the tiles over a capacity threshold. top_tiles_by reorders tile indexes by a chosen key, and the
 * formatters at the end print each result struct field by field.
 */
#include "tessel_inspect/memory/statistics.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include <fmt/ranges.h>

#include "drawing.hpp"
#include "tessel_package/tile_memory.hpp"

namespace tessel_inspect {

using tessel_package::memory_profile::MemoryProfile;
using tessel_package::memory_profile::MemoryRegion;
using tessel_package::memory_profile::TileMemory;

namespace {

// Summed in 64 bits, so a region reaching past the 32-bit address range gets its real end rather
// than wrapping.
std::uint64_t region_end(const MemoryRegion& region) { return std::uint64_t{region.address} + region.size; }

// A region counts only with a nonzero size and a non-empty half-open phase range [live_from,
// live_until).
bool ever_live(const MemoryRegion& region) { return region.size > 0 && region.live_from < region.live_until; }

// find_peak gives such a region a start event but no end event, so it stays covered until the
// sweep ends.
constexpr std::uint64_t NEVER_ENDS = UINT64_MAX;  // live_until of a region that is never freed

// Half-open in phase: a region with live_from 3 and live_until 5 is live at phases 3 and 4, not at
// 5.
bool live_at(const MemoryRegion& region, std::uint64_t phase) {
  return region.size > 0 && region.live_from <= phase && phase < region.live_until;
}

// Covered length of a set of address intervals under insertions and
// removals: a segment tree over the elementary intervals between sorted
// bounds, each node counting the intervals that cover it whole.
class CoverTree {
 public:
  // Bounds must be sorted and free of duplicates. Node 1 is the root and node n has children 2n
  // and 2n+1, and 4 times the bound count leaves room for every node of that layout.
  explicit CoverTree(std::vector<std::uint64_t> bounds)
      : bounds_(std::move(bounds)), count_(4 * bounds_.size()), covered_(4 * bounds_.size()) {}

  // Position of `address` among the bounds, which must hold it.
  [[nodiscard]] std::size_t position(std::uint64_t address) const {
    // Because the address is one of the bounds, lower_bound lands on its exact index.
    return static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), address) - bounds_.begin());
  }

  // Adds `delta` to the cover of the bounds from position `first` to `last`.
  void add(std::size_t first, std::size_t last, int delta) {
    // With n bounds there are n-1 elementary intervals, indexed by their lower bound. find_peak
    // only adds spans of regions with a nonzero size, whose two ends are distinct bounds, so there
    // are at least two bounds whenever this runs.
    if (first < last) update(1, 0, bounds_.size() - 1, first, last, delta);
  }

  // The root's covered length is the length of the union of all intervals currently added. Fewer
  // than two bounds means no intervals at all.
  [[nodiscard]] std::uint64_t covered() const { return bounds_.size() < 2 ? 0 : covered_[1]; }

 private:
  // Node `node` spans elementary intervals [low, high); adds `delta` to those
  // in [first, last).
  void update(std::size_t node, std::size_t low, std::size_t high, std::size_t first, std::size_t last, int delta) {
    // This node's intervals lie wholly outside the range and are left unchanged.
    if (last <= low || high <= first) return;
    // A node covered whole only has its own count changed and does not recurse. This is sound
    // because every removal repeats the exact span of an earlier addition, so a node's count never
    // goes below zero.
    if (first <= low && high <= last) {
      count_[node] += delta;
    } else {
      const std::size_t middle = low + (high - low) / 2;
      update(2 * node, low, middle, first, last, delta);
      update(2 * node + 1, middle, high, first, last, delta);
    }
    // A covered node counts its full length whatever its children hold, and an uncovered leaf
    // counts nothing. Example: adding [0,10) and [5,20) over bounds 0, 5, 10, 20 gives a root
    // covered length of 20, not 25.
    if (count_[node] > 0) {
      covered_[node] = bounds_[high] - bounds_[low];
    } else if (high - low == 1) {
      covered_[node] = 0;
    } else {
      covered_[node] = covered_[2 * node] + covered_[2 * node + 1];
    }
  }

  std::vector<std::uint64_t> bounds_;
  std::vector<int> count_;
  std::vector<std::uint64_t> covered_;
};

// The peak's bytes and phase, plus a step function of the covered bytes that has one entry for
// each phase where the total changes.
struct Peak {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> phase;
  std::vector<LiveStep> steps;  // the live bytes of every phase
};

// One sweep over the phases at which regions start or end; a region that
// never ends leaves no event.
Peak find_peak(const std::vector<MemoryRegion>& regions) {
  // An entry for each start (+1) or end (-1) of a live region.
  struct Event {
    std::uint64_t phase;
    int delta;
    std::size_t region;
  };
  std::vector<Event> events;
  std::vector<std::uint64_t> bounds;
  events.reserve(2 * regions.size());
  bounds.reserve(2 * regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (!ever_live(regions[i])) continue;
    events.push_back({regions[i].live_from, 1, i});
    // An end event is never added for a NEVER_ENDS region.
    if (regions[i].live_until != NEVER_ENDS) events.push_back({regions[i].live_until, -1, i});
    bounds.push_back(regions[i].address);
    bounds.push_back(region_end(regions[i]));
  }
  std::sort(bounds.begin(), bounds.end());
  // Duplicates are removed so that position() maps each address to a single elementary-interval
  // index.
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // Sorting by phase and then by region index makes the result deterministic. One region never has
  // both events at the same phase, because live_from < live_until.
  std::sort(events.begin(), events.end(), [](const Event& left, const Event& right) {
    if (left.phase != right.phase) return left.phase < right.phase;
    return left.region < right.region;
  });

  CoverTree tree(std::move(bounds));
  // Each region's span among the bounds, looked up once at its start.
  std::vector<std::pair<std::size_t, std::size_t>> spans(regions.size());
  Peak peak;
  for (std::size_t i = 0; i < events.size();) {
    const std::uint64_t phase = events[i].phase;
    bool starts = false;
    // Every event at a phase is applied before coverage is measured. A region ending at phase p
    // and another starting at p are therefore never counted together.
    for (; i < events.size() && events[i].phase == phase; ++i) {
      auto& span = spans[events[i].region];
      if (events[i].delta > 0) {
        const auto& region = regions[events[i].region];
        // The span is stored at the start, so the end event removes exactly the span that was
        // added.
        span = {tree.position(region.address), tree.position(region_end(region))};
        starts = true;
      }
      tree.add(span.first, span.second, events[i].delta);
    }
    const std::uint64_t covered = tree.covered();
    // Coverage can only rise at a phase where something starts, so only those phases are checked.
    // The strict comparison keeps the earliest phase when peaks tie.
    if (starts && covered > peak.bytes) {
      peak.bytes = covered;
      peak.phase = phase;
    }
    const std::uint64_t before = peak.steps.empty() ? 0 : peak.steps.back().bytes;
    // A step is recorded only when the total changes. Region [0x100, 0x200) live over phases 2 to
    // 5 gives the steps {2, 256} and {5, 0}, and a phase where starts and ends cancel out adds no
    // step.
    if (covered != before) peak.steps.push_back({phase, covered});
  }
  return peak;
}

// The parts of tile memory as address bounds, clipped to the memory range.
std::array<std::uint64_t, 4> part_bounds(std::uint32_t memory_base, std::uint32_t memory_size) {
  const std::uint64_t base = memory_base;
  const std::uint64_t end = base + memory_size;
  const auto clip = [&](std::uint64_t address) { return std::clamp(address, base, end); };
  // The parts are [p0,p1), [p1,p2) and [p2,p3). Clipping to the tile memory range makes a part
  // empty when its bounds fall outside that range.
  return {base, clip(INTERLEAVED_MEMORY_BASE), clip(tessel_package::TESSEL21_INTERLEAVED_MEMORY_LIMIT), end};
}

// A lower rank wins when live regions of different categories share bytes in describe_peak.
std::size_t category_rank(const std::string& category) {
  if (category == "home") return 0;
  if (category == "home_alias") return 1;
  if (category == "exchange_staging") return 2;
  return 3;
}

// Fills the fields that describe the peak phase, from the regions live at it.
void describe_peak(const TileMemory& tile, std::uint64_t phase, std::uint32_t memory_base, std::uint32_t memory_size,
                   const StatisticsOptions& options, TileStatistics& statistics) {
  const auto& regions = tile.regions;
  std::vector<std::size_t> live;
  std::vector<std::uint64_t> bounds;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (!live_at(regions[i], phase)) continue;
    live.push_back(i);
    bounds.push_back(regions[i].address);
    bounds.push_back(region_end(regions[i]));
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  // Per elementary interval and category: how many live regions cover it.
  std::vector<std::array<int, 4>> cover(bounds.size(), std::array<int, 4>{});
  for (const std::size_t i : live) {
    const auto rank = category_rank(regions[i].category);
    const auto first = std::lower_bound(bounds.begin(), bounds.end(), regions[i].address) - bounds.begin();
    const auto last = std::lower_bound(bounds.begin(), bounds.end(), region_end(regions[i])) - bounds.begin();
    ++cover[static_cast<std::size_t>(first)][rank];
    --cover[static_cast<std::size_t>(last)][rank];
  }

  const auto parts = part_bounds(memory_base, memory_size);
  const std::uint64_t memory_end = parts[3];
  std::array<int, 4> running{};
  std::uint64_t free_from = memory_base;
  std::uint64_t largest_free = 0;
  std::uint64_t largest_free_address = memory_base;
  // A free run of tile memory [from, to), clipped to it and to the 32-bit
  // address space (a tile memory said to reach past it has no free bytes
  // there that an address could name).
  const std::uint64_t free_end = std::min<std::uint64_t>(memory_end, std::uint64_t{1} << 32U);
  // The strict comparison keeps the lowest address among free runs of equal length.
  const auto free_run = [&](std::uint64_t from, std::uint64_t to) {
    from = std::min(from, free_end);
    to = std::min(to, free_end);
    if (to > from && to - from > largest_free) {
      largest_free = to - from;
      largest_free_address = from;
    }
  };
  std::uint64_t covered = 0;
  // Each elementary interval is counted once, however many live regions overlap there, and goes to
  // its lowest-ranked covering category. Home [0,100) with other [50,150) gives home 100 and other
  // 50.
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    for (std::size_t c = 0; c < 4; ++c) running[c] += cover[k][c];
    const auto owner = std::find_if(running.begin(), running.end(), [](int count) { return count > 0; });
    if (owner == running.end()) continue;
    const std::uint64_t start = bounds[k];
    const std::uint64_t end = bounds[k + 1];
    const std::uint64_t bytes = end - start;
    covered += bytes;
    switch (owner - running.begin()) {
      case 0: statistics.peak_by_category.home += bytes; break;
      case 1: statistics.peak_by_category.home_alias += bytes; break;
      case 2: statistics.peak_by_category.exchange_staging += bytes; break;
      default: statistics.peak_by_category.other += bytes; break;
    }
    auto& by_part = statistics.peak_by_part;
    by_part.ordinary_low += drawing::overlap(start, end, parts[0], parts[1]);
    by_part.interleaved += drawing::overlap(start, end, parts[1], parts[2]);
    by_part.ordinary_high += drawing::overlap(start, end, parts[2], parts[3]);
    // Bytes of live regions that lie outside [memory_base, memory_end) are counted as outside, not
    // in any of the three parts.
    by_part.outside += bytes - drawing::overlap(start, end, parts[0], parts[3]);
    // Uncovered intervals were skipped without moving free_from, so the gap from free_from to this
    // covered interval is one free run.
    if (start > free_from) free_run(free_from, start);
    free_from = std::max(free_from, end);
  }
  // The run after the last covered interval reaches to the end of tile memory.
  free_run(free_from, memory_end);
  statistics.largest_free_block = largest_free;
  // The default memory_base set by tile_statistics is cleared, so an address is given only when
  // some free run exists.
  statistics.largest_free_address.reset();
  if (largest_free > 0) statistics.largest_free_address = static_cast<std::uint32_t>(largest_free_address);
  const auto& part = statistics.peak_by_part;
  // Headroom is tile memory less the covered bytes inside it. With 1000 bytes of memory and 300
  // bytes covered inside it, headroom is 700.
  statistics.headroom = memory_size - (part.ordinary_low + part.interleaved + part.ordinary_high);

  if (!live.empty()) {
    std::uint64_t lowest = region_end(regions[live.front()]);
    std::uint64_t highest = 0;
    for (const std::size_t i : live) {
      lowest = std::min<std::uint64_t>(lowest, regions[i].address);
      highest = std::max(highest, region_end(regions[i]));
    }
    // Fragmentation is the share of the span from the lowest live start to the highest live end
    // that no region covers. [0,100) and [200,300) give 1 - 200/300, about 0.33. Live regions have
    // a nonzero size, so the span is positive.
    statistics.fragmentation = 1.0 - static_cast<double>(covered) / static_cast<double>(highest - lowest);
  }

  const std::size_t kept = std::min<std::size_t>(options.largest_regions, live.size());
  // Only the first `kept` entries are ordered: larger size first, then lower address, then lower
  // index, so the choice is deterministic.
  std::partial_sort(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(kept), live.end(),
                    [&](std::size_t left, std::size_t right) {
                      if (regions[left].size != regions[right].size) return regions[left].size > regions[right].size;
                      if (regions[left].address != regions[right].address) {
                        return regions[left].address < regions[right].address;
                      }
                      return left < right;
                    });
  for (std::size_t k = 0; k < kept; ++k) statistics.largest_at_peak.push_back(regions[live[k]]);
}

// Nearest-rank percentile of ascending `values`, which are not empty.
std::uint64_t percentile(const std::vector<std::uint64_t>& values, std::uint64_t percent) {
  // The rank is ceil(percent × n / 100). With 3 values, the 50th percentile gives rank 2 and
  // values[1], and the 99th gives rank 3 and values[2]. The max with 1 keeps a percent of 0 on the
  // first value.
  const std::uint64_t rank = (percent * values.size() + 99) / 100;
  return values[static_cast<std::size_t>(std::max<std::uint64_t>(rank, 1) - 1)];
}

}  // namespace

// Returns the bytes of the last step at or before `phase`, or 0 before the first step. With the
// steps {2,256} and {5,0}, phase 4 gives 256 and phase 1 gives 0.
std::uint64_t live_bytes_at(const std::vector<LiveStep>& steps, std::uint64_t phase) {
  const auto after = std::upper_bound(steps.begin(), steps.end(), phase,
                                      [](std::uint64_t p, const LiveStep& step) { return p < step.phase; });
  return after == steps.begin() ? 0 : std::prev(after)->bytes;
}

TileStatistics tile_statistics(const TileMemory& tile, std::uint32_t memory_base, std::uint32_t memory_size,
                               const StatisticsOptions& options) {
  TileStatistics statistics;
  statistics.logical_tile = tile.logical_tile;
  statistics.physical_tile = tile.physical_tile;
  statistics.region_count = tile.regions.size();
  // These defaults describe a tile where nothing is ever live. describe_peak overwrites them when
  // a peak exists.
  statistics.largest_free_block = memory_size;
  if (memory_size > 0) statistics.largest_free_address = memory_base;
  statistics.headroom = memory_size;

  bool any = false;
  std::uint64_t lowest = 0;
  std::uint64_t highest = 0;
  for (const auto& region : tile.regions) {
    if (!ever_live(region)) continue;
    lowest = any ? std::min<std::uint64_t>(lowest, region.address) : region.address;
    highest = std::max(highest, region_end(region));
    any = true;
  }
  if (any) {
    // These are offsets from memory_base and are signed, so a region starting below the base gives
    // a negative lowest_start. They span every region that is ever live, not just those live at
    // the peak.
    statistics.lowest_start = static_cast<std::int64_t>(lowest) - std::int64_t{memory_base};
    statistics.high_water = static_cast<std::int64_t>(highest) - std::int64_t{memory_base};
  }

  Peak peak = find_peak(tile.regions);
  statistics.peak_bytes = peak.bytes;
  statistics.peak_phase = peak.phase;
  statistics.live_bytes = std::move(peak.steps);
  // A peak phase exists only when some start raised coverage above zero, so tiles with nothing
  // live keep the defaults above.
  if (peak.phase) describe_peak(tile, *peak.phase, memory_base, memory_size, options, statistics);
  return statistics;
}

BoardStatistics board_statistics(const MemoryProfile& profile, const StatisticsOptions& options) {
  BoardStatistics board;
  board.memory_base = profile.memory_base;
  board.memory_size = profile.memory_size;
  board.threshold_percent = options.threshold_percent;
  board.tiles.resize(profile.tiles.size());

  // tiles was resized beforehand, so each worker writes its own disjoint slice without any
  // reallocation.
  const auto run = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      board.tiles[i] = tile_statistics(profile.tiles[i], profile.memory_base, profile.memory_size, options);
    }
  };
  // The thread count is kept between 1 and the number of tiles.
  const std::size_t threads = std::clamp<std::size_t>(options.threads, 1, std::max<std::size_t>(profile.tiles.size(), 1));
  if (threads == 1) {
    run(0, profile.tiles.size());
  } else {
    std::vector<std::jthread> workers;
    // The slice size is rounded up. 10 tiles on 4 threads give slices of 3: [0,3), [3,6), [6,9)
    // and [9,10). Fewer workers than threads may result.
    const std::size_t share = (profile.tiles.size() + threads - 1) / threads;
    for (std::size_t first = 0; first < profile.tiles.size(); first += share) {
      // The jthreads join when `workers` leaves this block, so every tile is filled before the
      // code below reads it.
      workers.emplace_back(run, first, std::min(first + share, profile.tiles.size()));
    }
  }
  // With no tiles, the percentile and max steps below would index an empty vector.
  if (board.tiles.empty()) return board;

  std::vector<std::uint64_t> peaks;
  peaks.reserve(board.tiles.size());
  // A std::map keeps the histogram in ascending phase order.
  std::map<std::uint64_t, std::uint64_t> phases;
  for (const auto& tile : board.tiles) {
    peaks.push_back(tile.peak_bytes);
    if (tile.peak_phase) ++phases[*tile.peak_phase];
  }
  std::sort(peaks.begin(), peaks.end());
  board.max_peak = peaks.back();
  board.median_peak = percentile(peaks, 50);
  board.p99_peak = percentile(peaks, 99);
  for (const auto& [phase, tiles] : phases) board.peak_phase_histogram.push_back({phase, tiles});

  std::vector<std::size_t> order(board.tiles.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort keeps equal peaks in tile-index order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    return board.tiles[left].peak_bytes > board.tiles[right].peak_bytes;
  });
  board.top_tiles.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                          options.top_tiles, order.size())));
  for (const std::size_t i : order) {
    // Multiplying by 100 avoids a division. With memory of 1000 and a threshold of 90, a peak of
    // 901 is above it (90100 > 90000) and a peak of 900 is not. Because `order` is descending, the
    // first miss ends the list.
    if (board.tiles[i].peak_bytes * 100 <= std::uint64_t{options.threshold_percent} * board.memory_size) break;
    board.above_threshold.push_back(i);
  }
  return board;
}

std::vector<std::size_t> top_tiles_by(const BoardStatistics& board, TileSort sort, std::size_t count) {
  std::vector<std::size_t> order(board.tiles.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort is stable, so ties keep tile-index order. LargestFreeBlock and LogicalTile sort
  // ascending, and every other key sorts descending.
  const auto by = [&](auto key, auto compare) {
    std::ranges::stable_sort(order, compare, [&](std::size_t i) { return key(board.tiles[i]); });
  };
  switch (sort) {
    case TileSort::PeakBytes:
      by([](const TileStatistics& tile) { return tile.peak_bytes; }, std::ranges::greater{});
      break;
    case TileSort::HighWater:
      by([](const TileStatistics& tile) { return tile.high_water; }, std::ranges::greater{});
      break;
    case TileSort::Fragmentation:
      by([](const TileStatistics& tile) { return tile.fragmentation; }, std::ranges::greater{});
      break;
    case TileSort::LargestFreeBlock:
      by([](const TileStatistics& tile) { return tile.largest_free_block; }, std::ranges::less{});
      break;
    case TileSort::RegionCount:
      by([](const TileStatistics& tile) { return tile.region_count; }, std::ranges::greater{});
      break;
    case TileSort::LogicalTile:
      by([](const TileStatistics& tile) { return tile.logical_tile; }, std::ranges::less{});
      break;
  }
  // A count larger than the number of tiles returns all of them.
  order.resize(std::min(count, order.size()));
  return order;
}

}  // namespace tessel_inspect

namespace {

std::string optional_text(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

fmt::format_context::iterator fmt::formatter<tessel_inspect::CategoryBytes>::format(
    const tessel_inspect::CategoryBytes& value, fmt::format_context& context) const {
  return fmt::format_to(context.out(), "CategoryBytes {{ home: {}, home_alias: {}, exchange_staging: {}, other: {} }}",
                        value.home, value.home_alias, value.exchange_staging, value.other);
}

fmt::format_context::iterator fmt::formatter<tessel_inspect::MemoryPartBytes>::format(
    const tessel_inspect::MemoryPartBytes& value, fmt::format_context& context) const {
  return fmt::format_to(context.out(),
                        "MemoryPartBytes {{ ordinary_low: {}, interleaved: {}, ordinary_high: {}, outside: {} }}",
                        value.ordinary_low, value.interleaved, value.ordinary_high, value.outside);
}

fmt::format_context::iterator fmt::formatter<tessel_inspect::LiveStep>::format(
    const tessel_inspect::LiveStep& value, fmt::format_context& context) const {
  return fmt::format_to(context.out(), "LiveStep {{ phase: {}, bytes: {} }}", value.phase, value.bytes);
}

fmt::format_context::iterator fmt::formatter<tessel_inspect::TileStatistics>::format(
    const tessel_inspect::TileStatistics& value, fmt::format_context& context) const {
  // The opening bracket of largest_at_peak is written here, and the loop below appends each region
  // with a comma before every one but the first.
  auto out = fmt::format_to(context.out(),
                            "TileStatistics {{ logical_tile: {}, physical_tile: {}, region_count: {}, peak_bytes: {}, "
                            "peak_phase: {}, lowest_start: {}, high_water: {}, fragmentation: {}, "
                            "largest_free_block: {}, largest_free_address: {}, headroom: {}, live_bytes: [{}], "
                            "peak_by_category: {}, peak_by_part: {}, largest_at_peak: [",
                            value.logical_tile, value.physical_tile, value.region_count, value.peak_bytes,
                            optional_text(value.peak_phase), value.lowest_start, value.high_water,
                            value.fragmentation, value.largest_free_block,
                            value.largest_free_address ? fmt::format("Some({:#x})", *value.largest_free_address)
                                                       : std::string("None"),
                            value.headroom, fmt::join(value.live_bytes, ", "), value.peak_by_category,
                            value.peak_by_part);
  for (std::size_t i = 0; i < value.largest_at_peak.size(); ++i) {
    out = fmt::format_to(out, "{}{}", i == 0 ? "" : ", ", value.largest_at_peak[i]);
  }
  return fmt::format_to(out, "] }}");
}

fmt::format_context::iterator fmt::formatter<tessel_inspect::PeakPhaseCount>::format(
    const tessel_inspect::PeakPhaseCount& value, fmt::format_context& context) const {
  return fmt::format_to(context.out(), "PeakPhaseCount {{ phase: {}, tiles: {} }}", value.phase, value.tiles);
}

fmt::format_context::iterator fmt::formatter<tessel_inspect::BoardStatistics>::format(
    const tessel_inspect::BoardStatistics& value, fmt::format_context& context) const {
  auto out = fmt::format_to(context.out(),
                            "BoardStatistics {{ memory_base: {:#x}, memory_size: {}, max_peak: {}, median_peak: {}, "
                            "p99_peak: {}, threshold_percent: {}, above_threshold: [{}], top_tiles: [{}], "
                            "peak_phase_histogram: [{}], tiles: [",
                            value.memory_base, value.memory_size, value.max_peak, value.median_peak, value.p99_peak,
                            value.threshold_percent, fmt::join(value.above_threshold, ", "),
                            fmt::join(value.top_tiles, ", "), fmt::join(value.peak_phase_histogram, ", "));
  // Tiles are appended the same way, each through the TileStatistics formatter above.
  for (std::size_t i = 0; i < value.tiles.size(); ++i) out = fmt::format_to(out, "{}{}", i == 0 ? "" : ", ", value.tiles[i]);
  return fmt::format_to(out, "] }}");
}
