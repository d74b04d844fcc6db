#pragma once
// Builders of model records for tests, fuzzers and benchmarks.
//
// Allocations take their fields in the order the model lists them, so a row
// of a fixture table reads like the record: `home(tensor, tile, address, size,
// from, until)` lives on `tile` at [address, address + size) during phases
// [from, until). Records with many optional fields (kernel commands, lowered
// commands) take a fields struct meant for designated initialisers:
//   command({.tile = 3, .output = 7, .inputs = {1, 2}, .kernel = "add_f16"})
// Every field of such a struct has a default, so a fixture names only what matters.
// Every builder returns a plain record; none checks its input, so fixtures
// may build invalid records on purpose.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessel_compiler/program.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_runtime/graph.hpp"

namespace tessel_testing {

using tessel_compiler::Allocation;
using tessel_compiler::KernelCommand;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::LoweredComputeCommand;
using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::Phase;
using tessel_compiler::Schedule;
using tessel_compiler::Transfer;
using tessel_runtime::ExecutableGraph;

// --- allocations ---------------------------------------------------------

// The tensor's own storage: [address, address + size) on `tile` during
// phases [from, until).
[[nodiscard]] Allocation home(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address, std::uint32_t size,
                              std::uint64_t from, std::uint64_t until);

// Bytes of `tensor` lying inside the storage of tensor `source`.
[[nodiscard]] Allocation alias(std::uint64_t tensor, std::uint64_t source, std::uint16_t tile, std::uint32_t address,
                               std::uint32_t size, std::uint64_t from, std::uint64_t until);

// A buffer into which exchange phase `phase` delivers `tensor`.
[[nodiscard]] Allocation staging(std::uint64_t tensor, std::uint64_t phase, std::uint16_t tile, std::uint32_t address,
                                 std::uint32_t size, std::uint64_t from, std::uint64_t until);

// --- schedules -----------------------------------------------------------

[[nodiscard]] Transfer transfer(std::uint16_t source_tile, std::uint16_t destination_tile, std::uint64_t tensor,
                                std::uint32_t bytes, std::optional<std::uint32_t> staging_address = std::nullopt);

// The fields of a kernel command; tensors are given by number.
struct CommandFields {
  std::uint16_t tile = 0;                  // tile that runs it
  std::uint64_t output = 0;                // tensor written
  std::vector<std::uint64_t> inputs{};     // tensors read, in operand order
  std::string kernel{};                    // specialization operation, e.g. "gemm_f16_accumulate"
  std::string role{};                      // specialization role; may be empty
  std::vector<std::uint64_t> shape{};      // kernel dimensions
  std::uint8_t worker_count = 0;           // workers the variant runs on
  std::uint32_t alignment = 0;             // bytes
  std::vector<std::uint32_t> arguments{};  // scalar operands
  tessel_compiler::Metadata metadata{};    // "label", ...
};

[[nodiscard]] KernelCommand command(CommandFields fields);

[[nodiscard]] Phase exchange_phase(std::vector<Transfer> transfers = {});
[[nodiscard]] Phase compute_phase(std::uint64_t op, std::vector<KernelCommand> commands = {});

// A schedule of `tile_count` tiles; layouts and peak SRAM stay empty.
[[nodiscard]] Schedule schedule(std::uint16_t tile_count, std::vector<Phase> phases = {},
                                std::vector<Allocation> allocations = {});

// A graph holding `schedule` and nothing else.
[[nodiscard]] ExecutableGraph graph(Schedule schedule);

// --- lowered programs ----------------------------------------------------

// The fields of a lowered compute command.
struct LoweredCommandFields {
  std::uint64_t op = 0;                          // graph operation
  std::uint64_t phase = 0;                       // schedule phase
  std::uint64_t output = 0;                      // tensor written
  std::vector<std::uint64_t> inputs{};           // tensors read
  std::uint32_t output_address = 0;              // byte address
  std::vector<std::uint32_t> input_addresses{};  // byte addresses, paired with `inputs`
  std::vector<std::uint32_t> arguments{};        // scalar operands
  std::string kernel{};                          // specialization operation
  std::string label{};                           // metadata "label"; left out when empty
};

[[nodiscard]] LoweredComputeCommand lowered_command(LoweredCommandFields fields);

// One epoch of exchange phase `phase` whose row holds `words`.
[[nodiscard]] LoweredTileStep exchange_step(std::uint64_t phase, std::uint64_t epoch, std::vector<std::uint32_t> words);
[[nodiscard]] LoweredTileStep compute_step(LoweredCommandFields fields);
[[nodiscard]] LoweredTileStep idle_step(std::uint64_t op, std::uint64_t phase);

[[nodiscard]] LoweredTileProgram program(std::uint16_t tile, std::vector<LoweredTileStep> steps);

}  // namespace tessel_testing
