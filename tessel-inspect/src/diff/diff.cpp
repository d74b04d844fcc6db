/*
 * Compares two executable graphs (allocations, peak live bytes per logical tile, reported
 * problems) and two profile reports (kernel totals, tile spans, per-sample durations), then tests
 * those comparisons against parsed thresholds and writes them as text. `diff_graphs` and
 * `diff_profiles` build the diff records; `parse_threshold` and `threshold_failures` read them;
 * `write_graph_diff` and `write_profile_diff` render them. Every change is computed by
 * `signed_change`, so the records, the threshold checks and the text all use the same clamping.
 * Matching is by key (tensor, tile and kind for allocations; physical tile and sample index for
 * samples), and rows come out in key order.
 */
#include "tessel_inspect/diff/diff.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "../trace/printable.hpp"
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_inspect/trace/profile_summary.hpp"
#include "tessel_inspect/trace/profile_timeline.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"

namespace tessel_inspect {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;

// Change from `before` to `after`, clamped to the int64 range instead of wrapping. For example, 0
// to 2^64 - 1 gives INT64_MAX, and 2^63 + 1 to 0 is a drop above INT64_MAX, so it gives INT64_MIN.
std::int64_t signed_change(std::uint64_t before, std::uint64_t after) noexcept {
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (after >= before) return static_cast<std::int64_t>(std::min(after - before, MAX));
  const std::uint64_t drop = before - after;
  if (drop > MAX) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(drop);
}

namespace {

// ---- graphs ----

// (variant index, source tensor or staging phase): the kind as a sort key.
std::pair<std::size_t, std::uint64_t> kind_key(const AllocationKind& kind) {
  // Home allocations rank 0, aliases 1 and staging 2. The second part keeps aliases of different
  // sources, and staging for different phases, under separate keys.
  if (const auto* alias = kind.get_if<AllocationKind::HomeAlias>()) return {1, alias->source.index};
  if (const auto* staging = kind.get_if<AllocationKind::ExchangeStaging>()) return {2, staging->phase};
  return {0, 0};
}

using AllocationKey = std::tuple<std::uint64_t, std::uint16_t, std::pair<std::size_t, std::uint64_t>>;

// The identity of an allocation leaves out where it sits. An allocation whose address, size or
// liveness changed still matches its counterpart, and same_place then reports it as moved.
AllocationKey allocation_key(const Allocation& allocation) {
  return {allocation.tensor.index, allocation.tile, kind_key(allocation.kind)};
}

bool same_place(const Allocation& a, const Allocation& b) {
  return a.address == b.address && a.size == b.size && a.live_from == b.live_from && a.live_until == b.live_until;
}

// Peak live bytes by logical tile.
tessel::Result<std::map<std::uint16_t, std::uint64_t>> tile_peaks(const tessel_runtime::ExecutableGraph& graph,
                                                                   std::size_t threads) {
  // board_statistics takes a 32-bit thread count, so the count is capped at 256 before the cast.
  // The profile call gets `threads` as given.
  const auto safe_threads = static_cast<std::uint32_t>(std::min<std::size_t>(threads, 256));
  TESSEL_TRY(profile, tessel_runtime::allocator_memory_profile(graph, threads));
  const BoardStatistics board = board_statistics(profile, {.largest_regions = 0, .top_tiles = 0, .threads = safe_threads});
  std::map<std::uint16_t, std::uint64_t> peaks;
  // If a logical tile appears in more than one row, the last row's peak is kept.
  for (const TileStatistics& tile : board.tiles) peaks[tile.logical_tile] = tile.peak_bytes;
  return peaks;
}

using ProblemKey = std::tuple<ProblemKind, std::optional<std::uint16_t>, std::string_view>;

// The key holds a view of `message`, so it is valid only while the record lives. `path` is not
// part of the key: two problems with the same kind, tile and message match even if their paths
// differ.
ProblemKey problem_key(const ProblemRecord& problem) { return {problem.kind, problem.tile, problem.message}; }

// The problems of `from` that `against` lacks, repeats counted, in `from`'s order.
std::vector<ProblemRecord> unmatched_problems(const std::vector<ProblemRecord>& from,
                                              const std::vector<ProblemRecord>& against) {
  // Matching is a multiset difference. If `from` holds a problem twice and `against` holds it
  // once, one copy is left.
  std::map<ProblemKey, std::size_t> available;
  for (const ProblemRecord& problem : against) ++available[problem_key(problem)];
  std::vector<ProblemRecord> left;
  for (const ProblemRecord& problem : from) {
    auto found = available.find(problem_key(problem));
    if (found != available.end() && found->second > 0) {
      --found->second;
    } else {
      left.push_back(problem);
    }
  }
  return left;
}

}  // namespace

tessel::Result<GraphDiff> diff_graphs(const tessel_runtime::ExecutableGraph& before,
                                      const tessel_runtime::ExecutableGraph& after,
                                      const tessel_exchange::Topology& topology, std::size_t threads) {
  GraphDiff diff;
  const auto& old_allocations = before.schedule.allocations;
  const auto& new_allocations = after.schedule.allocations;
  diff.allocations_before = old_allocations.size();
  diff.allocations_after = new_allocations.size();

  // If either profile fails, the diff fails with it and nothing is compared.
  TESSEL_TRY(old_peaks, tile_peaks(before, threads));
  TESSEL_TRY(new_peaks, tile_peaks(after, threads));
  std::map<std::uint16_t, TilePeakChange> tiles;
  // Takes the union of both sides' tiles. A tile seen on one side only keeps the field default for
  // the other side.
  for (const auto& [tile, bytes] : old_peaks) tiles[tile] = {.logical_tile = tile, .before = bytes};
  for (const auto& [tile, bytes] : new_peaks) {
    tiles[tile].logical_tile = tile;
    tiles[tile].after = bytes;
  }
  // The map is ordered, so `diff.tiles` comes out by ascending logical tile.
  for (auto& [tile, change] : tiles) {
    change.change = signed_change(change.before, change.after);
    diff.tiles.push_back(change);
  }

  // The after graph's allocations of each key, in its order; the n-th
  // allocation of a key before takes the n-th after.
  std::map<AllocationKey, std::vector<std::size_t>> by_key;
  // Example: the before graph has two allocations with key K and the after graph has three. The
  // first two pair up in order, and the third one after becomes added.
  for (std::size_t i = 0; i < new_allocations.size(); ++i) by_key[allocation_key(new_allocations[i])].push_back(i);
  std::map<AllocationKey, std::size_t> taken;
  std::vector<bool> paired(new_allocations.size(), false);
  for (const Allocation& old_allocation : old_allocations) {
    const AllocationKey key = allocation_key(old_allocation);
    const auto candidates = by_key.find(key);
    // The counter is created at 0 even when no after allocation has the key. On a miss, this
    // leaves it unused.
    std::size_t& next = taken[key];
    if (candidates == by_key.end() || next >= candidates->second.size()) {
      diff.removed.push_back(old_allocation);
      continue;
    }
    const std::size_t partner = candidates->second[next++];
    paired[partner] = true;
    // A paired allocation in the same place goes into no list; only a difference in placement
    // makes it moved.
    if (!same_place(old_allocation, new_allocations[partner])) {
      diff.moved.push_back({old_allocation, new_allocations[partner]});
    }
  }
  // After allocations that no before allocation took are added, in the after graph's order.
  for (std::size_t i = 0; i < new_allocations.size(); ++i) {
    if (!paired[i]) diff.added.push_back(new_allocations[i]);
  }

  // Both graphs are checked against the same topology.
  const auto old_problems = problem_records(find_graph_problems(before, topology, std::nullopt, threads));
  const auto new_problems = problem_records(find_graph_problems(after, topology, std::nullopt, threads));
  // New problems are those in the after graph that the before graph lacks; fixed problems are the
  // reverse.
  diff.new_problems = unmatched_problems(new_problems, old_problems);
  diff.fixed_problems = unmatched_problems(old_problems, new_problems);
  return diff;
}

// ---- reports ----

tessel::Result<ProfileDiff> diff_profiles(const tessel_package::ProfileReport& before,
                                          const tessel_package::ProfileReport& after,
                                          const tessel_exchange::Topology& topology,
                                          const ProfileDiffOptions& options) {
  // Fails if either report's clock rate is zero.
  TESSEL_TRY(old_summary, summarize_profile(before, topology));
  TESSEL_TRY(new_summary, summarize_profile(after, topology));
  ProfileDiff diff{.clock_hz_before = before.clock_hz, .clock_hz_after = after.clock_hz};

  using KernelKey = std::pair<tessel_package::ProfileStepKind, std::string>;
  // Rows are keyed by (kind, kernel name), so the result is ordered by kind and then by name. A
  // row missing on one side keeps the field default there.
  std::map<KernelKey, KernelCyclesChange> kernels;
  for (const KernelSummary& row : old_summary.kernels) {
    kernels[{row.kind, row.kernel}] = {.kind = row.kind, .kernel = row.kernel, .before = row.total_cycles};
  }
  for (const KernelSummary& row : new_summary.kernels) {
    KernelCyclesChange& change = kernels[{row.kind, row.kernel}];
    change.kind = row.kind;
    change.kernel = row.kernel;
    change.after = row.total_cycles;
  }
  for (auto& [key, change] : kernels) {
    change.change = signed_change(change.before, change.after);
    diff.kernels.push_back(std::move(change));
  }

  // Tiles are compared by span (first start to last end), not by busy cycles.
  std::map<std::uint32_t, TileCyclesChange> tiles;
  for (const TileSummary& row : old_summary.tiles) {
    tiles[row.physical_tile] = {.physical_tile = row.physical_tile, .before = row.span_cycles};
  }
  for (const TileSummary& row : new_summary.tiles) {
    tiles[row.physical_tile].physical_tile = row.physical_tile;
    tiles[row.physical_tile].after = row.span_cycles;
  }
  for (auto& [tile, change] : tiles) {
    change.change = signed_change(change.before, change.after);
    diff.tiles.push_back(change);
  }

  // Samples by physical tile; a tile listed twice keeps its first entry.
  std::map<std::uint32_t, const tessel_package::TileProfile*> old_tiles;
  for (const auto& tile : before.tiles) old_tiles.try_emplace(tile.physical_tile, &tile);
  std::map<std::uint32_t, const tessel_package::TileProfile*> new_tiles;
  for (const auto& tile : after.tiles) new_tiles.try_emplace(tile.physical_tile, &tile);
  std::vector<SampleChange> changes;
  // A tile missing from the after report counts all its samples as before-only.
  for (const auto& [physical, old_tile] : old_tiles) {
    const auto found = new_tiles.find(physical);
    if (found == new_tiles.end()) {
      diff.samples_before_only += old_tile->samples.size();
      continue;
    }
    const auto old_spans = unwrapped_cycles(*old_tile);
    const auto new_spans = unwrapped_cycles(*found->second);
    // Samples pair by index within a tile. Example: 10 samples before and 12 after give 10 matched
    // and 2 after-only.
    const std::size_t common = std::min(old_spans.size(), new_spans.size());
    diff.samples_matched += common;
    diff.samples_before_only += old_spans.size() - common;
    diff.samples_after_only += new_spans.size() - common;
    for (std::size_t i = 0; i < common; ++i) {
      // Durations use unwrapped counts, where the end is never below the start, so the subtraction
      // cannot wrap.
      const std::uint64_t old_cycles = old_spans[i].end - old_spans[i].start;
      const std::uint64_t new_cycles = new_spans[i].end - new_spans[i].start;
      if (old_cycles == new_cycles) continue;
      changes.push_back({.physical_tile = physical,
                         .index = i,
                         .operation = found->second->samples[i].step.operation,
                         .before = old_cycles,
                         .after = new_cycles,
                         .change = signed_change(old_cycles, new_cycles)});
    }
  }
  for (const auto& [physical, new_tile] : new_tiles) {
    if (!old_tiles.contains(physical)) diff.samples_after_only += new_tile->samples.size();
  }
  // Magnitude is computed unsigned, so it is exact even where `change` was clamped.
  const auto magnitude = [](const SampleChange& change) {
    return change.after > change.before ? change.after - change.before : change.before - change.after;
  };
  // Only the first `kept` entries are sorted: largest magnitude first, ties by tile then index.
  // The rest are discarded, and a limit of 0 keeps none.
  const std::size_t kept = std::min(options.largest_sample_changes, changes.size());
  std::partial_sort(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(kept), changes.end(),
                    [&](const SampleChange& a, const SampleChange& b) {
                      const auto ma = magnitude(a);
                      const auto mb = magnitude(b);
                      if (ma != mb) return ma > mb;
                      return std::tie(a.physical_tile, a.index) < std::tie(b.physical_tile, b.index);
                    });
  changes.resize(kept);
  diff.largest_sample_changes = std::move(changes);
  return diff;
}

// ---- thresholds ----

tessel::Result<Threshold> parse_threshold(std::string_view text) {
  const auto refuse = [&] {
    // Every malformed form fails with this one message, quoting the whole text.
    return tessel::fail("expected METRIC>CHANGE such as peak>+5% or time>+10%, found '{}'", text);
  };
  // Splits at the first '>'. For example, "time>-2.5%" gives metric "time" and limit "-2.5%",
  // which parses to a relative limit of -2.5.
  const std::size_t bar = text.find('>');
  if (bar == std::string_view::npos) return refuse();
  const std::string_view name = text.substr(0, bar);
  std::string_view limit = text.substr(bar + 1);
  Threshold threshold{.text = std::string(text)};
  if (name == "peak") {
    threshold.metric = ThresholdMetric::Peak;
  } else if (name == "time") {
    threshold.metric = ThresholdMetric::Time;
  } else {
    return tessel::fail("unknown metric '{}' in '{}': expected peak or time", name, text);
  }
  // The suffix is stripped before the sign so that "+5%" leaves "5" for the digit check.
  if (limit.ends_with('%')) {
    threshold.relative = true;
    limit.remove_suffix(1);
  }
  bool negative = false;
  if (limit.starts_with('+') || limit.starts_with('-')) {
    negative = limit.front() == '-';
    limit.remove_prefix(1);
  }
  // Digits with at most one point, nothing else (no exponent, no inf or nan).
  const bool digits = !limit.empty() && limit.front() != '.' &&
                      std::ranges::all_of(limit, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
                      std::ranges::count(limit, '.') <= 1;
  // Empty text, a leading point, exponents such as "1e3", and a second point are all refused here,
  // before from_chars sees them.
  if (!digits) return refuse();
  double value = 0;
  const auto [stop, error] = std::from_chars(limit.data(), limit.data() + limit.size(), value);
  // The whole remainder must be consumed by the number, or the threshold is refused.
  if (error != std::errc{} || stop != limit.data() + limit.size()) return refuse();
  threshold.limit = negative ? -value : value;
  return threshold;
}

namespace {

// True when the change from `before` to `after` passes the limit.
bool passes(const Threshold& threshold, std::uint64_t before, std::uint64_t after) {
  if (threshold.relative) {
    // From zero, any growth passes. No growth passes only a negative limit.
    if (before == 0) return after > 0 || threshold.limit < 0;
    // Example: 200 to 220 is +10%, which passes a limit of 5 (so it is reported as a failure).
    const double percent = (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(before) * 100.0;
    return percent > threshold.limit;
  }
  // An absolute limit is compared in the metric's own units: bytes or cycles.
  return static_cast<double>(signed_change(before, after)) > threshold.limit;
}

}  // namespace

std::string relative_change_text(std::uint64_t before, std::uint64_t after) {
  // A change from zero has no finite percent. Growth from zero is shown as "+inf%".
  if (before == 0) return after == 0 ? "+0.00%" : "+inf%";
  const double percent = (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(before) * 100.0;
  // Example: 200 to 150 gives "-25.00%".
  return fmt::format("{:+.2f}%", percent);
}

std::vector<std::string> threshold_failures(const Threshold& threshold, const GraphDiff& diff) {
  std::vector<std::string> failures;
  // Graph diffs carry only peak bytes, so a time threshold yields no failures here.
  if (threshold.metric != ThresholdMetric::Peak) return failures;
  for (const TilePeakChange& tile : diff.tiles) {
    if (!passes(threshold, tile.before, tile.after)) continue;
    failures.push_back(fmt::format("{}: tile {} peak live bytes {} -> {} ({})", threshold.text, tile.logical_tile,
                                   tile.before, tile.after, relative_change_text(tile.before, tile.after)));
  }
  return failures;
}

namespace {

std::string kernel_label(tessel_package::ProfileStepKind kind, std::string_view kernel) {
  // Kernel names are passed through `printable` before printing. Other kinds are shown by their
  // trace category name in parentheses.
  if (kind == tessel_package::ProfileStepKind::Compute) return fmt::format("kernel {}", detail::printable(kernel).first);
  return fmt::format("({})", trace_category(kind));
}

}  // namespace

std::vector<std::string> threshold_failures(const Threshold& threshold, const ProfileDiff& diff) {
  std::vector<std::string> failures;
  // Profile diffs are checked only against time thresholds, using the kernel total cycles.
  if (threshold.metric != ThresholdMetric::Time) return failures;
  for (const KernelCyclesChange& kernel : diff.kernels) {
    if (!passes(threshold, kernel.before, kernel.after)) continue;
    failures.push_back(fmt::format("{}: {} {} -> {} cycles ({})", threshold.text, kernel_label(kernel.kind, kernel.kernel),
                                   kernel.before, kernel.after, relative_change_text(kernel.before, kernel.after)));
  }
  return failures;
}

// ---- as text ----

namespace {

// The first `rows` of `items` (all for 0) through `line`, then "  ... N more".
template <class T, class Line>
void write_rows(std::ostream& out, const std::vector<T>& items, std::size_t rows, Line line) {
  // A limit of 0 shows every row. Empty lists print nothing, not even the "more" line.
  const std::size_t shown = rows == 0 ? items.size() : std::min(rows, items.size());
  for (std::size_t i = 0; i < shown; ++i) out << "  " << line(items[i]) << '\n';
  if (shown < items.size()) out << fmt::format("  ... {} more\n", items.size() - shown);
}

std::string change_text(std::uint64_t before, std::uint64_t after) {
  // Example: 100 to 150 gives "100 -> 150 (+50, +50.00%)".
  return fmt::format("{} -> {} ({:+}, {})", before, after, signed_change(before, after),
                     relative_change_text(before, after));
}

std::string kind_text(const AllocationKind& kind) {
  if (const auto* alias = kind.get_if<AllocationKind::HomeAlias>()) return fmt::format("alias of {}", alias->source.index);
  if (const auto* staging = kind.get_if<AllocationKind::ExchangeStaging>()) {
    return fmt::format("staging for phase {}", staging->phase);
  }
  return "home";
}

std::string place_text(const Allocation& allocation) {
  const std::string until = allocation.live_until == tessel_compiler::LIVE_TO_END
                                ? std::string("the end")
                                : fmt::format("{}", allocation.live_until);
  // The end is summed in 64 bits, so address plus size cannot wrap in the address's own type.
  return fmt::format("[{:#x}, {:#x}) phases {} to {}", allocation.address,
                     std::uint64_t{allocation.address} + allocation.size, allocation.live_from, until);
}

std::string allocation_text(const Allocation& allocation) {
  return fmt::format("tensor {} on tile {} ({}): {}", allocation.tensor.index, allocation.tile,
                     kind_text(allocation.kind), place_text(allocation));
}

std::string problem_text(const ProblemRecord& problem) {
  // Problems tied to a tile are labelled by tile; the others are labelled by their path.
  if (problem.tile) return fmt::format("tile {}: {}", *problem.tile, problem.message);
  return fmt::format("{}: {}", problem.path, problem.message);
}

// The rows of `items` whose change is not 0, largest absolute change first
// (then in their order).
template <class T>
std::vector<T> changed_rows(const std::vector<T>& items) {
  std::vector<T> changed;
  std::ranges::copy_if(items, std::back_inserter(changed), [](const T& item) { return item.change != 0; });
  std::ranges::stable_sort(changed, std::ranges::greater{}, [](const T& item) {
    // INT64_MIN has no positive int64, so it maps to the largest key and sorts first. The stable
    // sort keeps ties in input order.
    return item.change == std::numeric_limits<std::int64_t>::min()
               ? std::numeric_limits<std::uint64_t>::max()
               : static_cast<std::uint64_t>(item.change < 0 ? -item.change : item.change);
  });
  return changed;
}

}  // namespace

void write_graph_diff(std::ostream& out, const GraphDiff& diff, std::size_t rows) {
  out << fmt::format("allocations: {} -> {} ({} added, {} removed, {} moved)\n", diff.allocations_before,
                     diff.allocations_after, diff.added.size(), diff.removed.size(), diff.moved.size());
  // The two highest peaks are taken separately, so they may come from different tiles.
  std::uint64_t highest_before = 0;
  std::uint64_t highest_after = 0;
  for (const TilePeakChange& tile : diff.tiles) {
    highest_before = std::max(highest_before, tile.before);
    highest_after = std::max(highest_after, tile.after);
  }
  const auto changed = changed_rows(diff.tiles);
  out << fmt::format("peak live bytes: {} of {} tiles changed, highest {}\n", changed.size(), diff.tiles.size(),
                     change_text(highest_before, highest_after));
  write_rows(out, changed, rows, [](const TilePeakChange& tile) {
    return fmt::format("tile {}: {}", tile.logical_tile, change_text(tile.before, tile.after));
  });
  // A heading is written only for a list that has rows.
  if (!diff.added.empty()) out << "added:\n";
  write_rows(out, diff.added, rows, allocation_text);
  if (!diff.removed.empty()) out << "removed:\n";
  write_rows(out, diff.removed, rows, allocation_text);
  if (!diff.moved.empty()) out << "moved:\n";
  write_rows(out, diff.moved, rows, [](const MovedAllocation& moved) {
    return fmt::format("{} -> {}", allocation_text(moved.before), place_text(moved.after));
  });
  out << fmt::format("problems: {} new, {} fixed\n", diff.new_problems.size(), diff.fixed_problems.size());
  if (!diff.new_problems.empty()) out << "new:\n";
  write_rows(out, diff.new_problems, rows, problem_text);
  if (!diff.fixed_problems.empty()) out << "fixed:\n";
  write_rows(out, diff.fixed_problems, rows, problem_text);
}

void write_profile_diff(std::ostream& out, const ProfileDiff& diff, std::size_t rows) {
  // The note is written only when the clocks differ, because cycle counts are compared as they are
  // and not converted to time.
  if (diff.clock_hz_before != diff.clock_hz_after) {
    out << fmt::format("clock: {} -> {} Hz (cycles compared as counted)\n", diff.clock_hz_before, diff.clock_hz_after);
  }
  const auto kernels = changed_rows(diff.kernels);
  out << fmt::format("kernel total cycles: {} of {} rows changed\n", kernels.size(), diff.kernels.size());
  write_rows(out, kernels, rows, [](const KernelCyclesChange& kernel) {
    return fmt::format("{}: {}", kernel_label(kernel.kind, kernel.kernel), change_text(kernel.before, kernel.after));
  });
  const auto tiles = changed_rows(diff.tiles);
  out << fmt::format("tile span cycles: {} of {} tiles changed\n", tiles.size(), diff.tiles.size());
  write_rows(out, tiles, rows, [](const TileCyclesChange& tile) {
    return fmt::format("physical tile {}: {}", tile.physical_tile, change_text(tile.before, tile.after));
  });
  out << fmt::format("samples: {} matched, {} before only, {} after only\n", diff.samples_matched,
                     diff.samples_before_only, diff.samples_after_only);
  // This list is already cut to the option's count by diff_profiles; `rows` can shorten it
  // further.
  if (!diff.largest_sample_changes.empty()) out << "largest sample changes:\n";
  write_rows(out, diff.largest_sample_changes, rows, [](const SampleChange& sample) {
    return fmt::format("physical tile {} sample {} ({}): {}", sample.physical_tile, sample.index,
                       detail::printable(sample.operation).first, change_text(sample.before, sample.after));
  });
}

}  // namespace tessel_inspect
