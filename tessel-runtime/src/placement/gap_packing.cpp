/*
 * Places objects into free address gaps, taking the largest object first and putting each into the
 * gap that fits it best. best_fit chooses the gap, and each placement moves that gap's start past
 * the object so later objects see only what remains. pack_objects_in_gaps works on address ranges
 * at a fixed 8-byte alignment and returns a relocation per object start plus the merged occupied
 * ranges. pack_sized_objects_in_gaps works on bare sizes at a caller-chosen alignment and returns
 * ranges in input order. When any object finds no gap, both fail through no_gap with the
 * free-space totals.
 */
#include "tessel_runtime/placement/gap_packing.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>

#include "tessel/integer.hpp"

namespace tessel_runtime {
namespace {

// One candidate placement: the gap it uses and the aligned byte range [address, end) it would
// occupy there.
struct Fit {
  std::size_t gap = 0;        // index into the gap list
  std::uint32_t address = 0;  // aligned start inside the gap
  std::uint32_t end = 0;      // address + size
};

// The gap that `size` bytes at `alignment` fill best: the smallest leftover,
// the earliest gap on a tie. A gap whose aligned start or end would pass 2^32
// does not qualify.
std::optional<Fit> best_fit(const std::vector<AddressRange>& gaps, std::uint32_t size, std::uint32_t alignment) {
  std::optional<Fit> best;
  std::uint32_t best_leftover = 0;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    const auto candidate = tessel::checked_align_up(gaps[i].start, alignment);
    if (!candidate) continue;
    const auto end = tessel::checked_add(*candidate, size);
    if (!end || *end > gaps[i].end) continue;
    // Leftover counts only the bytes after the object; alignment padding before the aligned start
    // is not counted.
    const std::uint32_t leftover = gaps[i].end - *end;
    // Only a strictly smaller leftover replaces the current choice. Example: gaps [0x10,0x40) and
    // [0x100,0x120) with size 0x18 at alignment 8 leave 0x18 and 0x8 bytes, so the second gap
    // wins.
    if (!best || leftover < best_leftover) {
      best = Fit{i, *candidate, *end};
      best_leftover = leftover;
    }
  }
  return best;
}

// Free bytes are summed in 64 bits because many gaps together can exceed 2^32 bytes.
tessel::Unexpected<tessel::Error> no_gap(const std::vector<AddressRange>& gaps, std::uint32_t size,
                                         std::string_view description, std::uint16_t tile) {
  std::uint64_t free = 0;
  std::uint32_t largest = 0;
  for (const auto& gap : gaps) {
    free += gap.length();
    largest = std::max(largest, gap.length());
  }
  return tessel::fail("no tile-memory gap can hold a {}-byte {} object on tile {}: {} free bytes, {}-byte largest gap",
                      size, description, tile, free, largest);
}

// Indices of `sizes` by decreasing size; equal sizes keep their list order.
template <class Size>
std::vector<std::size_t> largest_first(std::size_t count, Size size_of) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t left, std::size_t right) { return size_of(left) > size_of(right); });
  return order;
}

}  // namespace

tessel::Result<PackedObjects> pack_objects_in_gaps(std::uint16_t tile, std::span<const AddressRange> objects,
                                                   std::vector<AddressRange> gaps, std::string_view description) {
  constexpr std::uint32_t OBJECT_ALIGNMENT = 8;
  // Inverted ranges are rejected before anything is placed; an empty range (end equal to start)
  // passes with length zero.
  if (std::ranges::any_of(objects, [](const AddressRange& object) { return object.end < object.start; })) {
    return tessel::fail("invalid {} placement request", description);
  }
  PackedObjects packed;
  packed.placed.reserve(objects.size());
  for (const std::size_t index : largest_first(objects.size(), [&](std::size_t i) { return objects[i].length(); })) {
    const AddressRange& object = objects[index];
    const std::uint32_t size = object.length();
    const auto fit = best_fit(gaps, size, OBJECT_ALIGNMENT);
    if (!fit) return no_gap(gaps, size, description, tile);
    // The gap now starts at the object's end, so any padding skipped for alignment at its front is
    // lost to later objects, and the gap may become empty.
    gaps[fit->gap].start = fit->end;
    // Keyed by the object's original start, so two objects sharing a start keep whichever was
    // placed later.
    packed.relocations[object.start] = fit->address;
    packed.placed.push_back({fit->address, fit->end});
  }
  // Adjacent or overlapping placements are merged into fewer ranges.
  packed.placed = tessel::merge_ranges(std::move(packed.placed));
  return packed;
}

tessel::Result<std::vector<AddressRange>> pack_sized_objects_in_gaps(std::uint16_t tile,
                                                                     std::span<const std::uint32_t> sizes,
                                                                     std::vector<AddressRange> gaps,
                                                                     std::uint32_t alignment,
                                                                     std::string_view description) {
  if (!tessel::is_power_of_two(alignment) || std::ranges::find(sizes, 0U) != sizes.end()) {
    return tessel::fail("invalid {} placement request", description);
  }
  std::vector<AddressRange> placed(sizes.size(), AddressRange{0, 0});
  for (const std::size_t index : largest_first(sizes.size(), [&](std::size_t i) { return sizes[i]; })) {
    // Each object takes its size rounded up to the alignment, e.g. 20 bytes at alignment 16 occupy
    // 32.
    const auto size = tessel::checked_align_up(sizes[index], alignment);
    if (!size) return tessel::fail("{} placement overflow", description);
    const auto fit = best_fit(gaps, *size, alignment);
    if (!fit) return no_gap(gaps, *size, description, tile);
    gaps[fit->gap].start = fit->end;
    // Results are stored by input index, not by placement order.
    placed[index] = {fit->address, fit->end};
  }
  return placed;
}

}  // namespace tessel_runtime
