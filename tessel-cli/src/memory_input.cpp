/*
 * Builds what the memory commands share, in three steps reported on the progress line. It reads
 * and checks the graph, maps its allocations with the runtime's allocator profile, and computes
 * board statistics from that map. find_tile then locates a tile in the result.
 */
#include "memory_input.hpp"

#include <algorithm>

#include "document_checks.hpp"
#include "tessel_io/io.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"

namespace tessel_cli {

tessel::Result<MemoryInput> read_memory_input(Progress& progress, const std::filesystem::path& path,
                                              const tessel_inspect::StatisticsOptions& statistics) {
  progress.step(fmt::format("reading {}", path.string()));
  TESSEL_TRY(graph, read_document(path, tessel_io::read_executable_graph));
  TESSEL_TRY_VOID(check_graph(path, graph));
  progress.step("mapping the memory");
  auto profile = tessel_runtime::allocator_memory_profile(graph, statistics.threads);
  // The profiler's message has no path, so it gets the same prefix that read_document gives
  // reading errors.
  if (!profile) return tessel::fail("{}: {}", path.string(), profile.error().message);
  progress.step("computing the statistics");
  auto board = tessel_inspect::board_statistics(*profile, statistics);
  return MemoryInput{.profile = std::move(*profile), .board = std::move(board)};
}

tessel::Result<std::size_t> find_tile(const MemoryInput& input, std::uint16_t number) {
  const auto& tiles = input.profile.tiles;
  // Linear search on logical_tile; if a number repeats, the first match wins.
  const auto found =
      std::ranges::find(tiles, number, &tessel_package::memory_profile::TileMemory::logical_tile);
  if (found == tiles.end()) return tessel::fail("tile {} is not in the memory map", number);
  return static_cast<std::size_t>(found - tiles.begin());
}

}  // namespace tessel_cli
