// The arena allocator against a brute-force scan: for each arena in order,
// every aligned address of the arena is tried from the low end (or the high
// end) against a byte map of what is occupied, so the expected answer is the
// first free address of the first arena that has one, and an error is
// expected exactly when no arena has any (or the request is refused). The
// arenas are small and lie near address 0 or just below 2^32. Failures are
// checked to be memory errors; their texts are the table tests' concern.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "tessel_compiler/arena_allocation.hpp"
#include "tessel_testing/oracles.hpp"
#include "tessel_testing/property.hpp"

namespace {

using tessel::AddressRange;
using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::MemoryArena;
using tessel_compiler::MemoryPlacement;

constexpr std::uint64_t TOP = std::uint64_t{1} << 32;
constexpr std::uint64_t WINDOW = 768;

using tessel_testing::require;

std::uint32_t address_in(FuzzedDataProvider& input, std::uint64_t base) {
  return static_cast<std::uint32_t>(std::min(base + input.ConsumeIntegralInRange<std::uint64_t>(0, WINDOW), TOP - 1));
}

std::vector<MemoryArena> make_arenas(FuzzedDataProvider& input, std::uint64_t base) {
  std::vector<MemoryArena> arenas;
  const int count = input.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < count; ++i) {
    std::uint32_t start = address_in(input, base);
    std::uint32_t limit = address_in(input, base);
    if (start > limit && input.ConsumeIntegralInRange(0, 15) != 0) std::swap(start, limit);
    arenas.push_back({start, limit, input.ConsumeBool() ? MemoryPlacement::High : MemoryPlacement::Low});
  }
  return arenas;
}

std::uint32_t make_alignment(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange(0, 31) == 0) return input.PickValueInArray({0U, 3U, 12U});
  return 1U << input.ConsumeIntegralInRange(0, 7);
}

std::uint32_t make_size(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange(0, 31) == 0) return input.PickValueInArray({0U, 0xFFFFFFFFU});
  return input.ConsumeIntegralInRange<std::uint32_t>(1, 160);
}

bool invalid_request(std::uint32_t size, std::uint32_t alignment, const std::vector<MemoryArena>& arenas) {
  return size == 0 || arenas.empty() || alignment == 0 || (alignment & (alignment - 1)) != 0 ||
         std::any_of(arenas.begin(), arenas.end(), [](const MemoryArena& a) { return a.base >= a.limit; });
}

// Why the oracle expects a search to fail. The texts of these failures are
// compared whole by the table tests; here each must be a memory error.
enum class Refusal : std::uint8_t { InvalidRequest, Unsorted, NoArena, PositionOutside };

bool is_memory_error(const tessel_compiler::CompileError& error) {
  return error.is<tessel_compiler::CompileError::Memory>();
}

// The result of a search given what the oracle expects: the refusal, or the
// address (none: no arena has room, also a memory error).
void check_result(const tessel::Expected<std::uint32_t, tessel_compiler::CompileError>& result,
                  std::optional<Refusal> refusal, std::optional<std::uint32_t> expected) {
  if (refusal || !expected) {
    require(!result && is_memory_error(result.error()), "the search fails with a memory error");
  } else {
    require(result && *result == *expected, "the search finds the oracle's address");
  }
}

// allocate_from_occupied_arenas on a caller's list, sorted by start (ranges
// may overlap one another and reach outside the arenas).
void fuzz_occupied(FuzzedDataProvider& input, std::uint64_t base) {
  std::vector<AddressRange> occupied;
  tessel_testing::ByteMap map(base, WINDOW);
  const int count = input.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t start = address_in(input, base);
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + input.ConsumeIntegralInRange(0U, 200U), TOP - 1));
    occupied.push_back({start, end});
    map.mark(start, end);
  }
  // Usually sorted by start as the allocator keeps it; sometimes in the
  // caller's order, which must be refused rather than searched.
  if (input.ConsumeIntegralInRange(0, 7) != 0) {
    std::stable_sort(occupied.begin(), occupied.end(),
                     [](const AddressRange& l, const AddressRange& r) { return l.start < r.start; });
  }
  const bool sorted = std::is_sorted(occupied.begin(), occupied.end(),
                                     [](const AddressRange& l, const AddressRange& r) { return l.start < r.start; });
  const auto arenas = make_arenas(input, base);
  const std::uint32_t size = make_size(input);
  const std::uint32_t alignment = make_alignment(input);

  std::optional<Refusal> refusal;
  std::optional<std::uint32_t> expected;
  if (invalid_request(size, alignment, arenas)) {
    refusal = Refusal::InvalidRequest;
  } else if (!sorted) {
    refusal = Refusal::Unsorted;
  } else {
    expected = tessel_testing::first_fit_in_arenas(map, arenas, size, alignment);
  }

  auto list = occupied;
  const auto result = tessel_compiler::allocate_from_occupied_arenas(list, size, arenas, alignment);
  check_result(result, refusal, expected);
  if (!result) {
    require(list == occupied);
    return;
  }
  auto with_new = occupied;
  const auto at = std::find_if(with_new.begin(), with_new.end(), [&](const AddressRange& r) { return r.start >= *result; });
  with_new.insert(at, AddressRange{*result, *result + size});
  require(list == with_new);
}

// find_free_region_in_arenas over allocations of a few tiles and
// lifetimes; the overload given a per-tile index must agree.
void fuzz_allocations(FuzzedDataProvider& input, std::uint64_t base) {
  const std::uint16_t tile = static_cast<std::uint16_t>(input.ConsumeIntegralInRange(0, 2));
  const std::uint64_t live_from = input.ConsumeIntegralInRange<std::uint64_t>(0, 6);
  const std::uint64_t live_until = input.ConsumeIntegralInRange(0, 7) == 0 ? tessel_compiler::LIVE_TO_END
                                                                           : input.ConsumeIntegralInRange<std::uint64_t>(0, 8);
  std::vector<Allocation> allocations;
  const int count = input.ConsumeIntegralInRange(0, 10);
  for (int i = 0; i < count; ++i) {
    Allocation allocation;
    allocation.tensor = tessel_compiler::TensorId(static_cast<std::uint64_t>(i));
    allocation.tile = static_cast<std::uint16_t>(input.ConsumeIntegralInRange(0, 2));
    allocation.address = address_in(input, base);
    allocation.size = input.ConsumeIntegralInRange(0, 31) == 0 ? 0xFFFFFFFFU : input.ConsumeIntegralInRange<std::uint32_t>(0, 200);
    allocation.live_from = input.ConsumeIntegralInRange<std::uint64_t>(0, 6);
    allocation.live_until = input.ConsumeIntegralInRange(0, 7) == 0 ? tessel_compiler::LIVE_TO_END
                                                                    : input.ConsumeIntegralInRange<std::uint64_t>(0, 8);
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0: allocation.kind = AllocationKind::Home{}; break;
      case 1: allocation.kind = AllocationKind::HomeAlias{tessel_compiler::TensorId(0)}; break;
      default: allocation.kind = AllocationKind::ExchangeStaging{1}; break;
    }
    allocations.push_back(allocation);
  }
  // The window ends below 2^32 - 1, so ends past 2^32 need no saturating.
  const auto map = tessel_testing::occupied_bytes(allocations, tile, live_from, live_until, base, WINDOW);
  const auto arenas = make_arenas(input, base);
  const std::uint32_t size = make_size(input);
  const std::uint32_t alignment = make_alignment(input);

  std::optional<Refusal> refusal;
  std::optional<std::uint32_t> expected;
  if (arenas.empty()) {
    refusal = Refusal::NoArena;
  } else if (invalid_request(size, alignment, arenas)) {
    refusal = Refusal::InvalidRequest;
  } else {
    expected = tessel_testing::first_fit_in_arenas(map, arenas, size, alignment);
  }
  const auto result =
      tessel_compiler::find_free_region_in_arenas(allocations, tile, size, live_from, live_until, arenas, alignment);
  check_result(result, refusal, expected);

  // The indexed overload, given the tile's positions and some of another,
  // and sometimes a position past the list, which it must refuse.
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    if (allocations[i].tile == tile || input.ConsumeBool()) positions.push_back(i);
  }
  const auto indexed = tessel_compiler::find_free_region_in_arenas(allocations, positions, tile, size, live_from,
                                                                   live_until, arenas, alignment);
  if (input.ConsumeIntegralInRange(0, 7) == 0) {
    const std::size_t outside = allocations.size() + input.PickValueInArray({std::size_t{0}, std::size_t{1}, SIZE_MAX - allocations.size()});
    positions.insert(positions.begin() + static_cast<std::ptrdiff_t>(input.ConsumeIntegralInRange<std::size_t>(0, positions.size())), outside);
    const auto refused = tessel_compiler::find_free_region_in_arenas(allocations, positions, tile, size, live_from,
                                                                     live_until, arenas, alignment);
    check_result(refused, Refusal::PositionOutside, std::nullopt);
  }
  require(indexed.has_value() == result.has_value(), "the indexed search succeeds exactly when the scan does");
  require(indexed ? *indexed == *result : indexed.error() == result.error(), "the indexed search agrees");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool occupied = input.ConsumeBool();
  const std::uint64_t base = input.ConsumeBool() ? TOP - 1 - WINDOW : 0;
  if (occupied) {
    fuzz_occupied(input, base);
  } else {
    fuzz_allocations(input, base);
  }
  return 0;
}
