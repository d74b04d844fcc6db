/*
 * Rebuilds monotonic 64-bit cycle counts from a tile's 32-bit counter readings, converts cycle
 * counts to nanoseconds or trace ticks rounded to nearest, and places physical tiles on the board
 * with their logical numbers.
 */
#include "tessel_inspect/trace/profile_timeline.hpp"

#include <algorithm>
#include <limits>

#include "tessel/integer.hpp"

namespace tessel_inspect {

namespace {
constexpr std::uint64_t COUNTER_SPAN = std::uint64_t{1} << 32U;  // counts one wrap adds
}  // namespace

std::uint64_t CycleUnwrapper::next(std::uint32_t reading) noexcept {
  if (!started) {
    started = true;
    last = reading;
    return last;
  }
  // Puts the new reading under the high half of the last count. A result below the last count
  // means one wrap: last 0x1'FFFF'FFF0 with reading 0x10 gives 0x2'0000'0010. Consecutive readings
  // must be fewer than 2^32 cycles apart.
  std::uint64_t count = (last & ~(COUNTER_SPAN - 1)) | reading;
  if (count < last) count = tessel::saturating_add(count, COUNTER_SPAN);
  last = count;
  return count;
}

std::vector<CycleSpan> unwrapped_cycles(const tessel_package::TileProfile& tile) {
  std::vector<CycleSpan> spans;
  spans.reserve(tile.samples.size());
  CycleUnwrapper counter;
  for (const auto& sample : tile.samples) {
    const auto start = counter.next(sample.start_cycle);
    // Start and end pass through one unwrapper in sample order, so each end is unwrapped after its
    // start and never lies before it.
    spans.push_back({start, counter.next(sample.end_cycle)});
  }
  return spans;
}

namespace {

// `cycles` at `clock_hz` in units of which `units_per_second` make a second,
// rounded to the nearest (halves up); saturates at 2^64 - 1.
std::uint64_t scale_cycles(std::uint64_t cycles, std::uint64_t clock_hz, std::uint64_t units_per_second) noexcept {
  // Small counts (below about 1.8 x 10^10 for nanoseconds) fit the product in 64 bits.
  if (cycles <= (std::numeric_limits<std::uint64_t>::max() - clock_hz / 2) / units_per_second) {
    // Adding half the clock rounds halves up. For example, 3 cycles at 2 GHz is 1.5 ns, and (3e9 +
    // 1e9) / 2e9 gives 2.
    return (cycles * units_per_second + clock_hz / 2) / clock_hz;
  }
  __extension__ using Wide = unsigned __int128;
  const Wide units = (Wide{cycles} * units_per_second + clock_hz / 2) / clock_hz;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  return units > max ? max : static_cast<std::uint64_t>(units);
}

}  // namespace

std::uint64_t cycles_to_nanoseconds(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  return scale_cycles(cycles, clock_hz, 1'000'000'000);
}

std::uint64_t cycles_to_trace_ticks(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  return scale_cycles(cycles, clock_hz, 1'000'000 * TRACE_TICKS_PER_MICROSECOND);
}

TilePlaces TilePlaces::of(const tessel_exchange::Topology& topology) {
  return TilePlaces{.logical_of_physical = topology.physical_to_logical()};
}

TilePlace TilePlaces::place(std::uint32_t physical) const {
  // Row and column come from the physical number alone; logical stays empty for tiles past the
  // topology's table.
  TilePlace place{.physical = physical, .logical = {}, .row = physical / BOARD_COLUMNS, .column = physical % BOARD_COLUMNS};
  if (physical < logical_of_physical.size()) place.logical = logical_of_physical[physical];
  return place;
}

}  // namespace tessel_inspect
