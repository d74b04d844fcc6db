#pragma once
// Relocation that also tells which allocation each record moved; the tile
// placement reports records in that form.

#include <cstddef>
#include <span>
#include <vector>

#include "tessel/error.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_runtime/graph.hpp"
#include "tessel_runtime/placement/relocation.hpp"

namespace tessel_runtime::detail {

// `relocate_transient_allocations_with_records`, appending to `moved_positions`,
// for each record in order, the position of its allocation in the schedule's
// allocations.
[[nodiscard]] tessel::Result<std::vector<Relocation>> relocate_transient_allocations_at(
    ExecutableGraph& graph, const tessel_exchange::Topology& topology,
    std::span<const ExecutableReservation> reservations, std::vector<std::size_t>& moved_positions);

}  // namespace tessel_runtime::detail
