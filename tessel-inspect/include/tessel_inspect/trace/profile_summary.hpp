#pragma once
// Summary tables of a decoded profile: where the cycles of a run went, per
// kernel, per tile and per semantic region, as records and as text.
//
// Durations are taken from the unwrapped cycles of each tile (see
// profile_timeline.hpp): a sample lasts end - start cycles. The run's
// tile-time is the sum over tiles of each tile's span, from its first sample's
// start to its last sample's end; every share is a part of it, from 0 to 1.
//   - kernels: one row per (kind, kernel): compute samples by kernel name, the
//     other kinds one row each with an empty kernel; sorted by total cycles,
//     largest first, then kind code, then kernel name.
//   - tiles: one row per tile of the report, in physical order. Busy time is
//     split by kind; idle time is the rest of the tile's span: idle steps and
//     the gaps between samples.
//   - regions: one row per value of the steps' "semantic_region" metadata (its
//     last entry, when a step has several); steps without one form the row
//     with an empty name. Sorted by the first phase met, then name.
// Times are nanoseconds at the report's clock, rounded to the nearest.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tessel/error.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_package/profile.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

struct KernelSummary {
  tessel_package::ProfileStepKind kind = tessel_package::ProfileStepKind::Compute;  // what the samples measured
  std::string kernel;              // kernel name of compute samples; empty for the other kinds
  std::uint64_t calls = 0;         // samples
  std::uint64_t total_cycles = 0;  // sum of the samples' durations, cycles
  std::uint64_t min_cycles = 0;    // shortest sample, cycles
  std::uint64_t max_cycles = 0;    // longest sample, cycles
  double mean_cycles = 0;          // total_cycles / calls
  std::uint64_t total_ns = 0;      // total_cycles in nanoseconds
  double share = 0;                // total_cycles / the run's tile-time

  bool operator==(const KernelSummary&) const = default;
};

struct TileSummary {
  std::uint32_t physical_tile = 0;            // physical tile number
  std::optional<std::uint16_t> logical_tile;  // logical tile, when the topology maps one
  std::uint32_t row = 0;                      // board row
  std::uint32_t column = 0;                   // board column
  std::uint64_t samples = 0;                  // samples of the tile
  std::uint64_t span_cycles = 0;              // first start to last end, cycles
  std::uint64_t compute_cycles = 0;           // in compute samples, cycles
  std::uint64_t exchange_cycles = 0;          // in exchange samples, cycles
  std::uint64_t synchronization_cycles = 0;   // in synchronisation samples, cycles
  std::uint64_t idle_cycles = 0;              // the rest of the span: idle samples and gaps, cycles

  bool operator==(const TileSummary&) const = default;
};

struct RegionSummary {
  std::string region;                        // "semantic_region" value; empty for steps without one
  std::uint32_t first_phase = 0;             // lowest phase of its samples
  std::uint32_t last_phase = 0;              // highest phase of its samples
  std::uint64_t samples = 0;                 // samples in the region, all tiles
  std::uint64_t compute_cycles = 0;          // cycles
  std::uint64_t exchange_cycles = 0;         // cycles
  std::uint64_t synchronization_cycles = 0;  // cycles
  std::uint64_t idle_cycles = 0;             // in idle samples, cycles
  std::uint64_t total_cycles = 0;            // all of its samples, cycles
  double share = 0;                          // total_cycles / the run's tile-time

  bool operator==(const RegionSummary&) const = default;
};

struct ProfileSummary {
  std::uint64_t clock_hz = 0;          // device clock, hertz
  std::uint64_t tile_time_cycles = 0;  // sum of every tile's span, cycles
  std::vector<KernelSummary> kernels;  // order above
  std::vector<TileSummary> tiles;      // physical order
  std::vector<RegionSummary> regions;  // order above

  bool operator==(const ProfileSummary&) const = default;
};

// The three tables of `report`; logical tiles from `topology`. Fails with
// "profile clock rate is zero".
[[nodiscard]] tessel::Result<ProfileSummary> summarize_profile(
    const tessel_package::ProfileReport& report,
    const tessel_exchange::Topology& topology = tessel_exchange::Topology::slate());

// The tables as aligned text, one after the other, each under a title line;
// times with a unit (ns, us, ms, s), shares in percent. Names are printed with
// control characters and invalid UTF-8 replaced by U+FFFD.
void write_kernel_table(std::ostream& out, const ProfileSummary& summary);
void write_tile_table(std::ostream& out, const ProfileSummary& summary);
void write_region_table(std::ostream& out, const ProfileSummary& summary);
void write_profile_summary(std::ostream& out, const ProfileSummary& summary);

// Which rows of the tables a reader asked for. Orders, each stable on the
// tables' own:
//   Table    as summarize_profile gives them
//   Cycles   kernels and regions by total cycles, tiles by busy cycles (span
//            less idle), largest first
//   Samples  kernels by calls, tiles and regions by samples, most first
//   Name     kernels by kernel name (other kinds by kind), tiles by physical
//            tile, regions by name
enum class SummarySort : std::uint8_t { Table, Cycles, Samples, Name };

struct SummaryRows {
  SummarySort sort = SummarySort::Table;  // order of every table
  std::size_t top = 0;                    // rows kept per table; 0 keeps all
};

// Rows left out of each table by `select_summary_rows`.
struct SummaryCut {
  std::size_t kernels = 0;
  std::size_t tiles = 0;
  std::size_t regions = 0;
};

// Sorts every table of `summary` and keeps its first `rows.top` rows.
SummaryCut select_summary_rows(ProfileSummary& summary, const SummaryRows& rows);

// The tables of a summary that went through `select_summary_rows`: titles
// name the order and the rows shown ("tiles (20 of 1472 rows, by cycles)"),
// and a table with rows cut ends with "... 1452 more rows (--top 0 shows
// all)" ("1 more row" for one). With the table order and nothing cut, the text is that of
// `write_profile_summary` above.
void write_profile_summary(std::ostream& out, const ProfileSummary& summary, const SummaryRows& rows,
                           const SummaryCut& cut);

}  // namespace tessel_inspect
TESSEL_PUBLIC_END
