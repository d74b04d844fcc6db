// The tool's report documents; written by the generic writer of
// documents_write.cpp.

#include "tessel_io/reports.hpp"

namespace tessel_io {

ValidationReport validation_report(const tessel_runtime::ExecutableGraph& graph,
                                   const tessel_inspect::GraphProblems& problems) {
  const auto& schedule = graph.schedule;
  return {.valid = problems.empty(),
          .limited = problems.limited,
          .tile_count = schedule.tile_count,
          .allocation_count = schedule.allocations.size(),
          .phase_count = schedule.phases.size(),
          .problems = tessel_inspect::problem_records(problems)};
}

}  // namespace tessel_io
