#pragma once
// Every problem of an executable graph as plain records, for documents and
// comparisons: the graph's references and limits
// (`tessel_runtime::check_executable_graph`) first, in document order, then
// its memory plan's (`tessel_compiler::find_allocation_problems`), grouped
// by tile. A tile outside the schedule is one of the references' problems, so
// the memory plan's report of it is left out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessel/problems.hpp"
#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_runtime/graph.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

struct GraphProblems {
  std::vector<tessel::Problem> references{};                   // references and limits, document order
  std::vector<tessel_compiler::AllocationProblem> memory{};    // the memory plan's, grouped by tile
  bool limited = false;                                      // the limit was reached: there may be more

  [[nodiscard]] bool empty() const noexcept { return references.empty() && memory.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return references.size() + memory.size(); }
};

// Every problem of `graph` on `topology`, at most `limit` of them; the memory
// plan is swept with `threads` threads.
[[nodiscard]] GraphProblems find_graph_problems(const tessel_runtime::ExecutableGraph& graph,
                                                const tessel_exchange::Topology& topology,
                                                std::optional<std::size_t> limit = std::nullopt,
                                                std::size_t threads = 1);

enum class ProblemKind : std::uint8_t {
  Reference,        // a value naming what does not exist, or what the machine cannot hold
  TileOutOfRange,   // an allocation's tile is not below tile_count
  AddressOverflow,  // address + size passes 2^32
  UnbackedAlias,    // an alias not backed by its source
  Overlap,          // two live allocations share a byte
};

// One allocation named by a problem.
struct ProblemAllocationRecord {
  std::uint64_t position = 0;                  // index into the schedule's allocations
  tessel_compiler::TensorId tensor{};            // tensor stored
  tessel_compiler::AllocationKind kind{};        // what the bytes hold
  std::uint64_t address = 0;                   // first byte address
  std::uint64_t end = 0;                       // byte address past the last (may pass 2^32)
  std::uint64_t live_from = 0;                 // first phase in use
  std::uint64_t live_until = 0;                // first phase free again

  bool operator==(const ProblemAllocationRecord&) const = default;
};

struct ProblemRecord {
  ProblemKind kind = ProblemKind::Reference;
  std::string path{};                                    // JSON Pointer of the value at fault; empty for the memory plan
  std::optional<std::uint16_t> tile{};                   // logical tile of a memory-plan problem
  std::vector<ProblemAllocationRecord> allocations{};    // the allocation at fault, then the one it overlaps
  std::string message{};                                 // the text the tool prints for it

  bool operator==(const ProblemRecord&) const = default;
};

// `problems` as records, in their order.
[[nodiscard]] std::vector<ProblemRecord> problem_records(const GraphProblems& problems);

}  // namespace tessel_inspect
TESSEL_PUBLIC_END
