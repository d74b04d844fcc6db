/*
 * Validates an executable graph and a profile layout against a machine topology, gathering
 * problems into a bounded `ProblemList` whose `full()` ends the loops early.
 * `check_executable_graph` first runs the compiler's schedule check with the remaining budget. It
 * then checks each initial buffer's tile against the schedule's tile count and its byte range
 * against tile memory, and finally the region slices of every binding list. Slices and profile
 * tiles name physical tiles, which are mapped to logical tiles through the topology's
 * `physical_to_logical` table in `physical_tile_problem`.
 */
#include "tessel_runtime/record_checks.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "tessel_compiler/schedule_checks.hpp"

namespace tessel_runtime {
namespace {

using PhysicalToLogical = std::vector<std::optional<std::uint16_t>>;

// Entry i names the i-th list of `graph.binding_lists()` and is the first component of a problem
// path.
constexpr std::array<std::string_view, 4> BINDING_LISTS{"outputs", "host_weights", "host_inputs", "host_outputs"};

// Bytes past which a slice cannot lie in tile memory whatever its start; its
// end is clamped there so that it never wraps.
constexpr std::uint64_t ADDRESS_SPACE_BYTES = std::uint64_t{1} << 32;

// The problem of physical tile `tile` of a record that runs on `tile_count`
// logical tiles, if any.
std::optional<std::string> physical_tile_problem(std::uint64_t tile, const PhysicalToLogical& logical,
                                                 const tessel_exchange::Topology& topology,
                                                 std::optional<std::uint16_t> tile_count) {
  // A tile past the end of the table, or one whose entry is empty, has no logical tile on this
  // machine.
  if (tile >= logical.size() || !logical[static_cast<std::size_t>(tile)]) {
    return fmt::format("physical tile {} is not a tile of the {}-tile machine", tile, topology.tile_count());
  }
  const std::uint16_t logical_tile = *logical[static_cast<std::size_t>(tile)];
  // With no `tile_count`, as in the profile-layout check, only membership of the machine is
  // tested.
  if (tile_count && logical_tile >= *tile_count) {
    return fmt::format("physical tile {} is logical tile {}, outside the {}-tile schedule", tile, logical_tile,
                       *tile_count);
  }
  return std::nullopt;
}

void check_bindings(const ExecutableGraph& graph, const PhysicalToLogical& logical,
                    const tessel_exchange::Topology& topology, tessel::ProblemList& problems) {
  const auto lists = graph.binding_lists();
  for (std::size_t list = 0; list < lists.size(); ++list) {
    const auto& bindings = *lists[list];
    // The budget is tested between bindings only, so once a binding is begun all of its slices are
    // visited.
    for (std::size_t index = 0; index < bindings.size() && !problems.full(); ++index) {
      const auto& slices = bindings[index].slices;
      for (std::size_t position = 0; position < slices.size(); ++position) {
        const tessel_package::RegionSlice& slice = slices[position];
        // For example, list 1, binding 3, slice 0 and field "tile" give
        // "/host_weights/3/slices/0/tile".
        const auto path = [&](std::string_view field) {
          return fmt::format("/{}/{}/slices/{}/{}", BINDING_LISTS[list], index, position, field);
        };
        if (auto message = physical_tile_problem(slice.tile, logical, topology, graph.schedule.tile_count)) {
          problems.add(path("tile"), std::move(*message));
        }
        const std::uint64_t start = slice.tile_address;
        // For example, a slice of 2^40 bytes at address 16 is checked as the range [16, 16 +
        // 2^32).
        if (auto message = tessel_compiler::tile_memory_problem(start, start + std::min(slice.size, ADDRESS_SPACE_BYTES))) {
          problems.add(path("tile_address"), std::move(*message));
        }
      }
    }
  }
}

}  // namespace

std::vector<tessel::Problem> check_executable_graph(const ExecutableGraph& graph,
                                                    const tessel_exchange::Topology& topology,
                                                    const tessel::CheckOptions& options) {
  tessel::ProblemList problems(options);
  // Schedule problems come first and use up part of the budget; `remaining()` hands the unused
  // allowance to the schedule check.
  problems.add_all(tessel_compiler::check_schedule(graph.schedule, problems.remaining()));
  const std::uint16_t tile_count = graph.schedule.tile_count;
  for (std::size_t index = 0; index < graph.initial_buffers.size() && !problems.full(); ++index) {
    const InitialBuffer& buffer = graph.initial_buffers[index];
    // Buffer tiles are compared straight against the schedule's tile count, without the
    // physical-to-logical mapping used for slices.
    if (buffer.tile >= tile_count) {
      problems.add(fmt::format("/initial_buffers/{}/tile", index),
                   fmt::format("tile {} is outside the {}-tile schedule", buffer.tile, tile_count));
    }
    const std::uint64_t start = buffer.address;
    // Words are 4 bytes and the count is clamped before multiplying, so the product stays below
    // 2^35. For example, 10 words at 0x100 are checked as [0x100, 0x128).
    const std::uint64_t bytes = std::min<std::uint64_t>(buffer.words.size(), ADDRESS_SPACE_BYTES) * 4;
    if (auto message = tessel_compiler::tile_memory_problem(start, start + bytes)) {
      problems.add(fmt::format("/initial_buffers/{}/address", index), std::move(*message));
    }
  }
  // The binding lists are skipped entirely once the budget is exhausted.
  if (!problems.full()) check_bindings(graph, topology.physical_to_logical(), topology, problems);
  return std::move(problems).take();
}

std::vector<tessel::Problem> check_profile_layout(const ProfileLayout& layout, const tessel_exchange::Topology& topology,
                                                  const tessel::CheckOptions& options) {
  tessel::ProblemList problems(options);
  // The mapping is built once and reused for every tile.
  const PhysicalToLogical logical = topology.physical_to_logical();
  for (std::size_t index = 0; index < layout.tiles.size() && !problems.full(); ++index) {
    if (auto message = physical_tile_problem(layout.tiles[index].physical_tile, logical, topology, std::nullopt)) {
      problems.add(fmt::format("/tiles/{}/physical_tile", index), std::move(*message));
    }
  }
  return std::move(problems).take();
}

}  // namespace tessel_runtime
