#pragma once
// JSON documents of what the tool reports: validation problems, memory
// statistics, profile summaries, placements and comparisons. Each is a
// document as <tessel_io/documents.hpp> describes (a "kind" and "version",
// then the record, one record per line), written from the record
// descriptions; docs/FORMATS.md and schemas/<kind>.schema.json describe
// them. They are outputs for other programs: the library writes them and
// does not read them back.

#include <cstdint>
#include <string>
#include <vector>

#include "tessel_inspect/diff/diff.hpp"
#include "tessel_inspect/memory/problems.hpp"
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_inspect/trace/profile_summary.hpp"
#include "tessel_runtime/graph.hpp"
#include "tessel_runtime/placement/tile_placement.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_io {

// The body of a "validation_report" document.
struct ValidationReport {
  bool valid = true;                                      // no problem found
  bool limited = false;                                   // the problem limit was reached: there may be more
  std::uint16_t tile_count = 0;                           // tiles of the schedule
  std::uint64_t allocation_count = 0;                     // allocations of the schedule
  std::uint64_t phase_count = 0;                          // phases of the schedule
  std::vector<tessel_inspect::ProblemRecord> problems{};    // references and limits first, then by tile

  bool operator==(const ValidationReport&) const = default;
};

// The report of `problems` found in `graph`.
[[nodiscard]] ValidationReport validation_report(const tessel_runtime::ExecutableGraph& graph,
                                                 const tessel_inspect::GraphProblems& problems);

// The bodies of the "graph_diff" and "profile_diff" documents: the
// comparison and the thresholds it passed.
struct GraphDiffReport {
  tessel_inspect::GraphDiff diff{};
  std::vector<std::string> threshold_failures{};  // one line per tile past a --fail-if threshold

  bool operator==(const GraphDiffReport&) const = default;
};

struct ProfileDiffReport {
  tessel_inspect::ProfileDiff diff{};
  std::vector<std::string> threshold_failures{};  // one line per kernel past a --fail-if threshold

  bool operator==(const ProfileDiffReport&) const = default;
};

[[nodiscard]] std::string write_validation_report(const ValidationReport& report);
[[nodiscard]] std::string write_memory_statistics(const tessel_inspect::BoardStatistics& statistics);
[[nodiscard]] std::string write_profile_summary(const tessel_inspect::ProfileSummary& summary);
[[nodiscard]] std::string write_tile_placement(const tessel_runtime::TilePlacementPlan& plan);
[[nodiscard]] std::string write_graph_diff(const GraphDiffReport& report);
[[nodiscard]] std::string write_profile_diff(const ProfileDiffReport& report);

}  // namespace tessel_io
TESSEL_PUBLIC_END
