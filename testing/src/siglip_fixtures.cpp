/*
 * Builds a tile-0 kernel command for the named operation with arguments {1, 16, 1}, shape {1, 16},
 * six workers, an empty role and alignment 8, so only the tensors vary.
 */
#include "tessel_testing/siglip_fixtures.hpp"

#include <utility>

namespace tessel_runtime::siglip::tests {

using tessel_compiler::KernelCommand;
using tessel_compiler::TensorId;

KernelCommand command(std::string operation, std::uint64_t output, const std::vector<std::uint64_t>& inputs) {
  KernelCommand built;
  built.tile = 0;
  built.output = TensorId(output);
  for (const std::uint64_t input : inputs) built.inputs.emplace_back(input);
  built.arguments = {1, 16, 1};
  built.specialization = {.operation = std::move(operation), .shape = {1, 16}, .worker_count = 6, .role = "",
                          .alignment = 8};
  return built;
}

}  // namespace tessel_runtime::siglip::tests
