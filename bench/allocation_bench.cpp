// Compiler memory allocation at whole-machine scale: validating the memory
// plan of the generated workload, and one arena search over all of its
// allocations.
#include <algorithm>
#include <map>

#include "bench.hpp"
#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_compiler/arena_allocation.hpp"
#include "tessel_workload/workload.hpp"

namespace {

// Built once per size and kept for the whole run.
const tessel_workload::Workload& workload(std::int64_t allocations) {
  static std::map<std::int64_t, tessel_workload::Workload> built;
  auto found = built.find(allocations);
  if (found == built.end()) {
    found = built.emplace(allocations, tessel_workload::make_workload({static_cast<std::uint64_t>(allocations)})).first;
  }
  return found->second;
}

const tessel_bench::Sweep WHOLE_MACHINE{{1'000, 10'000, 100'000, 1'000'000}, benchmark::oAuto};
// One pass over the allocations; at 10^6 the list no longer fits in cache.
const tessel_bench::Sweep WHOLE_MACHINE_SCAN{WHOLE_MACHINE.sizes, benchmark::oN};

const bool registered_validate =
    tessel_bench::add("validate_allocations", WHOLE_MACHINE, [](benchmark::State& state) {
      const auto& schedule = workload(state.range(0)).graph.schedule;
      for (auto _ : state) {
        const auto valid = schedule.validate_allocations();
        if (!valid) state.SkipWithError("the workload does not validate");
        benchmark::DoNotOptimize(valid);
      }
      state.counters["allocations"] = static_cast<double>(schedule.allocations.size());
      state.SetComplexityN(state.range(0));
    });
const bool registered_validate_baseline =
    tessel_bench::add("validate_allocations/baseline_sort", WHOLE_MACHINE, tessel_bench::sort_baseline);

// The workload with `problems` overlaps injected: copies of homes spread
// evenly over the allocation list, each under a new tensor, so each copy
// collides with its original and with nothing else.
const tessel_compiler::Schedule& with_problems(std::int64_t allocations, std::size_t problems) {
  static std::map<std::int64_t, tessel_compiler::Schedule> built;
  auto found = built.find(allocations);
  if (found != built.end()) return found->second;
  tessel_compiler::Schedule schedule = workload(allocations).graph.schedule;
  const std::size_t count = schedule.allocations.size();
  const std::size_t stride = std::max<std::size_t>(1, count / problems);
  std::size_t injected = 0;
  for (std::size_t position = 0; position < count && injected < problems; position += stride) {
    for (std::size_t at = position; at < count; ++at) {
      const auto& original = schedule.allocations[at];
      if (!original.kind.is<tessel_compiler::AllocationKind::Home>() || original.size == 0) continue;
      auto copy = original;
      copy.tensor = tessel_compiler::TensorId((std::uint64_t{1} << 40) + injected++);
      schedule.allocations.push_back(copy);
      break;
    }
  }
  return built.emplace(allocations, std::move(schedule)).first->second;
}

constexpr std::size_t INJECTED_PROBLEMS = 1000;
const tessel_bench::Sweep WHOLE_MACHINE_WITH_PROBLEMS{{10'000, 100'000, 1'000'000}, benchmark::oNLogN};

// Every problem of a schedule with 1000 overlaps, beside the single-problem
// form on the same schedule and on the valid one (validate_allocations above).
void find_problems(benchmark::State& state, std::size_t threads) {
  const auto& schedule = with_problems(state.range(0), INJECTED_PROBLEMS);
  for (auto _ : state) {
    auto problems = tessel_compiler::find_allocation_problems(schedule, {.limit = {}, .threads = threads});
    if (problems.size() != INJECTED_PROBLEMS) state.SkipWithError("not every injected problem was found");
    benchmark::DoNotOptimize(problems);
    tessel_bench::free_untimed(state, problems);
  }
  state.counters["allocations"] = static_cast<double>(schedule.allocations.size());
  state.SetComplexityN(state.range(0));
}
const bool registered_find_problems = tessel_bench::add(
    "find_allocation_problems/1000_problems", WHOLE_MACHINE_WITH_PROBLEMS,
    [](benchmark::State& state) { find_problems(state, 1); });
const bool registered_find_problems_threads = tessel_bench::add(
    "find_allocation_problems/1000_problems/threads:2", WHOLE_MACHINE_WITH_PROBLEMS,
    [](benchmark::State& state) { find_problems(state, 2); });
const bool registered_find_problems_valid =
    tessel_bench::add("find_allocation_problems/valid", WHOLE_MACHINE_WITH_PROBLEMS, [](benchmark::State& state) {
      const auto& schedule = workload(state.range(0)).graph.schedule;
      for (auto _ : state) {
        const auto problems = tessel_compiler::find_allocation_problems(schedule);
        if (!problems.empty()) state.SkipWithError("the workload has problems");
        benchmark::DoNotOptimize(problems);
      }
      state.SetComplexityN(state.range(0));
    });
const bool registered_validate_problems =
    tessel_bench::add("validate_allocations/1000_problems", WHOLE_MACHINE_WITH_PROBLEMS, [](benchmark::State& state) {
      const auto& schedule = with_problems(state.range(0), INJECTED_PROBLEMS);
      for (auto _ : state) {
        const auto valid = schedule.validate_allocations();
        if (valid) state.SkipWithError("the injected problems were not found");
        benchmark::DoNotOptimize(valid);
      }
      state.SetComplexityN(state.range(0));
    });

// The search that relocation makes for one candidate, handed the whole
// allocation list: tile 0, a lifetime in the middle of the program, the
// ordinary high part of tile memory.
const bool registered_find_free_region =
    tessel_bench::add("find_free_region_in_arenas", WHOLE_MACHINE_SCAN, [](benchmark::State& state) {
      const auto& w = workload(state.range(0));
      const auto& allocations = w.graph.schedule.allocations;
      const std::uint64_t middle = w.layers;  // a phase number in the middle of the 2 x layers phases
      const tessel_compiler::MemoryArena arenas[] = {tessel_compiler::MemoryArena::low(0x60000, 0xE8000)};
      for (auto _ : state) {
        const auto address =
            tessel_compiler::find_free_region_in_arenas(allocations, 0, 0x1000, middle, middle + 2, arenas, 32);
        if (!address) state.SkipWithError("no free region");
        benchmark::DoNotOptimize(address);
      }
      state.SetComplexityN(state.range(0));
    });
const bool registered_find_free_region_baseline =
    tessel_bench::add("find_free_region_in_arenas/baseline_sort", WHOLE_MACHINE_SCAN, tessel_bench::sort_baseline);

}  // namespace
