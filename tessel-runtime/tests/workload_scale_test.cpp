/*
 * Checks generated whole-machine workloads in four ways: that their schedules validate, and that
 * relocating transient homes out of reserved executable elements gives exactly the addresses of a
 * one-by-one reference. It also checks that aliases keep their offset into moved sources while
 * permanent weights stay, and that the overlap finder reports every injected duplicate grouped by
 * tile. The reference picks candidate homes, orders them largest first and places each one with
 * the arena allocator over the whole list, and the production relocation must agree with it
 * allocation by allocation.
 */
#include <catch2/catch.hpp>

#include <algorithm>
#include <vector>

#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_compiler/arena_allocation.hpp"
#include "tessel_compiler/program_consistency.hpp"
#include "tessel_package/tile_memory.hpp"
#include "tessel_runtime/placement/gap_packing.hpp"
#include "tessel_runtime/placement/regions.hpp"
#include "tessel_runtime/placement/relocation.hpp"
#include "tessel_workload/workload.hpp"

using namespace tessel_runtime;
using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;

namespace {

// Relocated homes must land in [ARENA_BASE, ARENA_LIMIT), from the interleaved-memory limit to the
// end of tile memory.
constexpr std::uint32_t ARENA_BASE = tessel_package::TESSEL21_INTERLEAVED_MEMORY_LIMIT;
constexpr std::uint32_t ARENA_LIMIT = tessel_package::TILE_MEMORY_BASE + tessel_package::TILE_MEMORY_SIZE;

bool in_reserved_elements(const Allocation& allocation, const ExecutableReservation& reservation) {
  // Both ends widen to whole memory elements, so an allocation that merely shares an element with
  // a reserved range counts as inside it. Empty reserved ranges never count.
  const std::uint32_t start = align_down(allocation.address, MEMORY_ELEMENT_SIZE);
  const std::uint32_t end = align_up(allocation.address + allocation.size, MEMORY_ELEMENT_SIZE);
  return std::ranges::any_of(reservation, [&](const tessel::AddressRange& reserved) {
    return !reserved.empty() && ranges_overlap(start, end, reserved.start, reserved.end);
  });
}

// The addresses relocation gives the candidates when every search is handed
// the whole allocation list, as in the plain statement of the rule.
std::vector<Allocation> relocate_one_by_one(std::vector<Allocation> allocations,
                                            const std::vector<ExecutableReservation>& reservations) {
  // Candidates are homes that do not live to the end and that touch their tile's reservation.
  // Aliases and permanent allocations are never candidates.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    const Allocation& a = allocations[i];
    if (a.kind.is<AllocationKind::Home>() && a.live_until != tessel_compiler::LIVE_TO_END &&
        in_reserved_elements(a, reservations[a.tile])) {
      candidates.push_back(i);
    }
  }
  // The sort is largest first, and stable, so equal sizes keep list order and the placement order
  // is fixed.
  std::ranges::stable_sort(candidates, std::ranges::greater{}, [&](std::size_t i) { return allocations[i].size; });
  const tessel_compiler::MemoryArena arena = tessel_compiler::MemoryArena::low(ARENA_BASE, ARENA_LIMIT);
  for (const std::size_t i : candidates) {
    Allocation& a = allocations[i];
    // Each search is given the whole list, so it sees the new addresses of candidates placed
    // earlier. `.value()` throws if a candidate finds no room, which fails the test.
    a.address = tessel_compiler::find_free_region_in_arenas(allocations, a.tile, a.size, a.live_from, a.live_until,
                                                            {&arena, 1}, 32)
                    .value();
  }
  return allocations;
}

}  // namespace

TEST_CASE("generated workloads validate and relocate like the plain rule") {
  const auto [allocations, candidates] = GENERATE(table<std::uint64_t, std::uint64_t>({
      {1'000, 10},
      {12'000, 100},
      {40'000, 1'000},
  }));
  CAPTURE(allocations, candidates);
  const auto workload = tessel_workload::make_workload({allocations});
  const auto& schedule = workload.graph.schedule;
  REQUIRE(schedule.validate_allocations().has_value());
  CHECK(schedule.allocations.size() >= allocations);

  // Reservations are chosen to catch at least `candidates` homes. The count of homes they actually
  // catch is what relocation must report.
  const auto reservations = tessel_workload::relocation_reservations(workload, candidates);
  const std::uint64_t expected = tessel_workload::relocation_candidates(workload, reservations);
  CHECK(expected >= candidates);
  auto graph = workload.graph;
  // Relocation runs on a copy, so `schedule` keeps the addresses from before the move and serves
  // as the baseline.
  const auto moved = relocate_transient_allocations_for_executables(graph, tessel_exchange::Topology::slate(), reservations);
  REQUIRE(moved.has_value());
  CHECK(*moved == expected);
  CHECK(graph.schedule.validate_allocations().has_value());
  const auto plain = relocate_one_by_one(schedule.allocations, reservations);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // Aliases are skipped because the reference moves only homes, while relocation also moves the
    // aliases; those are checked below.
    if (!plain[i].kind.is<AllocationKind::HomeAlias>()) REQUIRE(graph.schedule.allocations[i] == plain[i]);
  }

  // Moved homes left the executables for the ordinary high part; their
  // aliases went with them; permanent weights stayed.
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < schedule.allocations.size(); ++i) {
    const Allocation& before = schedule.allocations[i];
    const Allocation& after = graph.schedule.allocations[i];
    if (before.address == after.address) continue;
    if (before.kind.is<AllocationKind::Home>()) {
      ++changed;
      CHECK(after.address >= ARENA_BASE);
      CHECK(after.address + after.size <= ARENA_LIMIT);
      CHECK_FALSE(in_reserved_elements(after, reservations[after.tile]));
    } else {
      REQUIRE(before.kind.is<AllocationKind::HomeAlias>());
      // The alias is taken to follow the output it lies in, so its offset must survive the move.
      // For example, an alias 0x20 bytes into its source stays 0x20 bytes into it.
      const Allocation& source = graph.schedule.allocations[i - 1];  // the output the alias lies in
      CHECK(after.address - source.address == before.address - schedule.allocations[i - 1].address);
    }
  }
  // Only homes count toward the number relocation returned; aliases moved along with them add
  // nothing.
  CHECK(changed == expected);
  CHECK(graph.host_weights == workload.graph.host_weights);
}

TEST_CASE("generated programs are consistent with their schedule") {
  const auto workload = tessel_workload::make_workload({20'000});
  CHECK(tessel_compiler::check_programs_against_schedule(workload.graph.schedule, workload.programs).empty());
}

TEST_CASE("every overlap injected into a whole machine is found, grouped by tile") {
  // Copies of 300 homes from the end of the list backwards, so the copies
  // are not in tile order; each collides with its original only.
  auto schedule = tessel_workload::make_workload({20'000}).graph.schedule;
  REQUIRE(tessel_compiler::find_allocation_problems(schedule).empty());
  std::vector<std::size_t> copied;
  // Scanning down from the last position, the loop copies each home at a position divisible by 7
  // until 300 copies exist. The copies are therefore appended out of tile order, and the finder
  // must group them itself.
  for (std::size_t position = schedule.allocations.size(); position-- > 0 && copied.size() < 300;) {
    if (position % 7 != 0 || !schedule.allocations[position].kind.is<AllocationKind::Home>()) continue;
    auto copy = schedule.allocations[position];
    copy.tensor = tessel_compiler::TensorId((std::uint64_t{1} << 40) + copied.size());
    schedule.allocations.push_back(copy);
    copied.push_back(position);
  }
  const auto problems = tessel_compiler::find_allocation_problems(schedule);
  REQUIRE(problems.size() == copied.size());
  // Each overlap names its original in `other`. Sorting both lists then shows that every copied
  // original was reported exactly once.
  CHECK(std::ranges::is_sorted(problems, {}, &tessel_compiler::AllocationProblem::tile));
  std::vector<std::size_t> originals;
  for (const auto& problem : problems) {
    CHECK(problem.kind == tessel_compiler::AllocationProblemKind::Overlap);
    REQUIRE(problem.other.has_value());
    originals.push_back(problem.other->position);
  }
  std::ranges::sort(originals);
  std::ranges::sort(copied);
  CHECK(originals == copied);
  // Two threads must give the identical list, and a limit of 10 must give its first ten entries.
  CHECK(tessel_compiler::find_allocation_problems(schedule, {.limit = {}, .threads = 2}) == problems);
  CHECK(tessel_compiler::find_allocation_problems(schedule, {.limit = 10, .threads = 2}) ==
        std::vector(problems.begin(), problems.begin() + 10));
}
