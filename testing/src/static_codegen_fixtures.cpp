/*
 * Builds lowered tile steps for static codegen tests. exchange gives an epoch-0 step whose
 * one-word row is sans(1) or sans(0). The compute steps always read tensors 1 and 2 into tensor 3,
 * with the output at 0x80000 and the first input at 0x50000. compute fixes the operation to
 * gemm_f16_accumulate and otherwise defers to compute_with_operation.
 */
#include "tessel_testing/static_codegen_fixtures.hpp"

#include <utility>

#include "tessel_exchange/instruction.hpp"

namespace tessel_runtime::static_codegen::tests {

using tessel_compiler::LoweredComputeCommand;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::TensorId;

LoweredTileStep exchange(std::uint64_t phase, bool active) {
  const std::uint32_t word = active ? tessel_exchange::sans(1) : tessel_exchange::sans(0);
  return LoweredTileStep::Exchange{phase, 0, tessel_compiler::make_row({word})};
}

LoweredTileStep compute_with_operation(std::uint64_t phase, std::uint32_t input_address,
                                       std::vector<std::uint32_t> arguments, std::string operation) {
  LoweredComputeCommand command;
  // The op id reuses the phase number, so each phase gives its own op.
  command.op = tessel_compiler::OpId(phase);
  command.phase = phase;
  command.output = TensorId(3);
  command.inputs = {TensorId(1), TensorId(2)};
  command.output_address = 0x80000;
  command.input_addresses = {0x50000, input_address};
  command.arguments = std::move(arguments);
  command.specialization = {std::move(operation), {12, 64, 64}, 6, "inner-block", 32};
  return LoweredTileStep::Compute{std::move(command)};
}

LoweredTileStep compute(std::uint64_t phase, std::uint32_t input_address, std::vector<std::uint32_t> arguments) {
  return compute_with_operation(phase, input_address, std::move(arguments), "gemm_f16_accumulate");
}

}  // namespace tessel_runtime::static_codegen::tests
