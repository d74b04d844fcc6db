#pragma once
// Brute-force oracles: the slow, obvious answer a planner must agree with.
//
// Each oracle is written from the definition of what it answers, byte by
// byte or code by code, in 64-bit arithmetic so nothing wraps, and calls no
// code of the libraries it checks (it reads their record types only). They
// are meant for small inputs: windows of a few thousand bytes, a handful of
// allocations.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tessel/range.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_runtime/static_codegen/template_patches.hpp"
#include "tessel_runtime/static_codegen/template_records.hpp"

namespace tessel_testing {

using tessel::AddressRange;
using tessel_compiler::Allocation;
using tessel_compiler::MemoryArena;

inline constexpr std::uint64_t ADDRESS_SPACE_END = std::uint64_t{1} << 32;  // first byte past 32-bit memory

// --- allocations ---------------------------------------------------------

// One past the last byte, in 64 bits: may be 2^32 or more.
[[nodiscard]] std::uint64_t end_of(const Allocation& allocation);
// True when the allocation holds at least one byte during at least one phase.
[[nodiscard]] bool occupies(const Allocation& allocation);
// True when some phase lies in both lifetimes.
[[nodiscard]] bool live_together(const Allocation& left, const Allocation& right);
// True when some byte lies in both ranges.
[[nodiscard]] bool share_a_byte(const Allocation& left, const Allocation& right);
// Same tile, both occupy, a common byte during a common phase.
[[nodiscard]] bool overlap(const Allocation& left, const Allocation& right);

enum class Aliases : std::uint8_t { Skip, Count };

// Every pair (i, j), i < j, of positions whose allocations overlap, in
// ascending order. `Aliases::Skip` leaves `HomeAlias` allocations out.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> overlapping_pairs(std::span<const Allocation> allocations,
                                                                                Aliases aliases);

// True when a Home of `alias`'s source tensor on the same tile holds all of
// its bytes for all of its phases, or another alias of that source does that
// is itself backed (repeating until nothing changes, so an alias never backs
// itself and a cycle of aliases alone backs nothing). False for an allocation
// that is not an alias.
[[nodiscard]] bool alias_is_backed(std::span<const Allocation> allocations, const Allocation& alias);

// Per allocation: an alias that `alias_is_backed` by the others. Quadratic
// per round, at most one round per alias.
[[nodiscard]] std::vector<bool> backed_aliases(std::span<const Allocation> allocations);

// --- bytes ---------------------------------------------------------------

// Occupied bytes of the window [base, base + size) of a 64-bit address line.
class ByteMap {
 public:
  ByteMap(std::uint64_t base, std::uint64_t size);

  // Marks the bytes [start, end) that fall inside the window.
  void mark(std::uint64_t start, std::uint64_t end);
  // True when no byte of [start, end) is marked; bytes outside the window
  // count as free.
  [[nodiscard]] bool is_free(std::uint64_t start, std::uint64_t end) const;

  [[nodiscard]] std::uint64_t base() const noexcept { return base_; }
  [[nodiscard]] std::uint64_t end() const noexcept { return base_ + used_.size(); }

 private:
  std::uint64_t base_;
  std::vector<bool> used_;
};

// The bytes of `tile` held by allocations live during [from, until), within
// the window [base, base + size). An allocation counts as live when it starts
// before `until` and ends after `from`, so an inverted lifetime that reaches
// into the window blocks it, as the free-region search reads it.
[[nodiscard]] ByteMap occupied_bytes(std::span<const Allocation> allocations, std::uint16_t tile, std::uint64_t from,
                                     std::uint64_t until, std::uint64_t base, std::uint64_t size);

// The lowest (highest) address `a` of [start, limit) with `a` a multiple of
// `alignment`, a + size <= limit and the bytes [a, a + size) free in `map`.
[[nodiscard]] std::optional<std::uint32_t> lowest_aligned_fit(const ByteMap& map, std::uint64_t start,
                                                              std::uint64_t limit, std::uint32_t size,
                                                              std::uint32_t alignment);
[[nodiscard]] std::optional<std::uint32_t> highest_aligned_fit(const ByteMap& map, std::uint64_t start,
                                                               std::uint64_t limit, std::uint32_t size,
                                                               std::uint32_t alignment);

// In the first arena that has one, the lowest (Low placement) or highest
// (High placement) aligned fit.
[[nodiscard]] std::optional<std::uint32_t> first_fit_in_arenas(const ByteMap& map, std::span<const MemoryArena> arenas,
                                                               std::uint32_t size, std::uint32_t alignment);

// The free regions of an address space: the maximal runs of bytes from
// `bounds.start` rounded up to `granularity` to `bounds.end` that no
// reservation covers once widened to whole granules (start rounded down, end
// rounded up). Empty and inverted reservations cover nothing. Runs over
// every byte of the bounds: keep the bounds small.
[[nodiscard]] std::vector<AddressRange> free_space(AddressRange bounds, std::span<const AddressRange> reserved,
                                                   std::uint32_t granularity);

// --- f143 ----------------------------------------------------------------

// The unscaled value of a non-negative f143 code 0x00..0x7F.
[[nodiscard]] double f143_code_value(unsigned code);

// The code whose value is nearest to |value| x 2^-scale, ties to the even
// code, saturating above 240; NaN is 0x80 and a value that rounds to zero
// loses its sign.
[[nodiscard]] std::uint8_t nearest_f143_code(float value, int scale);

// --- static template records ---------------------------------------------

// `record` with `patch` applied, or nothing when a change does not fit it (a
// slot past its end, a delta on a symbol, or a delta that leaves 32 bits).
[[nodiscard]] std::optional<tessel_runtime::static_codegen::RecordWords> apply_patch(
    tessel_runtime::static_codegen::RecordWords record, const tessel_runtime::static_codegen::StaticTemplatePatch& patch);

}  // namespace tessel_testing
