#pragma once
// The consistency check of a schedule: every reference it makes exists and
// every value is one the machine can run. A separate layer from the memory
// plan's validation (`validate_allocations`, `find_allocation_problems`),
// which takes the schedule's references as given; run this first, and trust
// the schedule's tiles, phases and addresses once it returns nothing.
//
// `check_schedule` reads the schedule, changes nothing, and returns every
// problem in document order, each located by its JSON Pointer under
// "/schedule" (where both the schedule and the executable graph documents
// hold it):
//   - /schedule/tile_count: from 1 to the 1472 tiles of the machine;
//   - the tiles of layouts, transfers, kernel commands, allocations and peak
//     SRAM entries: below `tile_count`;
//   - a transfer's staging buffer [staging_address, + bytes) and an
//     allocation's bytes [address, + size): inside tile memory
//     [0x4C000, 0xE8000);
//   - an allocation's lifetime [live_from, live_until): not ending before it
//     starts and not past the last phase (live_until at most the phase
//     count, or LIVE_TO_END for "never ends"); an empty lifetime
//     (live_from = live_until) is fine within the phases;
//   - a staging allocation's phase: a phase of the schedule, and an exchange
//     phase.
// Messages:
//   "a schedule runs on 1 to 1472 tiles, found {n}"
//   "tile {tile} is outside the {tile_count}-tile schedule"
//   "bytes [{start:#x}, {end:#x}) lie outside tile memory [0x4c000, 0xe8000)"
//   "lifetime [{from}, {until}) ends before it starts"
//   "lifetime [{from}, {until}) lies past the last phase of the {count}-phase schedule"
//   "phase {phase} is not a phase of the {count}-phase schedule"
//   "phase {phase} is a compute phase; staging is delivered by exchange phases"
// Cost: one pass over the schedule's records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessel/export.hpp"
#include "tessel/problems.hpp"
#include "tessel_compiler/schedule.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_compiler {

[[nodiscard]] std::vector<tessel::Problem> check_schedule(const Schedule& schedule,
                                                          const tessel::CheckOptions& options = {});

// The message of bytes [start, end) (end may pass 2^32) when they do not lie
// inside tile memory; for the checks of the records that hold a schedule.
[[nodiscard]] std::optional<std::string> tile_memory_problem(std::uint64_t start, std::uint64_t end);

}  // namespace tessel_compiler
TESSEL_PUBLIC_END
