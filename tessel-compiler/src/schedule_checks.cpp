/*
 * Validates a Schedule's tile references and memory and phase bounds. check_schedule checks, in
 * turn, the tile count against the slate size, then layout tiles, transfer and command tiles, each
 * allocation's bytes, lifetime and staging phase, and peak_sram tiles. Problems go into a
 * ProblemList with paths such as /schedule/allocations/3/tile, and the outer loops stop once the
 * list is full. tile_memory_problem is the shared test that a byte range lies inside tile memory.
 */
#include "tessel_compiler/schedule_checks.hpp"

#include <fmt/format.h>

#include "tessel_exchange/topology.hpp"
#include "tessel_package/tile_memory.hpp"

namespace tessel_compiler {
namespace {

// Computed in 64 bits so that base plus size cannot wrap.
constexpr std::uint64_t TILE_MEMORY_END = std::uint64_t{tessel_package::TILE_MEMORY_BASE} + tessel_package::TILE_MEMORY_SIZE;

std::string tile_problem(std::uint16_t tile, std::uint16_t tile_count) {
  return fmt::format("tile {} is outside the {}-tile schedule", tile, tile_count);
}

void check_phases(const Schedule& schedule, tessel::ProblemList& problems) {
  for (std::size_t index = 0; index < schedule.phases.size() && !problems.full(); ++index) {
    const Phase& phase = schedule.phases[index];
    if (const auto* exchange = phase.get_if<Phase::Exchange>()) {
      // Only the phase loop checks full(); the transfer and command loops always run to the end.
      for (std::size_t position = 0; position < exchange->transfers.size(); ++position) {
        const Transfer& transfer = exchange->transfers[position];
        const auto path = [&](std::string_view field) {
          return fmt::format("/schedule/phases/{}/transfers/{}/{}", index, position, field);
        };
        if (transfer.source_tile >= schedule.tile_count) {
          problems.add(path("source_tile"), tile_problem(transfer.source_tile, schedule.tile_count));
        }
        if (transfer.destination_tile >= schedule.tile_count) {
          problems.add(path("destination_tile"), tile_problem(transfer.destination_tile, schedule.tile_count));
        }
        if (transfer.staging_address) {
          // The sum is done in 64 bits, so a staging address near 2^32 gives an end past tile
          // memory instead of wrapping.
          const std::uint64_t start = *transfer.staging_address;
          if (auto message = tile_memory_problem(start, start + transfer.bytes)) {
            problems.add(path("staging_address"), std::move(*message));
          }
        }
      }
      continue;
    }
    // Any phase that is not an exchange phase is taken to be a compute phase.
    const auto& compute = *phase.get_if<Phase::Compute>();
    for (std::size_t position = 0; position < compute.commands.size(); ++position) {
      const std::uint16_t tile = compute.commands[position].tile;
      if (tile >= schedule.tile_count) {
        problems.add(fmt::format("/schedule/phases/{}/commands/{}/tile", index, position),
                     tile_problem(tile, schedule.tile_count));
      }
    }
  }
}

void check_allocation(const Schedule& schedule, std::size_t index, tessel::ProblemList& problems) {
  const Allocation& allocation = schedule.allocations[index];
  const std::uint64_t phase_count = schedule.phases.size();
  const auto path = [&](std::string_view field) { return fmt::format("/schedule/allocations/{}/{}", index, field); };
  if (allocation.tile >= schedule.tile_count) problems.add(path("tile"), tile_problem(allocation.tile, schedule.tile_count));
  const std::uint64_t start = allocation.address;
  if (auto message = tile_memory_problem(start, start + allocation.size)) problems.add(path("address"), std::move(*message));
  // An inverted lifetime is reported alone, and the range checks below are skipped.
  if (allocation.live_until < allocation.live_from) {
    problems.add(path("live_until"),
                 fmt::format("lifetime [{}, {}) ends before it starts", allocation.live_from, allocation.live_until));
  } else if (allocation.live_from > phase_count ||
             (allocation.live_until != LIVE_TO_END && allocation.live_until > phase_count)) {
    const std::string lifetime =
        allocation.live_until == LIVE_TO_END
            ? fmt::format("lifetime from phase {} to the end", allocation.live_from)
            : fmt::format("lifetime [{}, {})", allocation.live_from, allocation.live_until);
    // Blames live_from when that is past the end; otherwise blames live_until.
    problems.add(path(allocation.live_from > phase_count ? "live_from" : "live_until"),
                 fmt::format("{} lies past the last phase of the {}-phase schedule", lifetime, phase_count));
  }
  if (const auto* staging = allocation.kind.get_if<AllocationKind::ExchangeStaging>()) {
    // The bounds check comes first so that the phases index below is valid.
    if (staging->phase >= phase_count) {
      problems.add(path("kind/phase"),
                   fmt::format("phase {} is not a phase of the {}-phase schedule", staging->phase, phase_count));
    } else if (schedule.phases[static_cast<std::size_t>(staging->phase)].is<Phase::Compute>()) {
      problems.add(path("kind/phase"),
                   fmt::format("phase {} is a compute phase; staging is delivered by exchange phases", staging->phase));
    }
  }
}

}  // namespace

std::optional<std::string> tile_memory_problem(std::uint64_t start, std::uint64_t end) {
  // Half-open bound: end may equal TILE_MEMORY_END, and start may equal TILE_MEMORY_BASE.
  if (start >= tessel_package::TILE_MEMORY_BASE && end <= TILE_MEMORY_END) return std::nullopt;
  return fmt::format("bytes [{:#x}, {:#x}) lie outside tile memory [{:#x}, {:#x})", start, end,
                     tessel_package::TILE_MEMORY_BASE, TILE_MEMORY_END);
}

std::vector<tessel::Problem> check_schedule(const Schedule& schedule, const tessel::CheckOptions& options) {
  tessel::ProblemList problems(options);
  // A bad count is reported, but the checks below still run against it.
  if (schedule.tile_count == 0 || schedule.tile_count > tessel_exchange::SLATE_TILE_COUNT) {
    problems.add("/schedule/tile_count", fmt::format("a schedule runs on 1 to {} tiles, found {}",
                                                     tessel_exchange::SLATE_TILE_COUNT, schedule.tile_count));
  }
  for (std::size_t index = 0; index < schedule.layouts.size() && !problems.full(); ++index) {
    const auto& tiles = schedule.layouts[index].tiles;
    for (std::size_t position = 0; position < tiles.size(); ++position) {
      if (tiles[position] >= schedule.tile_count) {
        problems.add(fmt::format("/schedule/layouts/{}/tiles/{}", index, position),
                     tile_problem(tiles[position], schedule.tile_count));
      }
    }
  }
  check_phases(schedule, problems);
  for (std::size_t index = 0; index < schedule.allocations.size() && !problems.full(); ++index) {
    check_allocation(schedule, index, problems);
  }
  // Counts peak_sram positions for the path, because the range-for gives no index.
  std::size_t entry = 0;
  for (const auto& [tile, bytes] : schedule.peak_sram) {
    if (problems.full()) break;
    if (tile >= schedule.tile_count) {
      problems.add(fmt::format("/schedule/peak_sram/{}/tile", entry), tile_problem(tile, schedule.tile_count));
    }
    ++entry;
  }
  return std::move(problems).take();
}

}  // namespace tessel_compiler
