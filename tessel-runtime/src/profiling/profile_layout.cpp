/*
 * Computes the byte size of a tile's cycle samples. From a planned layout it cuts the host output
 * into one byte range per tile, then decodes those ranges into a report of start and end cycles
 * for each profile step. decode relies on tile_readings returning the ranges in the same order as
 * tiles.
 */
#include "tessel_runtime/profiling/profile_layout.hpp"

#include <optional>

#include "tessel/integer.hpp"

namespace tessel_runtime {

using tessel_package::CycleSample;
using tessel_package::ProfileReport;
using tessel_package::TileProfile;

tessel::Result<std::uint64_t> profile_sample_bytes(std::uint64_t step_count, bool boundary_samples) {
  std::optional<std::uint64_t> size;
  if (!boundary_samples) {
    // Without boundary samples each step takes 8 bytes; with them the tile stores step_count + 1
    // timestamps of 4 bytes, so 10 steps need 80 bytes or 44 bytes.
    size = tessel::checked_mul<std::uint64_t>(step_count, 8);
  } else if (const auto timestamps = tessel::checked_add<std::uint64_t>(step_count, 1)) {
    size = tessel::checked_mul<std::uint64_t>(*timestamps, 4);
  }
  if (!size) return tessel::fail("profile sample size overflow");
  return *size;
}

tessel::Result<std::vector<std::span<const std::uint8_t>>> ProfileLayout::tile_readings(
    std::span<const std::uint8_t> output) const {
  // Tile offsets are relative to output_offset, and each tile's range must fit wholly inside the
  // output, or decoding fails before any sample is read.
  if (output_offset > output.size()) return tessel::fail("profile output offset exceeds host result");
  const auto area = output.subspan(static_cast<std::size_t>(output_offset));
  std::vector<std::span<const std::uint8_t>> readings;
  readings.reserve(tiles.size());
  for (const auto& tile : tiles) {
    TESSEL_TRY(size, profile_sample_bytes(tile.steps.size(), tile.boundary_samples));
    const auto end = tessel::checked_add(tile.file_offset, size);
    // checked_add catches offsets near the uint64 limit that would otherwise wrap and pass the
    // size test.
    if (!end || *end > area.size()) return tessel::fail("profile tile range exceeds host result");
    readings.push_back(area.subspan(static_cast<std::size_t>(tile.file_offset), static_cast<std::size_t>(size)));
  }
  return readings;
}

tessel::Result<ProfileReport> ProfileLayout::decode(std::span<const std::uint8_t> output,
                                                    std::uint64_t clock_hz) const {
  TESSEL_TRY(readings, tile_readings(output));
  ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
  report.tiles.reserve(tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const auto& tile = tiles[t];
    TileProfile profile{.physical_tile = tile.physical_tile, .samples = {}};
    profile.samples.reserve(tile.steps.size());
    for (std::size_t i = 0; i < tile.steps.size(); ++i) {
      // Readings and tiles share an index, so readings[t] belongs to tiles[t].
      const auto [start, end] = tile.readings(readings[t], i);
      profile.samples.push_back(CycleSample{.step = tile.steps[i], .start_cycle = start, .end_cycle = end});
    }
    report.tiles.push_back(std::move(profile));
  }
  return report;
}

}  // namespace tessel_runtime
