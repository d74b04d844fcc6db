#pragma once
// The consistency checks of the runtime's documents: an executable graph and
// a profile layout. Each reads its record, changes nothing and returns every
// problem in document order, located by its JSON Pointer (see
// "tessel/problems.hpp"); a caller that plans from the record runs the check
// first and refuses the record on a problem.
//
// `check_executable_graph`: the schedule's problems (`check_schedule`), then
//   /initial_buffers/{i}/tile    below the schedule's tile count;
//   /initial_buffers/{i}/address its words [address, + 4 x words) inside tile
//                                memory;
//   /{list}/{i}/slices/{j}/tile  of every binding list (outputs, host_weights,
//                                host_inputs, host_outputs): a physical tile of
//                                `topology` whose logical tile is in the schedule;
//   /{list}/{i}/slices/{j}/tile_address  [tile_address, + size) inside tile memory.
// `check_profile_layout`:
//   /tiles/{i}/physical_tile     a physical tile of `topology`.
// Messages: those of `check_schedule` for tiles and bytes, and
//   "physical tile {p} is not a tile of the {n}-tile machine"
//   "physical tile {p} is logical tile {t}, outside the {tile_count}-tile schedule"
// Cost: one pass over the records, plus the topology's inverse mapping.

#include <vector>

#include "tessel/export.hpp"
#include "tessel/problems.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_runtime/graph.hpp"
#include "tessel_runtime/profiling/profile_layout.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_runtime {

[[nodiscard]] std::vector<tessel::Problem> check_executable_graph(const ExecutableGraph& graph,
                                                                  const tessel_exchange::Topology& topology,
                                                                  const tessel::CheckOptions& options = {});

[[nodiscard]] std::vector<tessel::Problem> check_profile_layout(const ProfileLayout& layout,
                                                                const tessel_exchange::Topology& topology,
                                                                const tessel::CheckOptions& options = {});

}  // namespace tessel_runtime
TESSEL_PUBLIC_END
