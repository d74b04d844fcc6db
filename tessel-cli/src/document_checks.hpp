#pragma once
// The consistency checks every subcommand runs on the documents it has read,
// before any work: a record that names a tile, phase, address or program
// that does not exist is refused (exit 2) with its first problem, prefixed
// with the file that holds it, so that no view silently drops records:
//   "graph.json: /schedule/allocations/3/tile: tile 9 is outside the 8-tile schedule"
// `validate` reports every problem instead (validate.cpp).

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessel/error.hpp"
#include "tessel/integer.hpp"
#include "tessel/problems.hpp"
#include "tessel_compiler/program_consistency.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_package/record_checks.hpp"
#include "tessel_runtime/record_checks.hpp"

namespace tessel_cli {

// The board the tool plans for.
[[nodiscard]] inline const tessel_exchange::Topology& machine_topology() {
  static const tessel_exchange::Topology topology = tessel_exchange::Topology::slate();
  return topology;
}

// Fails with the first of `problems`, prefixed with `path`.
[[nodiscard]] inline tessel::Result<void> refuse_problems(const std::filesystem::path& path,
                                                          const std::vector<tessel::Problem>& problems) {
  if (problems.empty()) return {};
  return tessel::fail("{}: {}", path.string(), problems.front());
}

inline constexpr tessel::CheckOptions FIRST_PROBLEM{.limit = 1};

[[nodiscard]] inline tessel::Result<void> check_graph(const std::filesystem::path& path,
                                                      const tessel_runtime::ExecutableGraph& graph) {
  return refuse_problems(path, tessel_runtime::check_executable_graph(graph, machine_topology(), FIRST_PROBLEM));
}

[[nodiscard]] inline tessel::Result<void> check_programs(const std::filesystem::path& path,
                                                         const tessel_compiler::Schedule& schedule,
                                                         std::span<const tessel_compiler::LoweredTileProgram> programs) {
  return refuse_problems(path, tessel_compiler::check_tile_programs(schedule, programs, FIRST_PROBLEM));
}

[[nodiscard]] inline tessel::Result<void> check_layout(const std::filesystem::path& path,
                                                       const tessel_runtime::ProfileLayout& layout) {
  return refuse_problems(path, tessel_runtime::check_profile_layout(layout, machine_topology(), FIRST_PROBLEM));
}

[[nodiscard]] inline tessel::Result<void> check_report(const std::filesystem::path& path,
                                                       const tessel_package::ProfileReport& report) {
  return refuse_problems(path, tessel_package::check_profile_report(
                                   report, machine_topology().physical_to_logical().size(), FIRST_PROBLEM));
}

// True when a tile of `layout` asks for a range that no host result can
// hold (its end does not fit in 64 bits): decoding failed because of the
// layout, whatever the result. Otherwise a range past the result's end is
// the result's fault: it is shorter than the run should have written.
[[nodiscard]] inline bool profile_layout_at_fault(const tessel_runtime::ProfileLayout& layout) {
  for (const auto& tile : layout.tiles) {
    const auto size = tessel_runtime::profile_sample_bytes(tile.steps.size(), tile.boundary_samples);
    if (!size || !tessel::checked_add(tile.file_offset, *size)) return true;
  }
  return false;
}

// What the library's decoding message leaves out: where the profile area
// or the first tile that does not fit lies, and how long the result is.
[[nodiscard]] inline std::string host_result_failure_detail(const tessel_runtime::ProfileLayout& layout, std::uint64_t result_bytes) {
  if (layout.output_offset > result_bytes) {
    return fmt::format(": the profile area starts at byte {}, the host result holds {} bytes", layout.output_offset,
                       result_bytes);
  }
  const std::uint64_t area = result_bytes - layout.output_offset;
  for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
    const auto& tile = layout.tiles[i];
    const auto size = tessel_runtime::profile_sample_bytes(tile.steps.size(), tile.boundary_samples);
    if (!size) return {};
    const auto end = tessel::checked_add(tile.file_offset, *size);
    if (end && *end <= area) continue;
    const auto first = tessel::checked_add(layout.output_offset, tile.file_offset);
    const auto last = end ? tessel::checked_add(layout.output_offset, *end) : std::nullopt;
    const std::string where = first && last ? fmt::format("bytes [{}, {}) of the host result", *first, *last)
                                            : fmt::format("{} bytes from byte {} of the profile area, ending past 2^64",
                                                          *size, tile.file_offset);
    return fmt::format(": tile {} of the layout (physical tile {}) takes {}; the host result holds {} bytes", i,
                       tile.physical_tile, where, result_bytes);
  }
  return {};
}

}  // namespace tessel_cli
