/*
 * Collects the problems found in an executable graph and turns them into flat records for display.
 * find_graph_problems runs the reference check first. It runs the allocation search on the
 * schedule only if the reference check left part of the optional shared limit unused, and then
 * only within what is left. problem_records lists the reference problems first and the memory
 * problems after them. Each memory record carries its first allocation and, when present, the
 * second one.
 */
#include "tessel_inspect/memory/problems.hpp"

#include <algorithm>

#include "tessel_runtime/record_checks.hpp"

namespace tessel_inspect {

GraphProblems find_graph_problems(const tessel_runtime::ExecutableGraph& graph,
                                  const tessel_exchange::Topology& topology, std::optional<std::size_t> limit,
                                  std::size_t threads) {
  GraphProblems found;
  found.references = tessel_runtime::check_executable_graph(graph, topology, {.limit = limit});
  // The result counts as limited when the reference check returned exactly `limit` entries. In
  // that case the allocation search is skipped: with a limit of 10 and 10 references found,
  // `memory` stays empty.
  found.limited = limit && found.references.size() == *limit;
  if (found.limited) return found;
  // The allocation search gets whatever the references left of the limit. A limit of 10 with 3
  // references gives a room of 7, and no limit stays no limit.
  const std::optional<std::size_t> room =
      limit ? std::optional<std::size_t>(*limit - found.references.size()) : std::nullopt;
  found.memory = tessel_compiler::find_allocation_problems(graph.schedule, {.limit = room, .threads = threads});
  // This is set before the erase below, so it reflects how many problems the search returned, not
  // how many are kept.
  found.limited = room && found.memory.size() == *room;
  // TileOutOfRange problems are dropped from the result, and `limited` keeps the value computed
  // above.
  std::erase_if(found.memory, [](const tessel_compiler::AllocationProblem& problem) {
    return problem.kind == tessel_compiler::AllocationProblemKind::TileOutOfRange;
  });
  return found;
}

namespace {

// Overlap falls out of the switch to the final return, so it and any unlisted value map to
// ProblemKind::Overlap.
ProblemKind kind_of(tessel_compiler::AllocationProblemKind kind) {
  switch (kind) {
    case tessel_compiler::AllocationProblemKind::TileOutOfRange:
      return ProblemKind::TileOutOfRange;
    case tessel_compiler::AllocationProblemKind::AddressOverflow:
      return ProblemKind::AddressOverflow;
    case tessel_compiler::AllocationProblemKind::UnbackedAlias:
      return ProblemKind::UnbackedAlias;
    case tessel_compiler::AllocationProblemKind::Overlap:
      break;
  }
  return ProblemKind::Overlap;
}

// Flattens the byte range into address/end and the phase range into live_from/live_until.
ProblemAllocationRecord allocation_record(const tessel_compiler::ProblemAllocation& allocation) {
  return {.position = allocation.position,
          .tensor = allocation.tensor,
          .kind = allocation.kind,
          .address = allocation.bytes.start,
          .end = allocation.bytes.end,
          .live_from = allocation.phases.start,
          .live_until = allocation.phases.end};
}

}  // namespace

std::vector<ProblemRecord> problem_records(const GraphProblems& problems) {
  std::vector<ProblemRecord> records;
  records.reserve(problems.size());
  for (const tessel::Problem& problem : problems.references) {
    records.push_back({.kind = ProblemKind::Reference, .path = problem.path, .message = problem.message});
  }
  for (const tessel_compiler::AllocationProblem& problem : problems.memory) {
    ProblemRecord record{.kind = kind_of(problem.kind), .tile = problem.tile, .message = problem.message};
    record.allocations.push_back(allocation_record(problem.allocation));
    // The second allocation, when a problem has one, follows the first.
    if (problem.other) record.allocations.push_back(allocation_record(*problem.other));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace tessel_inspect
