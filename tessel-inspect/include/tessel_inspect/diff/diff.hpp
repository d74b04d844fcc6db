#pragma once
// Comparisons of two executable graphs or two profile reports, "before" and
// "after", as records a tool prints or writes, and the thresholds a CI job
// gates on.
//
// Graphs (`diff_graphs`):
//   - tiles: every logical tile of either graph's memory map, ascending, with
//     its peak live bytes in each (0 where a graph has no such tile; see
//     statistics.hpp for live bytes) and the change.
//   - allocations: matched by (tensor, tile, kind), the kind with its source
//     or staging phase; the n-th of a key in the before graph's order pairs
//     with the n-th in the after graph's. A pair whose address, size or
//     lifetime differs is moved; an unpaired allocation is removed (before
//     only) or added (after only). Lists keep the order of their graph.
//   - problems: every problem of each graph (problems.hpp), matched by
//     (kind, tile, message) with repeats counted; fixed are the before
//     graph's without a match, new the after graph's.
// Reports (`diff_profiles`):
//   - kernels: total cycles per (kind, kernel) row of each report's summary
//     (profile_summary.hpp), every row of either, ordered by kind code then
//     kernel name; tiles: each physical tile's span cycles (first start to
//     last end), ascending physical order.
//   - samples: matched by physical tile and position in the tile's samples;
//     counts of the matched and unmatched, and the matched samples whose
//     duration changed most (largest absolute change first, then physical
//     tile, then index), at most `largest_sample_changes` of them.
// Changes are after - before, saturated at the bounds of 64-bit signed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tessel/error.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_inspect/memory/problems.hpp"
#include "tessel_package/profile.hpp"
#include "tessel_runtime/graph.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

// after - before, saturated at the bounds of std::int64_t.
[[nodiscard]] std::int64_t signed_change(std::uint64_t before, std::uint64_t after) noexcept;

struct TilePeakChange {
  std::uint16_t logical_tile = 0;  // logical tile
  std::uint64_t before = 0;        // peak live bytes before; 0 without the tile
  std::uint64_t after = 0;         // peak live bytes after; 0 without the tile
  std::int64_t change = 0;         // bytes, after - before

  bool operator==(const TilePeakChange&) const = default;
};

struct MovedAllocation {
  tessel_compiler::Allocation before{};  // as the before graph has it
  tessel_compiler::Allocation after{};   // as the after graph has it

  bool operator==(const MovedAllocation&) const = default;
};

struct GraphDiff {
  std::uint64_t allocations_before = 0;                  // allocations in the before graph
  std::uint64_t allocations_after = 0;                   // allocations in the after graph
  std::vector<TilePeakChange> tiles{};                     // every tile of either, ascending
  std::vector<tessel_compiler::Allocation> added{};        // after only, in its order
  std::vector<tessel_compiler::Allocation> removed{};      // before only, in its order
  std::vector<MovedAllocation> moved{};                    // paired, another address, size or lifetime
  std::vector<ProblemRecord> new_problems{};               // after only
  std::vector<ProblemRecord> fixed_problems{};             // before only

  bool operator==(const GraphDiff&) const = default;
};

// Compares two graphs that pass their reference checks; fails as the
// memory map of either does (`allocator_memory_profile`).
[[nodiscard]] tessel::Result<GraphDiff> diff_graphs(const tessel_runtime::ExecutableGraph& before,
                                                    const tessel_runtime::ExecutableGraph& after,
                                                    const tessel_exchange::Topology& topology, std::size_t threads = 1);

struct KernelCyclesChange {
  tessel_package::ProfileStepKind kind = tessel_package::ProfileStepKind::Compute;  // what the samples measured
  std::string kernel{};         // kernel name of compute samples; empty for the other kinds
  std::uint64_t before = 0;   // total cycles before; 0 without the row
  std::uint64_t after = 0;    // total cycles after; 0 without the row
  std::int64_t change = 0;    // cycles, after - before

  bool operator==(const KernelCyclesChange&) const = default;
};

struct TileCyclesChange {
  std::uint32_t physical_tile = 0;  // physical tile
  std::uint64_t before = 0;         // span cycles before; 0 without the tile
  std::uint64_t after = 0;          // span cycles after; 0 without the tile
  std::int64_t change = 0;          // cycles, after - before

  bool operator==(const TileCyclesChange&) const = default;
};

struct SampleChange {
  std::uint32_t physical_tile = 0;  // physical tile
  std::uint64_t index = 0;          // position in the tile's samples
  std::string operation{};            // the step's name in the after report
  std::uint64_t before = 0;         // duration before, cycles
  std::uint64_t after = 0;          // duration after, cycles
  std::int64_t change = 0;          // cycles, after - before

  bool operator==(const SampleChange&) const = default;
};

struct ProfileDiff {
  std::uint64_t clock_hz_before = 0;               // hertz
  std::uint64_t clock_hz_after = 0;                // hertz
  std::vector<KernelCyclesChange> kernels{};         // order above
  std::vector<TileCyclesChange> tiles{};             // ascending physical tile
  std::uint64_t samples_matched = 0;               // samples present in both
  std::uint64_t samples_before_only = 0;           // samples with no partner after
  std::uint64_t samples_after_only = 0;            // samples with no partner before
  std::vector<SampleChange> largest_sample_changes{};  // order above

  bool operator==(const ProfileDiff&) const = default;
};

struct ProfileDiffOptions {
  std::size_t largest_sample_changes = 10;  // samples kept in ProfileDiff::largest_sample_changes
};

// Compares two reports; fails with "profile clock rate is zero" as the
// summaries do.
[[nodiscard]] tessel::Result<ProfileDiff> diff_profiles(const tessel_package::ProfileReport& before,
                                                        const tessel_package::ProfileReport& after,
                                                        const tessel_exchange::Topology& topology,
                                                        const ProfileDiffOptions& options = {});

// ---- thresholds ----
//
// A threshold is METRIC>LIMIT: `peak` (any tile's peak live bytes, graphs)
// or `time` (any kernel row's total cycles, reports); LIMIT is a signed
// decimal change, relative with a trailing % ("+5%", "10.5%") or absolute in
// the metric's unit without one ("+4096"). A change is relative to the
// before value; from 0 to more, any relative limit is passed.

enum class ThresholdMetric : std::uint8_t { Peak, Time };

struct Threshold {
  ThresholdMetric metric = ThresholdMetric::Peak;
  double limit = 0;       // percent when `relative`, else bytes or cycles
  bool relative = false;  // a trailing %
  std::string text{};       // as given

  bool operator==(const Threshold&) const = default;
};

// Reads a threshold; fails with "expected METRIC>CHANGE such as peak>+5% or
// time>+10%, found '{text}'" or "unknown metric '{name}': expected peak or
// time".
[[nodiscard]] tessel::Result<Threshold> parse_threshold(std::string_view text);

// One line per tile or kernel past `threshold`:
//   "peak>+5%: tile 3 peak live bytes 4096 -> 8192 (+100.00%)"
//   "time>+10%: kernel gemm 1000 -> 1200 cycles (+20.00%)"
// Thresholds of the other metric give none.
[[nodiscard]] std::vector<std::string> threshold_failures(const Threshold& threshold, const GraphDiff& diff);
[[nodiscard]] std::vector<std::string> threshold_failures(const Threshold& threshold, const ProfileDiff& diff);

// "+12.50%", "-3.00%", "+inf%" from 0 to more, "+0.00%" from 0 to 0.
[[nodiscard]] std::string relative_change_text(std::uint64_t before, std::uint64_t after);

// ---- as text ----
//
// A summary line per part, then the rows that changed, at most `rows` per
// list (0: all), with a line saying how many more there are:
//   allocations: 72 -> 73 (1 added, 0 removed, 2 moved)
//   peak live bytes: 2 of 8 tiles changed, highest 15360 -> 16384
//     tile 3: 15360 -> 16384 (+1024, +6.67%)
// Unchanged tiles, kernels and samples are not listed.
void write_graph_diff(std::ostream& out, const GraphDiff& diff, std::size_t rows);
void write_profile_diff(std::ostream& out, const ProfileDiff& diff, std::size_t rows);

}  // namespace tessel_inspect
TESSEL_PUBLIC_END
