// AddressSpace::free_regions against the byte-by-byte free-space oracle over
// a small window of the address space, placed either at 0 or at the very top
// of the 32-bit range where rounding ends up saturates.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "tessel_runtime/placement/address_space.hpp"
#include "tessel_testing/oracles.hpp"
#include "tessel_testing/property.hpp"

namespace {
constexpr std::uint64_t WINDOW = 4096 + 512;
constexpr std::uint64_t TOP = std::uint64_t{1} << 32;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessel_testing::require;
  FuzzedDataProvider input(data, size);
  const std::uint64_t base = input.ConsumeBool() ? TOP - WINDOW : 0;
  const std::uint32_t granularity = 1U << input.ConsumeIntegralInRange(0, 9);
  const auto address = [&] {
    return static_cast<std::uint32_t>(base + input.ConsumeIntegralInRange<std::uint64_t>(0, WINDOW - 1));
  };

  const tessel::AddressRange bounds{address(), address()};
  tessel_runtime::placement::AddressSpace space(bounds);
  std::vector<tessel::AddressRange> reserved;
  const int count = input.ConsumeIntegralInRange(0, 16);
  for (int i = 0; i < count; ++i) {
    reserved.push_back({address(), address()});
    space.reserve(reserved.back());
  }

  const auto regions = std::move(space).free_regions(granularity);
  for (const auto& region : regions) require(region.start % granularity == 0, "regions start on a granule");
  require(regions == tessel_testing::free_space(bounds, reserved, granularity), "the free bytes of the oracle");
  return 0;
}
