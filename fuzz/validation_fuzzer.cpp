// Schedule::validate_allocations and find_allocation_problems against a
// quadratic oracle on small random schedules, checked through the problem
// records: the tile and overflow tests in allocation order, then aliases
// backed by a containing home of their source, directly or through backed
// aliases (never by themselves or a cycle of aliases alone), then the lowest
// tile on which two live non-alias allocations share a byte. An overlap must
// name a pair that really overlaps on that tile, the second of which was live
// first. The message texts are compared whole by the table tests; here the
// first problem's text only has to be the text of one of the records.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_testing/property.hpp"

namespace {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::AllocationProblem;
using tessel_compiler::AllocationProblemKind;
using tessel_compiler::ProblemAllocation;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::Schedule;
using tessel_compiler::TensorId;

constexpr std::uint64_t TOP = std::uint64_t{1} << 32;

using tessel_testing::require;

std::uint64_t end_of(const Allocation& a) { return std::uint64_t{a.address} + a.size; }
bool occupies(const Allocation& a) { return a.size > 0 && a.live_from < a.live_until; }
bool is_alias(const Allocation& a) { return a.kind.is<AllocationKind::HomeAlias>(); }

bool overlap(const Allocation& a, const Allocation& b) {
  return a.address < end_of(b) && b.address < end_of(a) && a.live_from < b.live_until && b.live_from < a.live_until;
}

bool placed(const Schedule& schedule, const Allocation& a) { return a.tile < schedule.tile_count && end_of(a) <= TOP; }

// Aliases backed by a home of their source that contains them, directly or
// through other backed aliases; repeated until nothing changes.
std::vector<bool> backed_aliases(const Schedule& schedule) {
  const auto& all = schedule.allocations;
  std::vector<bool> backed(all.size(), false);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Allocation& a = all[i];
      if (backed[i] || !is_alias(a) || !occupies(a) || !placed(schedule, a)) continue;
      const TensorId source = a.kind.get_if<AllocationKind::HomeAlias>()->source;
      for (std::size_t j = 0; j < all.size() && !backed[i]; ++j) {
        const Allocation& home = all[j];
        const bool can_back = home.kind.is<AllocationKind::Home>() || (is_alias(home) && backed[j]);
        if (j != i && can_back && home.tensor == source && home.tile == a.tile && home.address <= a.address &&
            end_of(a) <= end_of(home) && home.live_from <= a.live_from && home.live_until >= a.live_until) {
          backed[i] = changed = true;
        }
      }
    }
  }
  return backed;
}

// A problem of one allocation on its own: its position, what is wrong and,
// for an unbacked alias, the source it names.
struct OwnProblem {
  std::size_t position = 0;
  AllocationProblemKind kind = AllocationProblemKind::TileOutOfRange;
  std::optional<TensorId> source;

  auto operator<=>(const OwnProblem&) const = default;
};

// The problem of allocation `i` on its own, if any.
std::optional<OwnProblem> own_problem(const Schedule& schedule, const std::vector<bool>& backed, std::size_t i) {
  const Allocation& a = schedule.allocations[i];
  if (a.tile >= schedule.tile_count) return OwnProblem{i, AllocationProblemKind::TileOutOfRange, std::nullopt};
  if (end_of(a) > TOP) return OwnProblem{i, AllocationProblemKind::AddressOverflow, std::nullopt};
  if (occupies(a) && is_alias(a) && !backed[i]) {
    return OwnProblem{i, AllocationProblemKind::UnbackedAlias, a.kind.get_if<AllocationKind::HomeAlias>()->source};
  }
  return std::nullopt;
}

// The problems of single allocations, in allocation order.
std::vector<OwnProblem> own_problems(const Schedule& schedule) {
  const auto backed = backed_aliases(schedule);
  std::vector<OwnProblem> found;
  for (std::size_t i = 0; i < schedule.allocations.size(); ++i) {
    if (auto problem = own_problem(schedule, backed, i)) found.push_back(*problem);
  }
  return found;
}

// The reason of a failed validation, which is always a memory error.
const std::string& reason_of(const tessel_compiler::CompileError& error) {
  const auto* memory = error.get_if<tessel_compiler::CompileError::Memory>();
  require(memory != nullptr, "validation fails with a memory error");
  return memory->reason;
}

// The record names the allocation at `position` as the schedule holds it.
bool describes(const ProblemAllocation& named, const Schedule& schedule) {
  if (named.position >= schedule.allocations.size()) return false;
  const Allocation& a = schedule.allocations[named.position];
  return named.tensor == a.tensor && named.kind == a.kind && named.bytes.start == a.address &&
         named.bytes.end == end_of(a) && named.phases.start == a.live_from && named.phases.end == a.live_until;
}

// find_allocation_problems against the same oracles, through its records: the
// problems of single allocations exactly (position, kind, source), grouped by
// tile; overlaps of two live non-alias allocations that really share a byte,
// the other one live first; the single-problem error among them; a limit
// keeps a prefix.
void check_all_problems(FuzzedDataProvider& input, const Schedule& schedule,
                        const tessel::Expected<void, tessel_compiler::CompileError>& single) {
  const auto problems = tessel_compiler::find_allocation_problems(schedule);
  require(problems.empty() == single.has_value(), "find_allocation_problems agrees with validate_allocations");
  std::vector<OwnProblem> own_found;
  for (std::size_t k = 0; k < problems.size(); ++k) {
    const auto& p = problems[k];
    require(k == 0 || problems[k - 1].tile <= p.tile, "problems are grouped by tile");
    require(describes(p.allocation, schedule), "a problem names its allocation as the schedule holds it");
    const Allocation& a = schedule.allocations[p.allocation.position];
    require(p.tile == a.tile, "a problem's tile is its allocation's");
    if (p.kind == AllocationProblemKind::Overlap) {
      require(p.other.has_value() && describes(*p.other, schedule), "an overlap names the other allocation");
      const Allocation& b = schedule.allocations[p.other->position];
      require(a.tile == b.tile && occupies(a) && occupies(b) && !is_alias(a) && !is_alias(b) && overlap(a, b),
              "an overlap names two live non-alias allocations sharing a byte on one tile");
      require(b.live_from <= a.live_from, "the other allocation of an overlap was live first");
      require(!p.source.has_value(), "only an unbacked alias names a source");
    } else {
      require(!p.other.has_value(), "a problem of one allocation names no other");
      own_found.push_back(OwnProblem{p.allocation.position, p.kind, p.source});
    }
  }
  auto own_expected = own_problems(schedule);
  std::sort(own_expected.begin(), own_expected.end());
  std::sort(own_found.begin(), own_found.end());
  require(own_found == own_expected, "the problems of single allocations are exactly the oracle's");
  if (!single) {
    const auto& reason = reason_of(single.error());
    require(std::any_of(problems.begin(), problems.end(),
                        [&](const AllocationProblem& p) { return p.message == reason; }),
            "the first problem is among all the problems");
  }
  const auto limit = input.ConsumeIntegralInRange<std::size_t>(0, problems.size() + 1);
  const auto limited = tessel_compiler::find_allocation_problems(schedule, {limit});
  require(limited.size() == std::min(limit, problems.size()) &&
              std::equal(limited.begin(), limited.end(), problems.begin()),
          "a limit keeps a prefix");
}

Allocation make_allocation(FuzzedDataProvider& input, std::uint16_t tile_count, bool near_top) {
  Allocation a;
  a.tensor = TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 5));
  a.tile = static_cast<std::uint16_t>(input.ConsumeIntegralInRange(0, 15) == 0 ? tile_count
                                                                               : input.ConsumeIntegralInRange(0, tile_count - 1));
  const std::uint64_t base = near_top ? TOP - 256 : 0x1000;
  a.address = static_cast<std::uint32_t>(base + input.ConsumeIntegralInRange(0U, 15U) * 16U + input.ConsumeIntegralInRange(0U, 15U));
  a.size = input.ConsumeIntegralInRange(0, 15) == 0 ? 0 : input.ConsumeIntegralInRange<std::uint32_t>(1, 96);
  a.live_from = input.ConsumeIntegralInRange<std::uint64_t>(0, 6);
  a.live_until = input.ConsumeIntegralInRange(0, 7) == 0 ? LIVE_TO_END : input.ConsumeIntegralInRange<std::uint64_t>(0, 8);
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
    case 1: a.kind = AllocationKind::Home{}; break;
    case 2: a.kind = AllocationKind::HomeAlias{TensorId(input.ConsumeIntegralInRange<std::uint64_t>(0, 5))}; break;
    default: a.kind = AllocationKind::ExchangeStaging{input.ConsumeIntegralInRange<std::uint64_t>(0, 4)}; break;
  }
  return a;
}

// A few compute phases whose commands use the tensors: messages name them,
// and they must change no problem.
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
  // Sometimes enough allocations of one tensor to cap the alias lists.
  const int count = input.ConsumeIntegralInRange(0, input.ConsumeIntegralInRange(0, 7) == 0 ? 40 : 14);
  for (int i = 0; i < count; ++i) schedule.allocations.push_back(make_allocation(input, schedule.tile_count, near_top));
  add_phases(input, schedule);

  const auto result = schedule.validate_allocations();
  check_all_problems(input, schedule, result);
  const auto problems = tessel_compiler::find_allocation_problems(schedule);
  // The problem `validate_allocations` reports is the record of one of them.
  const auto reported = [&](auto matches) {
    return std::any_of(problems.begin(), problems.end(), [&](const AllocationProblem& p) {
      return matches(p) && p.message == reason_of(result.error());
    });
  };
  if (const auto own = own_problems(schedule); !own.empty()) {
    const OwnProblem first = own.front();
    require(!result, "an allocation with a problem of its own fails validation");
    require(reported([&](const AllocationProblem& p) {
              return p.kind == first.kind && p.allocation.position == first.position;
            }),
            "validation reports the first problem of a single allocation, in allocation order");
    return 0;
  }

  // The lowest tile with an overlapping pair, and every pair the sweep may
  // report for it: (allocation, the other one, live first).
  const auto& all = schedule.allocations;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::uint16_t tile = 0; tile < schedule.tile_count && pairs.empty(); ++tile) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      for (std::size_t j = 0; j < all.size(); ++j) {
        const Allocation& a = all[i];
        const Allocation& b = all[j];
        if (i == j || a.tile != tile || b.tile != tile) continue;
        if (!occupies(a) || !occupies(b) || is_alias(a) || is_alias(b) || !overlap(a, b)) continue;
        if (b.live_from <= a.live_from) pairs.emplace_back(i, j);
      }
    }
  }
  if (pairs.empty()) {
    require(result.has_value(), "a plan without problems validates");
  } else {
    require(!result, "an overlap fails validation");
    require(reported([&](const AllocationProblem& p) {
              return p.kind == AllocationProblemKind::Overlap && p.other &&
                     std::find(pairs.begin(), pairs.end(), std::pair{p.allocation.position, p.other->position}) !=
                         pairs.end();
            }),
            "validation reports an overlapping pair of the lowest tile with one");
  }
  return 0;
}
