#pragma once
// What `tessel memory-map` and `tessel stats` share: an executable graph read
// from a file, the memory map its allocations make (the runtime's allocator
// profile), and the statistics of that map.

#include <cstdint>
#include <filesystem>

#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_package/memory_profile.hpp"
#include "tool.hpp"

namespace tessel_cli {

struct MemoryInput {
  tessel_package::memory_profile::MemoryProfile profile;  // every tile's regions
  tessel_inspect::BoardStatistics board;                  // statistics of `profile`
};

// Reads the graph at `path` and computes its memory map and statistics with
// `statistics.threads` threads; errors are prefixed with the path.
[[nodiscard]] tessel::Result<MemoryInput> read_memory_input(Progress& progress, const std::filesystem::path& path,
                                                            const tessel_inspect::StatisticsOptions& statistics);

// The index of logical tile `number` in `input.profile.tiles`, or the error
// "tile N is not in the memory map".
[[nodiscard]] tessel::Result<std::size_t> find_tile(const MemoryInput& input, std::uint16_t number);

}  // namespace tessel_cli
