/*
 * Folds a profile report into three tables: one row per tile, one per step kind and kernel name,
 * and one per semantic region. Each tile's samples are unwrapped into cycle spans and walked once,
 * feeding all three. Totals are then turned into shares of the summed tile-time and sorted. The
 * text half prints the tables through Table, which pads cells by their code-point width after
 * making them printable. select_summary_rows re-sorts and cuts the tables and returns how many
 * rows it cut; the four-argument write_profile_summary takes that SummaryCut to title each table
 * and report the cut rows.
 */
#include "tessel_inspect/trace/profile_summary.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "tessel/integer.hpp"
#include "printable.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_inspect/trace/profile_timeline.hpp"

namespace tessel_inspect {

using tessel_package::ProfileStep;
using tessel_package::ProfileStepKind;

namespace {

// An empty whole gives a share of 0 instead of dividing by zero, as when a report has no samples.
double share_of(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// The cycles of a sample, added to the counter of its kind.
struct KindCycles {
  std::uint64_t compute = 0;
  std::uint64_t exchange = 0;
  std::uint64_t synchronization = 0;
  std::uint64_t idle = 0;

  // Every kind other than Compute, Exchange and Synchronization lands in idle; sums saturate
  // instead of wrapping.
  void add(ProfileStepKind kind, std::uint64_t cycles) {
    auto& counter = kind == ProfileStepKind::Compute           ? compute
                    : kind == ProfileStepKind::Exchange        ? exchange
                    : kind == ProfileStepKind::Synchronization ? synchronization
                                                               : idle;
    counter = tessel::saturating_add(counter, cycles);
  }
};

// The value of the step's last "semantic_region" entry, or empty text.
std::string_view semantic_region(const ProfileStep& step) {
  // Scans from the back, so the last semantic_region entry wins when there are several.
  for (auto entry = step.metadata.rbegin(); entry != step.metadata.rend(); ++entry) {
    if (entry->name == "semantic_region") return entry->value;
  }
  return {};
}

// seen marks whether first_phase and last_phase hold a real phase yet, so the first sample sets
// them instead of being compared with the zero defaults.
struct RegionAccumulator {
  RegionSummary row;
  KindCycles cycles;
  bool seen = false;
};

}  // namespace

tessel::Result<ProfileSummary> summarize_profile(const tessel_package::ProfileReport& report,
                                                 const tessel_exchange::Topology& topology) {
  // A zero clock rate would make every cycle-to-time conversion divide by zero.
  if (report.clock_hz == 0) return tessel::fail("profile clock rate is zero");
  const auto places = TilePlaces::of(topology);

  ProfileSummary summary{.clock_hz = report.clock_hz, .tile_time_cycles = 0, .kernels = {}, .tiles = {}, .regions = {}};
  // Keys are views into the report's strings, valid while it lives; they are copied into owned
  // strings before the function returns. Every non-compute step uses an empty kernel name, so each
  // such kind forms a single row.
  std::map<std::pair<ProfileStepKind, std::string_view>, KernelSummary> kernels;
  std::map<std::string_view, RegionAccumulator> regions;
  for (const auto& tile : report.tiles) {
    // unwrapped_cycles yields one span per sample in order, so spans[i] belongs to
    // tile.samples[i].
    const auto spans = unwrapped_cycles(tile);
    const auto place = places.place(tile.physical_tile);
    TileSummary row{.physical_tile = tile.physical_tile,
                    .logical_tile = place.logical,
                    .row = place.row,
                    .column = place.column,
                    .samples = spans.size(),
                    .span_cycles = spans.empty() ? 0 : spans.back().end - spans.front().start,
                    .compute_cycles = 0,
                    .exchange_cycles = 0,
                    .synchronization_cycles = 0,
                    .idle_cycles = 0};
    KindCycles busy;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const auto& step = tile.samples[i].step;
      // The unwrapped counter never goes backwards, so end is at least start and this difference
      // cannot underflow.
      const auto cycles = spans[i].end - spans[i].start;
      busy.add(step.kind, cycles);

      const std::string_view kernel = step.kind == ProfileStepKind::Compute ? std::string_view(step.kernel) : "";
      auto& kernel_row = kernels[{step.kind, kernel}];
      // The first call sets the minimum outright; otherwise the default of 0 would stay the
      // minimum.
      kernel_row.min_cycles = kernel_row.calls == 0 ? cycles : std::min(kernel_row.min_cycles, cycles);
      kernel_row.max_cycles = std::max(kernel_row.max_cycles, cycles);
      kernel_row.total_cycles = tessel::saturating_add(kernel_row.total_cycles, cycles);
      ++kernel_row.calls;

      // Steps without a region all gather under the empty name, printed as (none).
      auto& region = regions[semantic_region(step)];
      region.row.first_phase = region.seen ? std::min(region.row.first_phase, step.phase) : step.phase;
      region.row.last_phase = region.seen ? std::max(region.row.last_phase, step.phase) : step.phase;
      region.seen = true;
      ++region.row.samples;
      region.cycles.add(step.kind, cycles);
      region.row.total_cycles = tessel::saturating_add(region.row.total_cycles, cycles);
    }
    row.compute_cycles = busy.compute;
    row.exchange_cycles = busy.exchange;
    row.synchronization_cycles = busy.synchronization;
    // Unwrapped samples of a tile never overlap, so the busy cycles fit in the span.
    const auto busy_cycles = tessel::saturating_add(
        tessel::saturating_add(busy.compute, busy.exchange), busy.synchronization);
    // Idle is whatever part of the span no compute, exchange or synchronization sample covers,
    // clamped at zero. Idle-kind samples are not counted here. Example: span 100, compute 60 and
    // exchange 20 give idle 20.
    row.idle_cycles = row.span_cycles - std::min(row.span_cycles, busy_cycles);
    // Tile-time sums the spans of all tiles; kernel and region shares are measured against it.
    summary.tile_time_cycles = tessel::saturating_add(summary.tile_time_cycles, row.span_cycles);
    summary.tiles.push_back(row);
  }
  // Stable, so tiles with the same physical number keep their report order.
  std::stable_sort(summary.tiles.begin(), summary.tiles.end(),
                   [](const TileSummary& left, const TileSummary& right) { return left.physical_tile < right.physical_tile; });

  for (auto& [key, row] : kernels) {
    row.kind = key.first;
    row.kernel = std::string(key.second);
    // calls is at least 1 here, because each map entry was created by a sample that incremented
    // it.
    row.mean_cycles = static_cast<double>(row.total_cycles) / static_cast<double>(row.calls);
    row.total_ns = cycles_to_nanoseconds(row.total_cycles, report.clock_hz);
    row.share = share_of(row.total_cycles, summary.tile_time_cycles);
    summary.kernels.push_back(std::move(row));
  }
  // The first element sits on swapped sides, so total cycles sort largest first, with ties broken
  // by kind and then name ascending.
  std::sort(summary.kernels.begin(), summary.kernels.end(), [](const KernelSummary& left, const KernelSummary& right) {
    return std::tuple(right.total_cycles, left.kind, std::string_view(left.kernel)) <
           std::tuple(left.total_cycles, right.kind, std::string_view(right.kernel));
  });

  for (auto& [name, region] : regions) {
    region.row.region = std::string(name);
    region.row.compute_cycles = region.cycles.compute;
    region.row.exchange_cycles = region.cycles.exchange;
    region.row.synchronization_cycles = region.cycles.synchronization;
    region.row.idle_cycles = region.cycles.idle;
    region.row.share = share_of(region.row.total_cycles, summary.tile_time_cycles);
    summary.regions.push_back(std::move(region.row));
  }
  // Regions follow the order in which they first appear by phase, with ties broken by name.
  std::sort(summary.regions.begin(), summary.regions.end(), [](const RegionSummary& left, const RegionSummary& right) {
    return std::tie(left.first_phase, left.region) < std::tie(right.first_phase, right.region);
  });
  return summary;
}

// ---- text ----------------------------------------------------------------

namespace {

using detail::printable;

// Picks the largest unit that keeps the value at 1 or more: 999 gives 999 ns, 1500 gives 1.500 us.
std::string duration(std::uint64_t nanoseconds) {
  const auto value = static_cast<double>(nanoseconds);
  if (nanoseconds < 1'000) return fmt::format("{} ns", nanoseconds);
  if (nanoseconds < 1'000'000) return fmt::format("{:.3f} us", value / 1e3);
  if (nanoseconds < 1'000'000'000) return fmt::format("{:.3f} ms", value / 1e6);
  return fmt::format("{:.3f} s", value / 1e9);
}

std::string percent(double share) { return fmt::format("{:.2f}%", share * 100.0); }

// Columns of text; the first `left_columns` are left-aligned, the others
// right-aligned.
class Table {
 public:
  // The header is stored as the first row, so column widths cover the header text as well.
  explicit Table(const std::vector<std::string>& header, std::size_t left_columns = 1) : left_columns_(left_columns) {
    add(header);
  }

  void add(const std::vector<std::string>& cells) {
    std::vector<std::pair<std::string, std::size_t>> row;
    row.reserve(cells.size());
    for (const auto& cell : cells) row.push_back(printable(cell));
    // A longer row widens the table; a shorter row is printed with only its own cells.
    if (widths_.size() < row.size()) widths_.resize(row.size(), 0);
    for (std::size_t c = 0; c < row.size(); ++c) widths_[c] = std::max(widths_[c], row[c].second);
    rows_.push_back(std::move(row));
  }

  void write(std::ostream& out, std::string_view title) const {
    out << title << '\n';
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        // widths_ holds the maximum width of each column, so this count is never negative.
        const std::string padding(widths_[c] - row[c].second, ' ');
        if (c > 0) line += "  ";
        line += c < left_columns_ ? row[c].first + padding : padding + row[c].first;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << '\n';
    }
  }

 private:
  std::vector<std::vector<std::pair<std::string, std::size_t>>> rows_;
  std::vector<std::size_t> widths_;
  std::size_t left_columns_;
};

}  // namespace

namespace {

// "8 rows" or "20 of 1472 rows", then ", {order}" when one is given.
std::string rows_title(std::size_t shown, std::size_t cut, std::string_view order) {
  // With nothing cut only the shown count appears; otherwise the total is rebuilt as shown plus
  // cut.
  std::string text = cut == 0 ? fmt::format("{} rows", shown) : fmt::format("{} of {} rows", shown, shown + cut);
  if (!order.empty()) fmt::format_to(std::back_inserter(text), ", {}", order);
  return text;
}

void write_cut(std::ostream& out, std::size_t cut) {
  if (cut > 0) out << fmt::format("... {} more {} (--top 0 shows all)\n", cut, cut == 1 ? "row" : "rows");
}

// Table order adds no suffix to the title, so the empty view is returned for it.
std::string_view sort_title(SummarySort sort) {
  switch (sort) {
    case SummarySort::Cycles: return "by cycles";
    case SummarySort::Samples: return "by samples";
    case SummarySort::Name: return "by name";
    case SummarySort::Table: break;
  }
  return {};
}

void kernel_table(std::ostream& out, const ProfileSummary& summary, std::string_view rows) {
  Table table({"kernel", "kind", "calls", "total cycles", "mean cycles", "min cycles", "max cycles", "total time",
               "mean time", "share"},
              2);
  for (const auto& row : summary.kernels) {
    // The mean time is the total time divided by calls, using integer division, so fractions of a
    // nanosecond are dropped.
    const auto mean_ns = row.calls == 0 ? 0 : cycles_to_nanoseconds(row.total_cycles, summary.clock_hz) / row.calls;
    // Non-compute rows have no kernel name, so the kind in parentheses stands in for it.
    table.add({row.kind == ProfileStepKind::Compute ? row.kernel : fmt::format("({})", trace_category(row.kind)),
               std::string(trace_category(row.kind)), fmt::to_string(row.calls), fmt::to_string(row.total_cycles),
               fmt::format("{:.1f}", row.mean_cycles), fmt::to_string(row.min_cycles), fmt::to_string(row.max_cycles),
               duration(row.total_ns), duration(mean_ns), percent(row.share)});
  }
  table.write(out, fmt::format("kernels ({}; share of {} tile-time)", rows,
                               duration(cycles_to_nanoseconds(summary.tile_time_cycles, summary.clock_hz))));
}

void tile_table(std::ostream& out, const ProfileSummary& summary, std::string_view rows) {
  Table table({"tile", "physical", "row", "column", "samples", "span", "compute", "exchange", "synchronization",
               "idle", "busy"});
  const auto time = [&](std::uint64_t cycles) { return duration(cycles_to_nanoseconds(cycles, summary.clock_hz)); };
  for (const auto& row : summary.tiles) {
    // idle_cycles never exceeds span_cycles, as summarize_profile clamps it, so busy cannot wrap.
    const auto busy = row.span_cycles - row.idle_cycles;
    table.add({row.logical_tile ? fmt::to_string(*row.logical_tile) : "-", fmt::to_string(row.physical_tile),
               fmt::to_string(row.row), fmt::to_string(row.column), fmt::to_string(row.samples), time(row.span_cycles),
               time(row.compute_cycles), time(row.exchange_cycles), time(row.synchronization_cycles),
               time(row.idle_cycles), percent(share_of(busy, row.span_cycles))});
  }
  table.write(out, fmt::format("tiles ({})", rows));
}

void region_table(std::ostream& out, const ProfileSummary& summary, std::string_view rows) {
  Table table({"region", "phases", "samples", "total time", "compute", "exchange", "synchronization", "idle", "share"});
  const auto time = [&](std::uint64_t cycles) { return duration(cycles_to_nanoseconds(cycles, summary.clock_hz)); };
  for (const auto& row : summary.regions) {
    table.add({row.region.empty() ? "(none)" : row.region, fmt::format("{}-{}", row.first_phase, row.last_phase),
               fmt::to_string(row.samples), time(row.total_cycles), time(row.compute_cycles),
               time(row.exchange_cycles), time(row.synchronization_cycles), time(row.idle_cycles),
               percent(row.share)});
  }
  table.write(out, fmt::format("semantic regions ({})", rows));
}

// Sorts `rows` by `key` (a pair or number), largest first when `descending`,
// stable on their order, and cuts them to `top`; the number cut.
template <class Row, class Key>
std::size_t sort_and_cut(std::vector<Row>& rows, Key key, bool descending, std::size_t top) {
  if (descending) {
    std::ranges::stable_sort(rows, std::ranges::greater{}, key);
  } else {
    std::ranges::stable_sort(rows, std::ranges::less{}, key);
  }
  // A top of 0 keeps every row; otherwise rows past top are dropped, and the number dropped is
  // returned.
  if (top == 0 || rows.size() <= top) return 0;
  const std::size_t cut = rows.size() - top;
  rows.resize(top);
  return cut;
}

}  // namespace

void write_kernel_table(std::ostream& out, const ProfileSummary& summary) {
  kernel_table(out, summary, rows_title(summary.kernels.size(), 0, {}));
}

void write_tile_table(std::ostream& out, const ProfileSummary& summary) {
  tile_table(out, summary, rows_title(summary.tiles.size(), 0, "physical order"));
}

void write_region_table(std::ostream& out, const ProfileSummary& summary) {
  region_table(out, summary, rows_title(summary.regions.size(), 0, {}));
}

void write_profile_summary(std::ostream& out, const ProfileSummary& summary) {
  write_kernel_table(out, summary);
  out << '\n';
  write_region_table(out, summary);
  out << '\n';
  write_tile_table(out, summary);
}

SummaryCut select_summary_rows(ProfileSummary& summary, const SummaryRows& rows) {
  const auto keep = [](auto& table, auto key, bool descending, std::size_t top) {
    return sort_and_cut(table, key, descending, top);
  };
  // A constant key makes the stable sort keep each table in the order summarize_profile gave it.
  const auto none = [](const auto&) { return 0; };
  const std::size_t top = rows.top;
  switch (rows.sort) {
    case SummarySort::Table:
      return {keep(summary.kernels, none, false, top), keep(summary.tiles, none, false, top),
              keep(summary.regions, none, false, top)};
    case SummarySort::Cycles:
      return {keep(summary.kernels, &KernelSummary::total_cycles, true, top),
              keep(summary.tiles, [](const TileSummary& tile) { return tile.span_cycles - tile.idle_cycles; }, true, top),
              keep(summary.regions, &RegionSummary::total_cycles, true, top)};
    case SummarySort::Samples:
      return {keep(summary.kernels, &KernelSummary::calls, true, top), keep(summary.tiles, &TileSummary::samples, true, top),
              keep(summary.regions, &RegionSummary::samples, true, top)};
    case SummarySort::Name:
      break;
  }
  // Name order sorts kernels by kind and then name, tiles by physical number, and regions by name,
  // with the unnamed region first.
  return {keep(summary.kernels,
               [](const KernelSummary& kernel) { return std::pair(static_cast<int>(kernel.kind), kernel.kernel); },
               false, top),
          keep(summary.tiles, &TileSummary::physical_tile, false, top),
          keep(summary.regions, &RegionSummary::region, false, top)};
}

// Expects the summary already cut by select_summary_rows with the same rows, since each title adds
// cut to the shown count to give the total.
void write_profile_summary(std::ostream& out, const ProfileSummary& summary, const SummaryRows& rows,
                           const SummaryCut& cut) {
  const std::string_view order = sort_title(rows.sort);
  kernel_table(out, summary, rows_title(summary.kernels.size(), cut.kernels, order));
  write_cut(out, cut.kernels);
  out << '\n';
  region_table(out, summary, rows_title(summary.regions.size(), cut.regions, order));
  write_cut(out, cut.regions);
  out << '\n';
  // With table order the sort title is empty, and tiles are then in physical order, so the title
  // says so.
  tile_table(out, summary, rows_title(summary.tiles.size(), cut.tiles, order.empty() ? "physical order" : order));
  write_cut(out, cut.tiles);
}

}  // namespace tessel_inspect
