/*
 * Test-only constructors that turn plain integers into the compiler's allocation, transfer,
 * command, phase, schedule and lowered-program records, so fixtures can be written as literal
 * numbers. Each one wraps raw numbers in TensorId or OpId and moves the vectors and strings it is
 * given into the result. They share no state and can be called in any order. The nested builders,
 * such as compute_step, build their parts through the others.
 */
#include "tessel_testing/builders.hpp"

#include <utility>

namespace tessel_testing {

using tessel_compiler::AllocationKind;
using tessel_compiler::OpId;
using tessel_compiler::TensorId;

namespace {

// Wraps each raw number as a TensorId, keeping order and duplicates; an empty list gives an empty
// vector.
std::vector<TensorId> tensors(const std::vector<std::uint64_t>& numbers) {
  std::vector<TensorId> result;
  result.reserve(numbers.size());
  for (const auto number : numbers) result.emplace_back(number);
  return result;
}

}  // namespace

// The arguments fill the record in the order given, with from and until becoming the live range
// and the kind set to Home.
Allocation home(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address, std::uint32_t size, std::uint64_t from,
                std::uint64_t until) {
  return Allocation{TensorId(tensor), tile, address, size, from, until, AllocationKind::Home{}};
}

// source is stored inside the HomeAlias kind; the oracles later match it against the tensor of a
// Home that may back this record.
Allocation alias(std::uint64_t tensor, std::uint64_t source, std::uint16_t tile, std::uint32_t address,
                 std::uint32_t size, std::uint64_t from, std::uint64_t until) {
  return Allocation{TensorId(tensor), tile, address, size, from, until, AllocationKind::HomeAlias{TensorId(source)}};
}

// phase is kept only inside the ExchangeStaging kind; the record's lifetime still comes from from
// and until.
Allocation staging(std::uint64_t tensor, std::uint64_t phase, std::uint16_t tile, std::uint32_t address,
                   std::uint32_t size, std::uint64_t from, std::uint64_t until) {
  return Allocation{TensorId(tensor), tile, address, size, from, until, AllocationKind::ExchangeStaging{phase}};
}

// staging_address is passed through as given, whether empty or not.
Transfer transfer(std::uint16_t source_tile, std::uint16_t destination_tile, std::uint64_t tensor, std::uint32_t bytes,
                  std::optional<std::uint32_t> staging_address) {
  return Transfer{.source_tile = source_tile,
                  .destination_tile = destination_tile,
                  .tensor = TensorId(tensor),
                  .bytes = bytes,
                  .staging_address = staging_address};
}

// fields is consumed: the kernel name, shape and role move into the specialization, and the
// arguments and metadata move straight across, while inputs are converted through tensors.
KernelCommand command(CommandFields fields) {
  return KernelCommand{.tile = fields.tile,
                       .output = TensorId(fields.output),
                       .inputs = tensors(fields.inputs),
                       .arguments = std::move(fields.arguments),
                       .specialization = {.operation = std::move(fields.kernel),
                                          .shape = std::move(fields.shape),
                                          .worker_count = fields.worker_count,
                                          .role = std::move(fields.role),
                                          .alignment = fields.alignment},
                       .metadata = std::move(fields.metadata)};
}

Phase exchange_phase(std::vector<Transfer> transfers) { return Phase::Exchange{.transfers = std::move(transfers)}; }

Phase compute_phase(std::uint64_t op, std::vector<KernelCommand> commands) {
  return Phase::Compute{.op = OpId(op), .commands = std::move(commands)};
}

// Members not set here keep Schedule's defaults.
Schedule schedule(std::uint16_t tile_count, std::vector<Phase> phases, std::vector<Allocation> allocations) {
  Schedule result;
  result.tile_count = tile_count;
  result.phases = std::move(phases);
  result.allocations = std::move(allocations);
  return result;
}

ExecutableGraph graph(Schedule schedule) {
  ExecutableGraph result;
  result.schedule = std::move(schedule);
  return result;
}

// Only op, phase, tensors, addresses, arguments and the operation name are set; the rest of the
// specialization keeps its defaults.
LoweredComputeCommand lowered_command(LoweredCommandFields fields) {
  LoweredComputeCommand result;
  result.op = OpId(fields.op);
  result.phase = fields.phase;
  result.output = TensorId(fields.output);
  result.inputs = tensors(fields.inputs);
  result.output_address = fields.output_address;
  result.input_addresses = std::move(fields.input_addresses);
  result.arguments = std::move(fields.arguments);
  result.specialization.operation = std::move(fields.kernel);
  // An empty label adds no "label" key, so the metadata of such a command stays empty.
  if (!fields.label.empty()) result.metadata["label"] = std::move(fields.label);
  return result;
}

// The words become one row through make_row; phase and epoch are passed through positionally.
LoweredTileStep exchange_step(std::uint64_t phase, std::uint64_t epoch, std::vector<std::uint32_t> words) {
  return LoweredTileStep::Exchange{phase, epoch, tessel_compiler::make_row(std::move(words))};
}

LoweredTileStep compute_step(LoweredCommandFields fields) {
  return LoweredTileStep::Compute{lowered_command(std::move(fields))};
}

LoweredTileStep idle_step(std::uint64_t op, std::uint64_t phase) {
  return LoweredTileStep::IdleCompute{OpId(op), phase};
}

// The record lists steps before tile, the reverse of this function's argument order.
LoweredTileProgram program(std::uint16_t tile, std::vector<LoweredTileStep> steps) {
  return LoweredTileProgram{std::move(steps), tile};
}

}  // namespace tessel_testing
