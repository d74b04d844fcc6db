#pragma once
// A tile's samples as a timeline: 32-bit cycle readings unwrapped into 64-bit
// counts, cycles turned into nanoseconds, and where a tile sits on the board.
//
// Unwrapping rule. A tile's cycle counter is 32 bits wide and wraps every
// 2^32 cycles (2.86 s at 1.5 GHz). The readings of one tile are taken in the
// order the tile made them: for each sample its start, then its end. The first
// reading is taken as it is; every later one becomes the first count at or
// after the previous count whose low 32 bits equal the reading. So time never
// runs backwards within a tile: an end below its start, or a start below the
// previous end, is read as one wrap of the counter. A gap or step longer than
// 2^32 cycles cannot be told from a shorter one and is read as the shorter.
// Tiles are unwrapped independently; their first readings are not adjusted.

#include <cstdint>
#include <optional>
#include <vector>

#include "tessel_exchange/topology.hpp"
#include "tessel_package/profile.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

// Columns of the slate board: physical tile = row x 64 + column.
inline constexpr std::uint32_t BOARD_COLUMNS = 64;

// Turns one tile's readings, fed in the order the tile made them, into
// non-decreasing 64-bit counts (rule above). Saturates at 2^64 - 1.
struct CycleUnwrapper {
  std::uint64_t last = 0;  // previous count, cycles
  bool started = false;    // whether a reading has been fed

  [[nodiscard]] std::uint64_t next(std::uint32_t reading) noexcept;
};

// One sample's unwrapped start and end.
struct CycleSpan {
  std::uint64_t start = 0;  // cycles
  std::uint64_t end = 0;    // cycles, never below `start`

  bool operator==(const CycleSpan&) const = default;
};

// Every sample of `tile`, unwrapped, in sample order.
[[nodiscard]] std::vector<CycleSpan> unwrapped_cycles(const tessel_package::TileProfile& tile);

// `cycles` at `clock_hz` (not 0) in nanoseconds, rounded to the nearest
// (halves up), exact for every 64-bit count; saturates at 2^64 - 1.
[[nodiscard]] std::uint64_t cycles_to_nanoseconds(std::uint64_t cycles, std::uint64_t clock_hz) noexcept;

// Trace time grid. A trace gives times in microseconds, which viewers read
// as binary floating point; a decimal such as 0.667 has no exact binary form,
// so a start plus a duration can land past the next start. Trace times are
// therefore whole ticks of 1/1024 microsecond (0.977 ns): every tick count
// below 2^53 (about 101 days) is an exact double, and so is the sum of a
// start and a duration, which is the end to the bit.
inline constexpr std::uint64_t TRACE_TICKS_PER_MICROSECOND = 1024;

// `cycles` at `clock_hz` (not 0) in trace ticks, rounded to the nearest
// (halves up), exact for every 64-bit count; saturates at 2^64 - 1.
[[nodiscard]] std::uint64_t cycles_to_trace_ticks(std::uint64_t cycles, std::uint64_t clock_hz) noexcept;

// Where a physical tile sits, and which logical tile it is.
struct TilePlace {
  std::uint32_t physical = 0;            // physical tile number
  std::optional<std::uint16_t> logical;  // logical tile, when the topology maps one to it
  std::uint32_t row = 0;                 // physical / BOARD_COLUMNS
  std::uint32_t column = 0;              // physical mod BOARD_COLUMNS

  bool operator==(const TilePlace&) const = default;
};

// Physical to logical lookups over one topology.
struct TilePlaces {
  std::vector<std::optional<std::uint16_t>> logical_of_physical;  // by physical tile; empty where no logical tile maps

  [[nodiscard]] static TilePlaces of(const tessel_exchange::Topology& topology);
  [[nodiscard]] TilePlace place(std::uint32_t physical) const;
};

}  // namespace tessel_inspect
TESSEL_PUBLIC_END
