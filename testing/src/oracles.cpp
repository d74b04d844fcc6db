/*
 * Reference checks that tests compare compiler output against. They cover whether allocations
 * collide in tile, bytes and phase, and whether an alias is backed by memory of its source. They
 * also give the bytes a tile has taken, where an aligned buffer first fits, the free space left
 * once reservations are rounded to granules, the nearest f143 code for a float, and the result of
 * a record patch. Byte and phase ranges are half-open throughout. The fit searches read a ByteMap
 * built by occupied_bytes, and alias_is_backed relies on the fixed point computed by
 * backed_aliases.
 */
#include "tessel_testing/oracles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessel_testing {

using tessel_compiler::AllocationKind;
using tessel_compiler::MemoryPlacement;
namespace sc = tessel_runtime::static_codegen;

namespace {

// Example with granule 0x10: round_down(0x31) is 0x30 and round_up(0x31) is 0x40; both need a
// nonzero granule.
std::uint64_t round_down(std::uint64_t value, std::uint64_t granule) { return value / granule * granule; }
std::uint64_t round_up(std::uint64_t value, std::uint64_t granule) { return (value + granule - 1) / granule * granule; }

}  // namespace

// The sum is widened to 64 bits, so 0xFFFFFFF0 + 0x20 gives 0x100000010 rather than a small
// wrapped value.
std::uint64_t end_of(const Allocation& allocation) { return std::uint64_t{allocation.address} + allocation.size; }

// A zero-size record or one with an empty lifetime takes no memory, so it never overlaps anything.
bool occupies(const Allocation& allocation) { return allocation.size > 0 && allocation.live_from < allocation.live_until; }

// Half-open: [0, 4) and [4, 5) give max 4 < min 4, which is false, so lifetimes that only touch do
// not count.
bool live_together(const Allocation& left, const Allocation& right) {
  return std::max(left.live_from, right.live_from) < std::min(left.live_until, right.live_until);
}

bool share_a_byte(const Allocation& left, const Allocation& right) {
  return std::max<std::uint64_t>(left.address, right.address) < std::min(end_of(left), end_of(right));
}

bool overlap(const Allocation& left, const Allocation& right) {
  return left.tile == right.tile && occupies(left) && occupies(right) && share_a_byte(left, right) &&
         live_together(left, right);
}

// Pairs are (i, j) with i < j, in order of i then j. With Aliases::Skip every HomeAlias record is
// left out of the comparison. The cost grows with the square of the record count.
std::vector<std::pair<std::size_t, std::size_t>> overlapping_pairs(std::span<const Allocation> allocations,
                                                                  Aliases aliases) {
  const auto counted = [&](const Allocation& a) {
    return aliases == Aliases::Count || !a.kind.is<AllocationKind::HomeAlias>();
  };
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    for (std::size_t j = i + 1; j < allocations.size(); ++j) {
      if (counted(allocations[i]) && counted(allocations[j]) && overlap(allocations[i], allocations[j])) {
        pairs.emplace_back(i, j);
      }
    }
  }
  return pairs;
}

namespace {

// `holder` may back `alias`: a home of its source, or an alias of its source
// that is itself backed, on the same tile, holding all its bytes and phases.
bool may_back(const Allocation& holder, bool holder_backed, const Allocation& alias) {
  // Both enclosures are inclusive, so an identical home qualifies. An alias only counts as a
  // holder once holder_backed is set, which keeps a cycle of aliases from backing itself.
  const auto* kind = alias.kind.get_if<AllocationKind::HomeAlias>();
  const bool backs = holder.kind.is<AllocationKind::Home>() ||
                     (holder.kind.is<AllocationKind::HomeAlias>() && holder_backed);
  return kind != nullptr && &holder != &alias && backs && holder.tensor == kind->source && holder.tile == alias.tile &&
         holder.address <= alias.address && end_of(alias) <= end_of(holder) && holder.live_from <= alias.live_from &&
         alias.live_until <= holder.live_until;
}

}  // namespace

// Repeats full passes until one marks nothing new, so backing found through a chain is picked up
// whatever order the chain is listed in. Flags only ever turn true, so the loop ends after at most
// one pass per record plus one. A record that is not a HomeAlias stays false.
std::vector<bool> backed_aliases(std::span<const Allocation> allocations) {
  std::vector<bool> backed(allocations.size(), false);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      // !backed[i] stops the inner scan at the first backer found.
      for (std::size_t j = 0; j < allocations.size() && !backed[i]; ++j) {
        if (may_back(allocations[j], backed[j], allocations[i])) backed[i] = changed = true;
      }
    }
  }
  return backed;
}

// alias need not be in the list. When it is, it still cannot back itself, because may_back
// compares addresses.
bool alias_is_backed(std::span<const Allocation> allocations, const Allocation& alias) {
  const auto backed = backed_aliases(allocations);
  for (std::size_t j = 0; j < allocations.size(); ++j) {
    if (may_back(allocations[j], backed[j], alias)) return true;
  }
  return false;
}

// One flag per byte of the window [base, base + size), all clear at first.
ByteMap::ByteMap(std::uint64_t base, std::uint64_t size) : base_(base), used_(size, false) {}

// [start, end) is clipped to the window; mark(40, 100) on a 64-byte window at 0 sets bytes 40 to
// 63.
void ByteMap::mark(std::uint64_t start, std::uint64_t end) {
  for (std::uint64_t byte = std::max(start, base_); byte < std::min(end, this->end()); ++byte) {
    used_[byte - base_] = true;
  }
}

// Bytes outside the window count as free.
bool ByteMap::is_free(std::uint64_t start, std::uint64_t end) const {
  for (std::uint64_t byte = std::max(start, base_); byte < std::min(end, this->end()); ++byte) {
    if (used_[byte - base_]) return false;
  }
  return true;
}

// A record is marked when it sits on tile and its lifetime meets [from, until); a zero-size record
// marks nothing.
ByteMap occupied_bytes(std::span<const Allocation> allocations, std::uint16_t tile, std::uint64_t from,
                       std::uint64_t until, std::uint64_t base, std::uint64_t size) {
  ByteMap map(base, size);
  for (const Allocation& a : allocations) {
    const bool live = from < a.live_until && a.live_from < until;
    if (a.tile == tile && live) map.mark(a.address, end_of(a));
  }
  return map;
}

// Walks upward from start and returns the first multiple of alignment whose [address, address +
// size) is free and ends by limit; alignment must be nonzero. Example: with 8..20 marked, start 1,
// size 8 and alignment 8, addresses 8 and 16 hit marked bytes, so the result is 24.
std::optional<std::uint32_t> lowest_aligned_fit(const ByteMap& map, std::uint64_t start, std::uint64_t limit,
                                                std::uint32_t size, std::uint32_t alignment) {
  for (std::uint64_t address = start; address + size <= limit; ++address) {
    if (address % alignment == 0 && map.is_free(address, address + size)) return static_cast<std::uint32_t>(address);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> highest_aligned_fit(const ByteMap& map, std::uint64_t start, std::uint64_t limit,
                                                 std::uint32_t size, std::uint32_t alignment) {
  // This check keeps limit - size from going below start and rejects a buffer that cannot fit at
  // all.
  if (start + size > limit) return std::nullopt;
  // Starts at limit - size and walks down to start inclusive; the post-decrement test lets address
  // reach 0 without wrapping.
  for (std::uint64_t address = limit - size + 1; address-- > start;) {
    if (address % alignment == 0 && map.is_free(address, address + size)) return static_cast<std::uint32_t>(address);
  }
  return std::nullopt;
}

// Arenas are tried in the order given and the first with room wins, each searched from the end its
// placement names.
std::optional<std::uint32_t> first_fit_in_arenas(const ByteMap& map, std::span<const MemoryArena> arenas,
                                                 std::uint32_t size, std::uint32_t alignment) {
  for (const MemoryArena& arena : arenas) {
    const auto fit = arena.placement == MemoryPlacement::Low
                         ? lowest_aligned_fit(map, arena.base, arena.limit, size, alignment)
                         : highest_aligned_fit(map, arena.base, arena.limit, size, alignment);
    if (fit) return fit;
  }
  return std::nullopt;
}

// Each non-empty reserved range is widened out to whole granules; empty or reversed ranges reserve
// nothing. The scan begins at bounds.start rounded up to a granule and gathers free bytes into
// maximal runs. Example: bounds [0x08, 0xA8), granule 0x10 and a reservation [0x30, 0x31) give
// [0x10, 0x30) and [0x40, 0xA8).
std::vector<AddressRange> free_space(AddressRange bounds, std::span<const AddressRange> reserved,
                                     std::uint32_t granularity) {
  const auto taken = [&](std::uint64_t byte) {
    return std::ranges::any_of(reserved, [&](const AddressRange& range) {
      return range.start < range.end && round_down(range.start, granularity) <= byte &&
             byte < round_up(range.end, granularity);
    });
  };
  std::vector<AddressRange> runs;
  for (std::uint64_t byte = round_up(bounds.start, granularity); byte < bounds.end; ++byte) {
    if (taken(byte)) continue;
    const auto address = static_cast<std::uint32_t>(byte);
    if (!runs.empty() && runs.back().end == address) {
      // This byte directly follows the current run, so it extends that run.
      ++runs.back().end;
    } else {
      runs.push_back({address, address + 1});
    }
  }
  return runs;
}

// The exponent field is code >> 3 and the mantissa is the low three bits. Field 0 gives mantissa x
// 2^-10; any other field gives (1 + mantissa / 8) x 2^(field - 8). Example: 0x7F has field 15 and
// mantissa 7, giving 1.875 x 128 = 240.
double f143_code_value(unsigned code) {
  const int exponent_field = static_cast<int>(code >> 3);
  const double mantissa = static_cast<double>(code & 7U);
  return exponent_field == 0 ? std::ldexp(mantissa, -10) : std::ldexp(1.0 + mantissa / 8.0, exponent_field - 8);
}

// |value| is divided by 2^scale and compared with every code from 0 to 0x7F, with ties going to
// the even code. The sign is put into bit 0x80, except that code 0 is always returned as 0x00.
// Example: -1.0 with scale 1 targets 0.5, which is field 7 and mantissa 0, so code 0x38, and with
// the sign 0xB8.
std::uint8_t nearest_f143_code(float value, int scale) {
  if (std::isnan(value)) return 0x80;
  const double target = std::ldexp(std::fabs(static_cast<double>(value)), -scale);
  // Far above 240 the distances to the top codes round to the same double.
  unsigned best = 0x7F;
  if (target < 240.0) {
    double best_distance = std::numeric_limits<double>::infinity();
    for (unsigned code = 0; code <= 0x7F; ++code) {
      const double distance = std::fabs(f143_code_value(code) - target);
      if (distance < best_distance || (distance == best_distance && code % 2 == 0)) {
        best = code;
        best_distance = distance;
      }
    }
  }
  if (best == 0) return 0x00;
  return static_cast<std::uint8_t>((std::signbit(value) ? 0x80U : 0U) | best);
}

// Applies each (slot, change) in order to a copy of the record. A Word change replaces the slot
// outright; otherwise the delta is added to the slot's Value in 64 bits. A slot past the end, a
// delta on a non-Value word, or a sum outside 0..UINT32_MAX makes the whole result empty, and no
// partial record is returned.
std::optional<sc::RecordWords> apply_patch(sc::RecordWords record, const sc::StaticTemplatePatch& patch) {
  for (const auto& [slot, change] : patch) {
    if (slot >= record.size()) return std::nullopt;
    if (const auto* replacement = change.get_if<sc::StaticTemplatePatchValue::Word>()) {
      record[slot] = replacement->word;
      continue;
    }
    const auto* number = record[slot].get_if<sc::RecordWord::Value>();
    if (number == nullptr) return std::nullopt;
    const std::int64_t result = std::int64_t{number->value} + change.get_if<sc::StaticTemplatePatchValue::Delta>()->delta;
    if (result < 0 || result > std::int64_t{UINT32_MAX}) return std::nullopt;
    record[slot] = sc::RecordWord::Value{static_cast<std::uint32_t>(result)};
  }
  return record;
}

}  // namespace tessel_testing
