// Schedule::validate_allocations against the shared oracles on small random
// schedules. The first problem in allocation order (a tile outside the
// schedule, an end past 2^32, an alias its source does not back) must fail
// naming that tensor; otherwise the validation fails exactly when two live
// non-alias allocations overlap, and the pair it names overlaps on the lowest
// tile that has such a pair. The exact texts are the table tests' business.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_testing/oracles.hpp"
#include "tessel_testing/property.hpp"

namespace {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::Schedule;
using tessel_compiler::TensorId;
using tessel_testing::require;

constexpr std::uint64_t TOP = std::uint64_t{1} << 32;
const std::string PREFIX = "SRAM allocation failed: ";

// The tensor of the first allocation the per-allocation pass refuses.
std::optional<std::uint64_t> first_refused_tensor(const Schedule& schedule) {
  for (const Allocation& a : schedule.allocations) {
    if (a.tile >= schedule.tile_count || tessel_testing::end_of(a) > TOP) return a.tensor.index;
    const bool alias = a.kind.is<AllocationKind::HomeAlias>();
    if (alias && tessel_testing::occupies(a) && !tessel_testing::alias_is_backed(schedule.allocations, a)) {
      return a.tensor.index;
    }
  }
  return std::nullopt;
}

Allocation make_allocation(FuzzedDataProvider& input, std::uint16_t tile_count, bool near_top) {
  Allocation a;
  a.tensor = TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 5));
  a.tile = static_cast<std::uint16_t>(
      input.ConsumeIntegralInRange(0, 15) == 0 ? tile_count : input.ConsumeIntegralInRange(0, tile_count - 1));
  const std::uint64_t base = near_top ? TOP - 256 : 0x1000;
  a.address = static_cast<std::uint32_t>(base + input.ConsumeIntegralInRange(0U, 15U) * 16U +
                                         input.ConsumeIntegralInRange(0U, 15U));
  a.size = input.ConsumeIntegralInRange(0, 15) == 0 ? 0 : input.ConsumeIntegralInRange<std::uint32_t>(1, 96);
  a.live_from = input.ConsumeIntegralInRange<std::uint64_t>(0, 6);
  a.live_until =
      input.ConsumeIntegralInRange(0, 7) == 0 ? LIVE_TO_END : input.ConsumeIntegralInRange<std::uint64_t>(0, 8);
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
    case 1:
      a.kind = AllocationKind::Home{};
      break;
    case 2:
      a.kind = AllocationKind::HomeAlias{TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 5))};
      break;
    default:
      a.kind = AllocationKind::ExchangeStaging{input.ConsumeIntegralInRange<std::uint64_t>(0, 4)};
      break;
  }
  return a;
}

// A few compute phases whose commands use the tensors, for the usage texts.
void add_phases(FuzzedDataProvider& input, Schedule& schedule) {
  const int phases = input.ConsumeIntegralInRange(0, 3);
  for (int p = 0; p < phases; ++p) {
    if (input.ConsumeBool()) {
      schedule.phases.emplace_back(tessel_compiler::Phase::Exchange{});
      continue;
    }
    tessel_compiler::Phase::Compute compute;
    const int commands = input.ConsumeIntegralInRange(0, 3);
    for (int c = 0; c < commands; ++c) {
      tessel_compiler::KernelCommand command;
      command.output = TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 5));
      command.inputs = {TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 5))};
      command.specialization.operation = input.PickValueInArray({"add_f16", "gemm_f16_accumulate"});
      command.specialization.role = input.PickValueInArray({"", "inner"});
      compute.commands.push_back(std::move(command));
    }
    schedule.phases.emplace_back(std::move(compute));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Schedule schedule;
  schedule.tile_count = static_cast<std::uint16_t>(input.ConsumeIntegralInRange(1, 3));
  const bool near_top = input.ConsumeIntegralInRange(0, 7) == 0;
  const int count = input.ConsumeIntegralInRange(0, 14);
  for (int i = 0; i < count; ++i) schedule.allocations.push_back(make_allocation(input, schedule.tile_count, near_top));
  add_phases(input, schedule);

  const auto result = schedule.validate_allocations();
  const std::string message = result ? "" : fmt::format("{}", result.error());
  if (const auto tensor = first_refused_tensor(schedule)) {
    require(message.starts_with(fmt::format("{}tensor {} ", PREFIX, *tensor)), "the first refused allocation is named");
    return 0;
  }

  const auto& all = schedule.allocations;
  const auto pairs = tessel_testing::overlapping_pairs(all, tessel_testing::Aliases::Skip);
  if (pairs.empty()) {
    require(result.has_value(), "a plan without overlaps is valid");
    return 0;
  }
  std::uint16_t lowest_tile = UINT16_MAX;
  for (const auto& [i, j] : pairs) lowest_tile = std::min(lowest_tile, all[i].tile);

  // "live tensors A (...) and B (...) overlap on tile T: ..."; the kinds in
  // the parentheses are Home or ExchangeStaging, whose texts hold no ')'.
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  unsigned tile = 0;
  const auto fields = std::sscanf(
      message.c_str(), "SRAM allocation failed: live tensors %lu (%*[^)]) and %lu (%*[^)]) overlap on tile %u:", &first,
      &second, &tile);
  require(fields == 3, "an overlap is reported as one");
  require(tile == lowest_tile, "the lowest tile with an overlap is reported");
  const bool named_pair_overlaps = std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) {
    const Allocation& a = all[pair.first];
    const Allocation& b = all[pair.second];
    return a.tile == tile && ((a.tensor.index == first && b.tensor.index == second) ||
                              (a.tensor.index == second && b.tensor.index == first));
  });
  require(named_pair_overlaps, "the named pair overlaps");
  return 0;
}
