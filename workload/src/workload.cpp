/*
 * Builds a synthetic layered tile workload and fabricates timing profiles for it. make_workload
 * lays out per-tile slots across alternating exchange and compute phases. It rotates each layer's
 * buffers through three memory blocks, feeds every tile's output to its ring neighbour in the next
 * layer, and records per-tile lowered programs and host bindings. relocation_reservations and
 * relocation_candidates both look at transient Home allocations: the first picks tiles on which to
 * reserve the start of block zero, and the second counts allocations whose block-rounded span
 * meets a reservation. The profiling functions turn program steps into little-endian 32-bit cycle
 * samples, either lockstepped from measured step cycles or built from fixed synthetic patterns.
 */
#include "tessel_workload/workload.hpp"

#include "tessel_workload/models.hpp"

#include <algorithm>
#include <random>
#include <string>

#include <fmt/format.h>

#include "tessel_compiler/schedule.hpp"
#include "tessel_exchange/instruction.hpp"
#include "tessel_exchange/topology.hpp"

namespace tessel_workload {
namespace {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::KernelCommand;
using tessel_compiler::LoweredComputeCommand;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::OpId;
using tessel_compiler::Phase;
using tessel_compiler::SpecializationKey;
using tessel_compiler::TensorId;
using tessel_compiler::Transfer;

// Offsets and sizes inside one layer's slot block: the output spans 0..0x1000 with the alias
// inside it at 0x100..0x200, staging spans 0x2000..0x2400 and scratch spans 0x3000..0x3800, so
// only alias and output overlap.
constexpr std::uint32_t OUTPUT_SIZE = 0x1000;
constexpr std::uint32_t ALIAS_OFFSET = 0x100;
constexpr std::uint32_t ALIAS_SIZE = 0x100;
constexpr std::uint32_t STAGING_OFFSET = 0x2000;
constexpr std::uint32_t STAGING_SIZE = 0x400;
constexpr std::uint32_t SCRATCH_OFFSET = 0x3000;
constexpr std::uint32_t SCRATCH_SIZE = 0x800;
constexpr std::uint32_t WEIGHT_SIZE = 0x2000;

// Numbers tensors three per slot, with slots in row-major (layer, tile) order; e.g. with 4 tiles,
// layer 1 tile 2 gets output 19, alias 20 and scratch 21.
struct Ids {
  std::uint64_t tiles;
  // Tensors of slot (layer, tile): output, alias, scratch; 0 is the host input,
  // and weights follow all slots.
  [[nodiscard]] TensorId output(std::uint64_t layer, std::uint64_t tile) const { return TensorId((layer * tiles + tile) * 3 + 1); }
  [[nodiscard]] TensorId alias(std::uint64_t layer, std::uint64_t tile) const { return TensorId((layer * tiles + tile) * 3 + 2); }
  [[nodiscard]] TensorId scratch(std::uint64_t layer, std::uint64_t tile) const { return TensorId((layer * tiles + tile) * 3 + 3); }
  // Called with the layer count as the layer, so weight ids start past every slot id; with 4 tiles
  // and 3 layers, tile 2's weight is 43, above the largest slot id of 36.
  [[nodiscard]] TensorId weight(std::uint64_t layers, std::uint64_t tile) const { return TensorId((layers * tiles + tile) * 3 + 1); }
};

// Layers cycle through three blocks, so the next layer never writes into the block holding an
// output that is still live; layer 3 reuses layer 0's block.
std::uint32_t block_base(std::uint32_t layer) { return SLOT_BLOCK_BASE + (layer % 3) * SLOT_BLOCK_SIZE; }

// Draws exactly one random value, which picks width 32 or 64, and picks the kernel from layer mod
// 3.
SpecializationKey kernel_for(std::uint32_t layer, std::mt19937_64& random) {
  const std::uint64_t width = 32U << (random() % 2);
  switch (layer % 3) {
    case 0: return {"gemm_f16_accumulate", {64, width, 64}, 6, "inner-block", 32};
    case 1: return {"layer_norm_affine_f16", {width, 64}, 6, "", 8};
    default: return {"add_f16", {width}, 6, "elementwise", 8};
  }
}

}  // namespace

// Slots come from the requested allocation count, with at least one; layers = ceil(slots / tiles),
// and only the first `slots` (layer, tile) pairs are busy. E.g. 10 slots on 4 tiles give 3 layers,
// with only tiles 0 and 1 busy in the last. Random draws happen in a fixed order, so a given seed
// always yields the same workload.
Workload make_workload(const WorkloadOptions& options) {
  const std::uint64_t tiles = options.tile_count;
  const std::uint64_t slots = std::max<std::uint64_t>(1, options.allocations / ALLOCATIONS_PER_SLOT);
  const auto layers = static_cast<std::uint32_t>((slots + tiles - 1) / tiles);
  const Ids ids{tiles};
  std::mt19937_64 random(options.seed);
  const auto topology = tessel_exchange::Topology::slate();

  Workload workload;
  workload.layers = layers;
  auto& schedule = workload.graph.schedule;
  schedule.tile_count = options.tile_count;
  // Two phases per layer: exchange at 2L, then compute at 2L+1.
  schedule.phases.reserve(2 * std::size_t{layers});
  // Slot allocations plus one weight allocation per busy tile, which is never more than tiles.
  schedule.allocations.reserve(slots * ALLOCATIONS_PER_SLOT + tiles);
  workload.programs.resize(tiles);
  for (std::uint64_t tile = 0; tile < tiles; ++tile) {
    workload.programs[tile].tile = static_cast<std::uint16_t>(tile);
    workload.programs[tile].steps.reserve(2 * std::size_t{layers});
  }
  const auto active_row = tessel_compiler::make_row({tessel_exchange::sans(1)});
  const auto inactive_row = tessel_compiler::make_row({tessel_exchange::sans(0)});

  const auto busy = [&](std::uint64_t layer, std::uint64_t tile) { return layer * tiles + tile < slots; };
  // Tiles busy in layer 0; once a second layer exists, slots exceed tiles, so every busy later
  // layer has all these tiles busy.
  const std::uint64_t busy_tiles = std::min(tiles, slots);

  // Bindings are f16, hence byte sizes are halved; each busy tile's slice sits at tile * size in
  // the host buffer, so host data is packed by logical tile.
  tessel_package::Binding weights{"weights", "f16", {static_cast<std::uint32_t>(busy_tiles), WEIGHT_SIZE / 2}, {}};
  tessel_package::Binding input{"input", "f16", {static_cast<std::uint32_t>(busy_tiles), STAGING_SIZE / 2}, {}};
  tessel_package::Binding output{"output", "f16", {}, {}};
  for (std::uint64_t tile = 0; tile < busy_tiles; ++tile) {
    const auto logical = static_cast<std::uint16_t>(tile);
    const std::uint32_t physical = topology.physical(logical).value();
    schedule.allocations.push_back(Allocation{.tensor = ids.weight(layers, tile),
                                              .tile = logical,
                                              .address = WEIGHT_ADDRESS,
                                              .size = WEIGHT_SIZE,
                                              .live_from = 0,
                                              .live_until = tessel_compiler::LIVE_TO_END,
                                              .kind = AllocationKind::Home{}});
    weights.slices.push_back({physical, WEIGHT_ADDRESS, tile * WEIGHT_SIZE, WEIGHT_SIZE});
    // Host input lands in layer 0's staging area, where layer 0 reads its input TensorId(0).
    input.slices.push_back({physical, block_base(0) + STAGING_OFFSET, tile * STAGING_SIZE, STAGING_SIZE});
  }

  for (std::uint32_t layer = 0; layer < layers; ++layer) {
    const std::uint64_t exchange_phase = 2 * std::uint64_t{layer};
    const std::uint64_t compute_phase = exchange_phase + 1;
    const std::uint32_t base = block_base(layer);
    const auto kernel = kernel_for(layer, random);

    Phase::Exchange exchange;
    Phase::Compute compute{OpId(layer), {}};
    for (std::uint64_t tile = 0; tile < tiles; ++tile) {
      auto& steps = workload.programs[tile].steps;
      // Idle tiles still get an exchange step and an idle compute step, so every program holds two
      // steps per layer in phase order.
      if (!busy(layer, tile)) {
        steps.emplace_back(LoweredTileStep::Exchange{exchange_phase, 0, inactive_row});
        steps.emplace_back(LoweredTileStep::IdleCompute{OpId(layer), compute_phase});
        continue;
      }
      const auto logical = static_cast<std::uint16_t>(tile);
      // Ring neighbour: tile 0 reads from the last busy tile, and adding busy_tiles keeps the
      // unsigned subtraction from wrapping. The source's previous output exists because the
      // previous layer is fully busy.
      const std::uint64_t source = (tile + busy_tiles - 1) % busy_tiles;
      const TensorId staged = layer == 0 ? TensorId(0) : ids.output(layer - 1, source);
      // Gives 1024, 960, 896 or 832 bytes, never more than the staging allocation; this is one
      // random draw per busy tile.
      const std::uint32_t bytes = STAGING_SIZE - static_cast<std::uint32_t>(random() % 4) * 64;
      // Layer 0 has no transfer, because its staging already holds the host input.
      if (layer > 0) {
        exchange.transfers.push_back(
            Transfer{static_cast<std::uint16_t>(source), logical, staged, bytes, base + STAGING_OFFSET});
      }

      // The output lives into the next layer's exchange; the last layer's
      // until the end of the schedule.
      const TensorId output_tensor = ids.output(layer, tile);
      // E.g. with 3 layers, layer 1 computes in phase 3 and lives until 5; layer 2's 7 is clamped
      // to 6.
      const std::uint64_t output_until = std::min(compute_phase + 2, 2 * std::uint64_t{layers});
      schedule.allocations.push_back(
          Allocation{output_tensor, logical, base, OUTPUT_SIZE, compute_phase, output_until, AllocationKind::Home{}});
      // Alias, staging and scratch end with this layer's compute phase; staging alone begins at
      // the exchange phase.
      schedule.allocations.push_back(Allocation{ids.alias(layer, tile), logical, base + ALIAS_OFFSET, ALIAS_SIZE,
                                                compute_phase, compute_phase + 1,
                                                AllocationKind::HomeAlias{output_tensor}});
      schedule.allocations.push_back(Allocation{staged, logical, base + STAGING_OFFSET, STAGING_SIZE, exchange_phase,
                                                compute_phase + 1, AllocationKind::ExchangeStaging{exchange_phase}});
      schedule.allocations.push_back(Allocation{ids.scratch(layer, tile), logical, base + SCRATCH_OFFSET, SCRATCH_SIZE,
                                                compute_phase, compute_phase + 1, AllocationKind::Home{}});

      tessel_compiler::Metadata metadata{{"label", fmt::format("layer {} {}", layer, kernel.operation)},
                                         {"layer", std::to_string(layer)}};
      // Gemm layers place each output on an 8-column grid, e.g. tile 11 becomes row 1, column 3.
      if (layer % 3 == 0) {
        metadata["output_block_row"] = std::to_string(tile / 8);
        metadata["output_block_column"] = std::to_string(tile % 8);
      }
      const std::vector<TensorId> inputs{staged, ids.weight(layers, tile)};
      compute.commands.push_back(KernelCommand{logical, output_tensor, inputs, {64}, kernel, metadata});

      // The row is active only when a transfer arrives, which means after layer 0.
      steps.emplace_back(LoweredTileStep::Exchange{exchange_phase, 0, layer > 0 ? active_row : inactive_row});
      steps.emplace_back(LoweredTileStep::Compute{LoweredComputeCommand{
          OpId(layer), compute_phase, output_tensor, inputs, base, {base + STAGING_OFFSET, WEIGHT_ADDRESS}, {64},
          kernel, std::move(metadata)}});
      // A tile's final result is the output of its last busy layer; slices are appended in the
      // order found, each at index * OUTPUT_SIZE in the host output.
      if (layer + 1 == layers || !busy(layer + 1, tile)) {
        output.slices.push_back({topology.physical(logical).value(), base, output.slices.size() * std::uint64_t{OUTPUT_SIZE},
                                 OUTPUT_SIZE});
      }
    }
    // Phases are pushed after the tile loop, two per layer, so a phase's index matches
    // exchange_phase and compute_phase.
    schedule.phases.emplace_back(std::move(exchange));
    schedule.phases.emplace_back(std::move(compute));
  }
  workload.graph.host_weights.push_back(std::move(weights));
  workload.graph.host_inputs.push_back(std::move(input));
  workload.graph.outputs.push_back(std::move(output));
  return workload;
}

namespace {

// Weights (live to end), aliases and staging never qualify, and neither do zero-sized allocations.
bool transient_home(const Allocation& allocation) {
  return allocation.kind.is<AllocationKind::Home>() && allocation.live_until != tessel_compiler::LIVE_TO_END &&
         allocation.size > 0;
}

}  // namespace

// Reserves the first 0x400 bytes of block zero on tiles 0, 1, … until the block-zero transient
// homes of reserved tiles reach `candidates`. The tile that crosses the target is still reserved,
// and a tile with no such homes is reserved but adds nothing. Later tiles keep default
// reservations, and candidates 0 reserves nothing.
std::vector<tessel_runtime::ExecutableReservation> relocation_reservations(const Workload& workload,
                                                                           std::uint64_t candidates) {
  const std::uint64_t tiles = workload.graph.schedule.tile_count;
  std::vector<std::uint64_t> transient_homes_in_block_zero(tiles, 0);
  for (const auto& allocation : workload.graph.schedule.allocations) {
    if (transient_home(allocation) && allocation.address >= SLOT_BLOCK_BASE &&
        allocation.address < SLOT_BLOCK_BASE + SLOT_BLOCK_SIZE) {
      ++transient_homes_in_block_zero[allocation.tile];
    }
  }
  std::vector<tessel_runtime::ExecutableReservation> reservations(tiles, tessel_runtime::ExecutableReservation{});
  std::uint64_t reserved = 0;
  for (std::uint64_t tile = 0; tile < tiles && reserved < candidates; ++tile) {
    reservations[tile][0] = {SLOT_BLOCK_BASE, SLOT_BLOCK_BASE + 0x400};
    reserved += transient_homes_in_block_zero[tile];
  }
  return reservations;
}

// Counts transient homes whose span, widened to whole SLOT_BLOCK_SIZE blocks, overlaps a non-empty
// reserved range on the same tile; each allocation counts at most once. E.g. with a block size of
// 0x4000, address 0x5000 and size 0x800 widen to 0x4000..0x8000.
std::uint64_t relocation_candidates(const Workload& workload,
                                    const std::vector<tessel_runtime::ExecutableReservation>& reservations) {
  std::uint64_t count = 0;
  for (const auto& allocation : workload.graph.schedule.allocations) {
    if (!transient_home(allocation) || allocation.tile >= reservations.size()) continue;
    const std::uint32_t start = allocation.address / SLOT_BLOCK_SIZE * SLOT_BLOCK_SIZE;
    // Computed in 64 bits so an allocation near the top of the address space does not wrap.
    const std::uint64_t end = (std::uint64_t{allocation.address} + allocation.size + SLOT_BLOCK_SIZE - 1) /
                              SLOT_BLOCK_SIZE * SLOT_BLOCK_SIZE;
    for (const auto& reserved : reservations[allocation.tile]) {
      if (!reserved.empty() && start < reserved.end && reserved.start < end) {
        ++count;
        break;
      }
    }
  }
  return count;
}

}  // namespace tessel_workload

// Profiling of the workload.
#include "tessel_runtime/profiling/profile_assembly.hpp"

namespace tessel_workload {
namespace {

// Little-endian: lowest byte first.
void append_u32_le(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

namespace {

// The cycles of each profile step of `program`: the cost of the program step
// it measures, SYNC_CYCLES for synchronisations and idle steps.
std::vector<std::uint32_t> profile_step_cycles(const tessel_compiler::LoweredTileProgram& program,
                                               const std::vector<std::uint32_t>& step_cycles,
                                               const std::vector<tessel_package::ProfileStep>& steps) {
  using Kind = tessel_package::ProfileStepKind;
  std::vector<std::uint32_t> cycles;
  cycles.reserve(steps.size());
  std::size_t next = 0;  // the first program step not yet measured
  for (const auto& step : steps) {
    std::uint32_t length = SYNC_CYCLES;
    if (step.kind == Kind::Exchange || step.kind == Kind::Compute) {
      const auto matches = [&](const LoweredTileStep& lowered) {
        return step.kind == Kind::Exchange ? lowered.is<LoweredTileStep::Exchange>()
                                           : lowered.is<LoweredTileStep::Compute>();
      };
      // Skips program steps of earlier phases or of the other kind; both sequences run in phase
      // order, so skipped steps are never needed later.
      while (next < program.steps.size() &&
             (program.steps[next].phase() < step.phase || !matches(program.steps[next]))) {
        ++next;
      }
      // Only a match in the same phase consumes a measured cost; otherwise the step keeps
      // SYNC_CYCLES.
      if (next < program.steps.size() && program.steps[next].phase() == step.phase) length = step_cycles[next++];
    }
    cycles.push_back(length);
  }
  return cycles;
}

// The profile of a model case: paired samples on every tile, phases in
// lockstep (see the header).
WorkloadProfile bulk_synchronous_profile(const Workload& workload, tessel_runtime::ProfileGranularity granularity) {
  const auto topology = tessel_exchange::Topology::slate();
  const std::size_t phase_count = workload.graph.schedule.phases.size();
  WorkloadProfile profile;
  profile.layout.output_offset = PROFILE_OUTPUT_OFFSET;
  profile.layout.tiles.reserve(workload.programs.size());
  std::vector<std::vector<std::uint32_t>> cycles;
  cycles.reserve(workload.programs.size());
  // phase_length becomes the longest summed step time of any tile in each phase; in_phase holds
  // one tile's sums.
  std::vector<std::uint64_t> phase_length(phase_count, 0);
  std::vector<std::uint64_t> in_phase(phase_count, 0);
  std::uint64_t samples = 0;
  // One schedule index for every program, not one per tile.
  auto all_steps = tessel_runtime::profile_all_tiles(workload.graph.schedule, workload.programs, granularity);
  for (std::size_t t = 0; t < workload.programs.size(); ++t) {
    const auto& program = workload.programs[t];
    auto steps = std::move(all_steps[t].steps);
    // step_cycles is indexed by logical tile number, not by position t.
    cycles.push_back(profile_step_cycles(program, workload.step_cycles[program.tile], steps));
    std::fill(in_phase.begin(), in_phase.end(), 0);
    for (std::size_t i = 0; i < steps.size(); ++i) in_phase[steps[i].phase] += cycles.back()[i];
    for (std::size_t phase = 0; phase < phase_count; ++phase) {
      phase_length[phase] = std::max(phase_length[phase], in_phase[phase]);
    }
    profile.layout.tiles.push_back(tessel_runtime::ProfileTileLayout{
        .physical_tile = topology.physical(program.tile).value(),
        .file_offset = samples * 4,
        .steps = std::move(steps),
        .boundary_samples = false,
    });
    // Two 4-byte samples (start, end) per step, so the next tile's file offset follows directly
    // after.
    samples += 2 * profile.layout.tiles.back().steps.size();
  }
  // Phases start back to back from cycle 1000; e.g. lengths 300 and 500 give starts 1000, 1300 and
  // 1800.
  std::vector<std::uint64_t> phase_start(phase_count + 1, 1000);
  for (std::size_t phase = 0; phase < phase_count; ++phase) {
    phase_start[phase + 1] = phase_start[phase] + phase_length[phase];
  }
  profile.host_result.reserve(PROFILE_OUTPUT_OFFSET + samples * 4);
  // The region before the output offset is zero-filled, and samples are appended after it.
  profile.host_result.assign(PROFILE_OUTPUT_OFFSET, 0);
  for (std::size_t t = 0; t < profile.layout.tiles.size(); ++t) {
    const auto& steps = profile.layout.tiles[t].steps;
    std::uint64_t cycle = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Every tile restarts at the phase's common start, so tiles align at phase boundaries while
      // steps inside a phase run back to back.
      if (i == 0 || steps[i].phase != steps[i - 1].phase) cycle = phase_start[steps[i].phase];
      append_u32_le(profile.host_result, static_cast<std::uint32_t>(cycle));
      cycle += cycles[t][i];
      append_u32_le(profile.host_result, static_cast<std::uint32_t>(cycle));
    }
  }
  return profile;
}

}  // namespace

WorkloadProfile make_workload_profile(const Workload& workload, tessel_runtime::ProfileGranularity granularity) {
  // Measured step cycles select the lockstep profile; otherwise the samples are invented.
  if (!workload.step_cycles.empty()) return bulk_synchronous_profile(workload, granularity);
  const auto topology = tessel_exchange::Topology::slate();
  WorkloadProfile profile;
  profile.layout.output_offset = PROFILE_OUTPUT_OFFSET;
  profile.host_result.assign(PROFILE_OUTPUT_OFFSET, 0);
  profile.layout.tiles.reserve(workload.programs.size());
  for (const auto& program : workload.programs) {
    auto steps = tessel_runtime::profile_steps(workload.graph.schedule, program, granularity).steps;
    // Odd tiles use boundary samples, one start and then one end per step (n+1 values); even tiles
    // write a start-end pair per step (2n values).
    const bool boundary = program.tile % 2 == 1;
    // Offset relative to the output offset, taken before this tile's samples are appended.
    const std::uint64_t file_offset = profile.host_result.size() - PROFILE_OUTPUT_OFFSET;
    // Step i lasts 100 + 10 (i mod 7) cycles; tiles start at staggered counts.
    std::uint32_t cycle = 1000U + program.tile;
    if (boundary) append_u32_le(profile.host_result, cycle);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // E.g. boundary tile 3 with two steps writes 1003, 1103 and 1213.
      const std::uint32_t end = cycle + 100U + 10U * static_cast<std::uint32_t>(i % 7);
      if (!boundary) append_u32_le(profile.host_result, cycle);
      append_u32_le(profile.host_result, end);
      cycle = end;
    }
    profile.layout.tiles.push_back(tessel_runtime::ProfileTileLayout{
        .physical_tile = topology.physical(program.tile).value(),
        .file_offset = file_offset,
        .steps = std::move(steps),
        .boundary_samples = boundary,
    });
  }
  return profile;
}

}  // namespace tessel_workload

namespace tessel_workload {

// Returns step_count + 1 step boundaries starting at SYNTHETIC_FIRST_CYCLE plus 13 per position,
// with step i lasting 900 + 100 (i mod 7) cycles; e.g. position 2 with two steps gives first+26,
// first+926 and first+1926.
std::vector<std::uint64_t> synthetic_cycles(std::size_t position, std::size_t step_count) {
  std::vector<std::uint64_t> cycles;
  cycles.reserve(step_count + 1);
  cycles.push_back(SYNTHETIC_FIRST_CYCLE + 13 * std::uint64_t{position});
  for (std::size_t i = 0; i < step_count; ++i) cycles.push_back(cycles.back() + 900 + 100 * (i % 7));
  return cycles;
}

std::vector<std::uint8_t> synthetic_host_result(const tessel_runtime::ProfileBuffer& buffer) {
  // Bytes that no tile writes keep the fill 0xEE, including everything before the output offset.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(buffer.host_result_bytes()), 0xEE);
  const auto put = [&](std::uint64_t offset, std::uint64_t value) {
    for (unsigned shift = 0; shift < 32; shift += 8) bytes[offset++] = static_cast<std::uint8_t>(value >> shift);
  };
  for (std::size_t t = 0; t < buffer.layout.tiles.size(); ++t) {
    const auto& tile = buffer.layout.tiles[t];
    const auto base = buffer.layout.output_offset + tile.file_offset;
    // Seeded by the tile's position in the layout, not by its tile number.
    const auto cycles = synthetic_cycles(t, tile.steps.size());
    for (std::size_t i = 0; i < tile.steps.size(); ++i) {
      // Boundary layout writes one value per step at a 4-byte stride and then the final end;
      // paired layout writes start and end at an 8-byte stride.
      if (tile.boundary_samples) {
        put(base + 4 * i, cycles[i]);
      } else {
        put(base + 8 * i, cycles[i]);
        put(base + 8 * i + 4, cycles[i + 1]);
      }
    }
    if (tile.boundary_samples) put(base + 4 * tile.steps.size(), cycles.back());
  }
  return bytes;
}

}  // namespace tessel_workload
