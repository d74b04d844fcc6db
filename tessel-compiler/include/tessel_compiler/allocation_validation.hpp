#pragma once
// Validation of a schedule's whole memory plan: `Schedule::validate_allocations`
// (declared with `Schedule`) returns the first problem, and
// `find_allocation_problems` returns every problem as a record.
//
// `validate_allocations` reads the schedule, changes nothing and returns the
// first problem found as a `CompileError::Memory`:
//   1. in allocation order: an allocation on a tile outside the schedule, an
//      allocation whose end exceeds 32 bits, an alias (with bytes and a
//      lifetime) that is not backed;
//   2. then, tile by tile in ascending order, two live homes or staging
//      buffers sharing a byte. Each tile's allocations are swept over time
//      (end events before start events at equal phase, so lifetimes that only
//      touch never conflict) with an address-ordered set of the active ones.
// Allocations of size 0 or with live_from >= live_until occupy nothing.
// Backed aliases take no part in the sweep: their bytes are their source's.
//
// An alias is backed by a `Home` of its source tensor on its tile that
// contains it (address range and lifetime), or by a backed alias of its
// source there that contains it. An alias naming itself, or aliases naming
// each other in a cycle, are not backed unless a home backs one of them.
//
// Messages stay bounded: the allocation lists of the alias message show at
// most 12 entries, then "... and {n} more"; the usage texts of the overlap
// message at most 3 entries.
//
// Cost: O(n log n) for n allocations, plus, per alias, a look at the
// allocations of its source on that tile, plus one pass over the commands for
// the usage texts of the problems reported.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessel/export.hpp"
#include "tessel/range.hpp"
#include "tessel_compiler/ids.hpp"
#include "tessel_compiler/schedule.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_compiler {

// How the compute phases use `tensor`, as named in overlap messages:
// "{phase}:{kernel name}:{role}" for each command writing or reading it,
// phases in order, at most 3 entries in all, joined by ", "; empty when no
// command uses it.
[[nodiscard]] std::string tensor_usage_text(const Schedule& schedule, TensorId tensor);

enum class AllocationProblemKind : std::uint8_t {
  TileOutOfRange,   // the allocation's tile is not below `tile_count`
  AddressOverflow,  // address + size exceeds 2^32
  UnbackedAlias,    // a `HomeAlias` with bytes and a lifetime that is not backed
  Overlap,          // two live homes or staging buffers share a byte
};

// "tile out of range", "address overflow", "unbacked alias" or "overlap".
[[nodiscard]] std::string_view allocation_problem_kind_name(AllocationProblemKind kind) noexcept;

// One allocation named by a problem.
struct ProblemAllocation {
  std::size_t position = 0;             // index into `Schedule::allocations`
  TensorId tensor;                      // tensor stored
  AllocationKind kind;                  // home, alias or staging buffer
  tessel::Range<std::uint64_t> bytes;   // [address, address + size), byte addresses (the end may pass 2^32)
  tessel::PhaseRange phases;            // [live_from, live_until), phases

  bool operator==(const ProblemAllocation&) const = default;
};

// One problem of a memory plan.
struct AllocationProblem {
  AllocationProblemKind kind = AllocationProblemKind::Overlap;
  std::uint16_t tile = 0;                  // logical tile of `allocation` (outside the schedule for TileOutOfRange)
  ProblemAllocation allocation;            // the allocation at fault; for an overlap, the one that started later
  std::optional<ProblemAllocation> other;  // Overlap: the live allocation it collides with
  std::optional<TensorId> source;          // UnbackedAlias: the source tensor the alias names
  std::string message;  // the text `validate_allocations` gives for this problem alone (its Memory reason)

  bool operator==(const AllocationProblem&) const = default;
};

struct ValidationOptions {
  std::optional<std::size_t> limit;  // collect at most this many problems (the first in the order below); all when absent
  std::size_t threads = 1;           // threads sweeping the tiles; 0 or 1 starts no thread. Same result for any count
};

// Every problem of the schedule's memory plan, grouped by tile in ascending
// order (allocations on tiles outside the schedule come last, by tile). Within
// a tile: first the address overflows and unbacked aliases, in allocation
// order, then the overlaps in the order the time sweep meets them. Each
// allocation has at most one problem of its own, the first of tile, overflow,
// alias in that order; allocations with one take no part in the sweep.
//
// An allocation whose start collides with a live allocation is reported once,
// with the allocation that `validate_allocations` would name beside it, and
// then stays out of the sweep: allocations that overlap only it are not
// reported until it is fixed. So there are at most as many problems as
// allocations. Empty exactly when `validate_allocations` succeeds; its error
// is the message of one of the problems returned (without a limit). Same cost
// as `validate_allocations`; a limit stops the sweep early. With more than one
// thread, the tiles are split into contiguous ranges swept side by side after
// the checks of single allocations; each range stops at the limit on its own.
[[nodiscard]] std::vector<AllocationProblem> find_allocation_problems(const Schedule& schedule,
                                                                      const ValidationOptions& options = {});

}  // namespace tessel_compiler
TESSEL_PUBLIC_END
