/*
 * Builds the slate board's logical-to-physical table, looks up physical tiles with a range check,
 * and inverts the table.
 */
#include "tessel_exchange/topology.hpp"

#include <algorithm>
#include <cstddef>

namespace tessel_exchange {

Topology Topology::slate() {
  Topology topology;
  topology.logical_to_physical.reserve(SLATE_TILE_COUNT);
  for (std::uint16_t logical = 0; logical < SLATE_TILE_COUNT; ++logical) {
    topology.logical_to_physical.push_back(slate_logical_to_physical(logical));
  }
  return topology;
}

tessel::Expected<std::uint16_t, ExchangeError> Topology::physical(std::uint16_t logical) const {
  if (logical >= logical_to_physical.size()) return tessel::unexpected(ExchangeError{ExchangeError::Tile{logical}});
  return logical_to_physical[logical];
}

std::vector<std::optional<std::uint16_t>> Topology::physical_to_logical() const {
  // Capping at 65536 entries keeps every index representable in the uint16_t cast below.
  const std::size_t count = std::min<std::size_t>(logical_to_physical.size(), std::size_t{UINT16_MAX} + 1);
  std::vector<std::optional<std::uint16_t>> logical_of;
  for (std::size_t logical = 0; logical < count; ++logical) {
    const std::uint16_t physical = logical_to_physical[logical];
    // Growing to physical + 1 fills new slots with empty values, so gaps stay empty; a later
    // logical tile overwrites an earlier one.
    if (physical >= logical_of.size()) logical_of.resize(std::size_t{physical} + 1);
    logical_of[physical] = static_cast<std::uint16_t>(logical);
  }
  return logical_of;
}

}  // namespace tessel_exchange
