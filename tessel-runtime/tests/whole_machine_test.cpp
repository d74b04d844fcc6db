// The whole-machine entry points against the straightforward way, on one
// thread and on several: profile steps from the schedule index against the
// step builders that scan the schedule, and the memory profile and every
// problem of a memory plan on any number of threads against one thread. Run
// under ThreadSanitizer by the tsan preset.
#include <catch2/catch.hpp>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "tessel/parallel.hpp"
#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_runtime/profiling/profile_assembly.hpp"
#include "tessel_runtime/profiling/step_profiles.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_workload/workload.hpp"

using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::Schedule;
using tessel_runtime::ProfileGranularity;
using tessel_runtime::ProfileSteps;

namespace {

// A tile's profile built step by step from the public builders, each of which
// scans the schedule for its phase.
ProfileSteps profile_by_scanning(const Schedule& schedule, const LoweredTileProgram& program,
                                 ProfileGranularity granularity) {
  // There is one boundary per lowered step, all false until a step closes a profile step. Graph
  // granularity takes neither branch below and returns no steps with every boundary false.
  ProfileSteps profile{.steps = {}, .boundaries = std::vector<tessel_runtime::ProfileBoundary>(program.steps.size())};
  auto& [steps, boundaries] = profile;
  const auto& lowered = program.steps;
  // At Step granularity, each compute or idle step yields one profile step with a boundary after
  // it. Exchange steps are expanded by the shared exchange builder with its final flag false.
  if (granularity == ProfileGranularity::Step) {
    for (std::size_t i = 0; i < lowered.size(); ++i) {
      if (const auto* compute = lowered[i].get_if<LoweredTileStep::Compute>()) {
        steps.push_back(tessel_runtime::compute_profile_step(steps.size(), compute->command));
        boundaries[i].after_step = true;
      } else if (const auto* idle = lowered[i].get_if<LoweredTileStep::IdleCompute>()) {
        steps.push_back(tessel_runtime::idle_compute_profile_step(schedule, steps.size(), idle->op, idle->phase));
        boundaries[i].after_step = true;
      } else {
        tessel_runtime::append_exchange_profile(schedule, program, steps, boundaries, i, false);
      }
    }
  } else if (granularity == ProfileGranularity::Phase) {
    // Phase granularity walks runs of consecutive lowered steps that share a phase. For example,
    // with phases 4, 4, 5 the first run is [0, 2) and the next starts at 2.
    for (std::size_t start = 0, end = 0; start < lowered.size(); start = end) {
      const std::uint64_t phase = lowered[start].phase();
      for (end = start + 1; end < lowered.size() && lowered[end].phase() == phase;) ++end;
      // A run is judged by its first step. An exchange run keeps one entry per lowered step, while
      // a compute run collapses into one phase step whose boundary goes after the run's last
      // lowered step.
      if (lowered[start].get_if<LoweredTileStep::Exchange>()) {
        for (std::size_t i = start; i < end; ++i) {
          tessel_runtime::append_exchange_profile(schedule, program, steps, boundaries, i, true);
        }
      } else {
        steps.push_back(tessel_runtime::phase_compute_profile_step(schedule, program.tile, steps.size(), phase));
        boundaries[end - 1].after_step = true;
      }
    }
  }
  return profile;
}

// Boundaries are compared whole, but steps are compared one at a time so a mismatch names its
// index instead of printing both profiles. The size REQUIRE keeps the loop inside `expected`.
void check_same(const ProfileSteps& found, const ProfileSteps& expected) {
  CHECK(found.boundaries == expected.boundaries);
  REQUIRE(found.steps.size() == expected.steps.size());
  for (std::size_t i = 0; i < found.steps.size(); ++i) {
    if (found.steps[i] != expected.steps[i]) FAIL_CHECK(fmt::format("step {} differs", i));
  }
}

}  // namespace

TEST_CASE("ranges of work cover every item once, on as many threads as asked") {
  // The rows include zero items, zero threads and more threads than items. The call count expected
  // below is the smaller of threads and items, but at least one: 7 items on 3 threads take 3
  // calls, 3 items on 8 threads take 3, and 0 items still take 1.
  const auto [count, threads] = GENERATE(table<std::size_t, std::size_t>({
      {0, 1}, {0, 4}, {1, 4}, {5, 0}, {5, 1}, {5, 2}, {7, 3}, {3, 8}, {1000, 4},
  }));
  CAPTURE(count, threads);
  std::vector<int> covered(count, 0);
  // There is one slot per expected call plus a spare. `calls++` on the atomic gives each
  // concurrent call a slot of its own.
  std::vector<std::pair<std::size_t, std::size_t>> ranges(std::max<std::size_t>(threads, 1) + 1);
  std::atomic<std::size_t> calls = 0;
  tessel::for_each_range(count, threads, [&](std::size_t begin, std::size_t end) {
    ranges[calls++] = {begin, end};
    for (std::size_t i = begin; i < end; ++i) ++covered[i];
  });
  CHECK(covered == std::vector<int>(count, 1));
  CHECK(calls == std::max<std::size_t>(1, std::min(threads, count)));
  for (std::size_t i = 0; i < calls; ++i) {
    CHECK(ranges[i].first <= ranges[i].second);
    // No range may exceed an even share by more than one item. For example, 7 items over 3 calls
    // allow at most 3 each, and 1000 over 4 allow 251.
    CHECK(ranges[i].second - ranges[i].first <= count / calls + 1);
  }
}

TEST_CASE("an exception in any range reaches the caller once every thread has finished") {
  std::atomic<int> finished = 0;
  CHECK_THROWS_WITH(tessel::for_each_range(4, 4,
                                           [&](std::size_t begin, std::size_t) {
                                             // Every range counts itself before the range starting
                                             // at 2 throws, so `finished` reaching 4 shows that
                                             // the other ranges still ran before the exception
                                             // reached the caller.
                                             ++finished;
                                             if (begin == 2) throw std::runtime_error("range 2 failed");
                                           }),
                    "range 2 failed");
  CHECK(finished == 4);
}

TEST_CASE("profile steps of every tile match the scanning builders at every granularity and thread count") {
  // A machine with idle tiles and one of several layers on 64 tiles.
  const auto [allocations, tiles] = GENERATE(table<std::uint64_t, std::uint16_t>({{1'000, 1472}, {5'000, 64}}));
  const auto granularity =
      GENERATE(ProfileGranularity::Step, ProfileGranularity::Phase, ProfileGranularity::Graph);
  CAPTURE(allocations, tiles, static_cast<int>(granularity));
  const auto workload = tessel_workload::make_workload({.allocations = allocations, .tile_count = tiles, .seed = 3});
  const auto& schedule = workload.graph.schedule;

  std::vector<ProfileSteps> expected;
  // Reference profiles come from the scanning builders, built once per tile. They serve both the
  // single-tile and the whole-machine comparisons.
  for (const auto& program : workload.programs) expected.push_back(profile_by_scanning(schedule, program, granularity));
  for (std::size_t i = 0; i < workload.programs.size(); ++i) {
    CAPTURE(i);
    check_same(tessel_runtime::profile_steps(schedule, workload.programs[i], granularity), expected[i]);
  }
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    CAPTURE(threads);
    // Every tile's result must match its reference at each thread count, so splitting tiles across
    // threads may change neither order nor content.
    const auto all = tessel_runtime::profile_all_tiles(schedule, workload.programs, granularity, threads);
    REQUIRE(all.size() == expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      CAPTURE(i);
      check_same(all[i], expected[i]);
    }
  }
}

TEST_CASE("the memory profile is the same on any number of threads") {
  const auto workload = tessel_workload::make_workload({.allocations = 20'000, .seed = 2});
  // The call without a thread count is the reference, and thread counts 0, 2 and 3 must reproduce
  // it exactly.
  const auto one = tessel_runtime::allocator_memory_profile(workload.graph);
  REQUIRE_THAT(one, tessel_testing::is_ok());
  for (const std::size_t threads : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
    CAPTURE(threads);
    const auto several = tessel_runtime::allocator_memory_profile(workload.graph, threads);
    REQUIRE_THAT(several, tessel_testing::is_ok());
    CHECK(*several == *one);  // compared whole; a printed profile would run to megabytes
  }
}

TEST_CASE("every problem of a memory plan is the same on any number of threads") {
  // Copies of every 50th home collide with their originals, on tiles all over the machine.
  auto schedule = tessel_workload::make_workload({.allocations = 20'000, .seed = 4}).graph.schedule;
  const std::size_t original_count = schedule.allocations.size();
  for (std::size_t position = 0; position < original_count; position += 50) {
    auto copy = schedule.allocations[position];
    // Only the tensor number changes, so each copy keeps its original's tile, address, size and
    // phases.
    copy.tensor = tessel_compiler::TensorId((std::uint64_t{1} << 40) + position);
    schedule.allocations.push_back(copy);
  }
  const auto one = tessel_compiler::find_allocation_problems(schedule);
  // More than 100 problems guarantee that the limit of 37 below truncates the list.
  REQUIRE(one.size() > 100);
  for (const std::size_t threads : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
    CAPTURE(threads);
    CHECK(tessel_compiler::find_allocation_problems(schedule, {.limit = {}, .threads = threads}) == one);
    // A limit must return the first 37 problems of the unlimited list, so spreading the work over
    // threads may not change which problems come first.
    CHECK(tessel_compiler::find_allocation_problems(schedule, {.limit = 37, .threads = threads}) ==
          std::vector(one.begin(), one.begin() + 37));
  }
}
