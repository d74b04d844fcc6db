#pragma once
// The fixed geometry of one tile's memory.
//
// Tile memory is [0x4C000, 0xE8000): an ordinary low part, an interleaved part
// that ends at 0x88000, and an ordinary high part above it.

#include <cstdint>

#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_package {

inline constexpr std::uint32_t TILE_MEMORY_BASE = 0x4C000;  // first address
inline constexpr std::uint32_t TILE_MEMORY_SIZE = 0x9C000;  // bytes (638,976)
// Where the interleaved part of tile memory ends and the ordinary high part begins.
inline constexpr std::uint32_t TESSEL21_INTERLEAVED_MEMORY_LIMIT = 0x88000;  // first address above the interleaved part

// Names the three parts of tile memory above: ordinary low, interleaved, ordinary high.
enum class Tessel21MemoryRegion : std::uint8_t { OrdinaryLow = 0, Interleaved = 1, OrdinaryHigh = 2 };

}  // namespace tessel_package
TESSEL_PUBLIC_END
