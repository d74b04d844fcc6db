#pragma once
// Profile layout decoding: turns the cycle samples a device wrote into the
// host result of a run into a `ProfileReport`.
//
// The profile area is the host result from `output_offset` to its end. Each
// tile's values are 32-bit little-endian cycle readings in a contiguous range
// of the area starting at `file_offset`:
//   - paired samples: 8 x N bytes, (start, end) per step;
//   - boundary samples: 4 x (N + 1) bytes, timestamps t0 .. tN, step i running
//     from ti to ti+1 (adjacent steps share a timestamp).
// Tiles are decoded in layout order; the first tile whose range does not lie
// inside the area ends decoding with an error and no partial report. Nothing
// outside the tile ranges is read, whatever the layout says; values are taken
// as they are (not sorted, scaled or checked for order).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tessel/error.hpp"
#include "tessel/export.hpp"
#include "tessel_package/profile.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_runtime {

struct ProfileTileLayout {
  std::uint32_t physical_tile = 0;                 // physical tile number, copied into the report
  std::uint64_t file_offset = 0;                   // bytes from the start of the profile area
  std::vector<tessel_package::ProfileStep> steps;  // the tile's profile steps, in execution order
  bool boundary_samples = false;                   // true: boundary samples; false: paired samples

  // Step `i`'s start and end readings among this tile's `values` (one entry
  // of `ProfileLayout::tile_readings`); `i` is below `steps.size()`.
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> readings(std::span<const std::uint8_t> values,
                                                                 std::size_t i) const noexcept {
    // Step i's start is value i (boundary) or 2i (paired); its end the value after.
    const std::size_t at = boundary_samples ? 4 * i : 8 * i;
    const auto value = [&](std::size_t offset) {
      return static_cast<std::uint32_t>(values[offset]) | static_cast<std::uint32_t>(values[offset + 1]) << 8U |
             static_cast<std::uint32_t>(values[offset + 2]) << 16U | static_cast<std::uint32_t>(values[offset + 3]) << 24U;
    };
    return {value(at), value(at + 4)};
  }

  bool operator==(const ProfileTileLayout&) const = default;
};

struct ProfileLayout {
  std::uint64_t output_offset = 0;       // bytes from the start of the host result to the profile area
  std::vector<ProfileTileLayout> tiles;  // in report order

  // The report of one host result, with `clock_hz` (hertz) copied. Fails with
  // "profile output offset exceeds host result", "profile sample size overflow"
  // or "profile tile range exceeds host result".
  [[nodiscard]] tessel::Result<tessel_package::ProfileReport> decode(std::span<const std::uint8_t> output,
                                                                     std::uint64_t clock_hz) const;

  // The bytes of each tile's readings in `output`, in layout order: what
  // `decode` reads, checked as it checks them and failing with its messages,
  // for callers that read the samples without building a report.
  [[nodiscard]] tessel::Result<std::vector<std::span<const std::uint8_t>>> tile_readings(
      std::span<const std::uint8_t> output) const;

  bool operator==(const ProfileLayout&) const = default;
};

// Bytes a tile with `step_count` steps occupies in the profile area: 4 x
// (step_count + 1) with boundary samples, 8 x step_count otherwise. Fails with
// "profile sample size overflow" when that does not fit in 64 bits.
[[nodiscard]] tessel::Result<std::uint64_t> profile_sample_bytes(std::uint64_t step_count, bool boundary_samples);

}  // namespace tessel_runtime
TESSEL_PUBLIC_END
