// Checks of the siglip module: GEMM output block widths and the deferral of
// a terminal residual addition into the following LayerNorm.
#include <utility>

#include "tessel_checks/check.hpp"
#include "tessel_exchange/instruction.hpp"
#include "tessel_runtime/siglip/gemm_output_blocks.hpp"
#include "tessel_runtime/siglip/residual_deferral.hpp"
#include "tessel_testing/siglip_fixtures.hpp"

namespace tessel_runtime::siglip::tests {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::GemmDataType;
using tessel_compiler::KernelCommand;
using tessel_compiler::OpId;
using tessel_compiler::Phase;
using tessel_compiler::Schedule;
using tessel_compiler::TensorId;

void automatic_output_blocks_respect_weight_transfer_capacity() {
  const GemmDataType data_type = GemmDataType::F16{};
  // With the last argument 0 a width must be chosen, and its block of width × 128 weight elements
  // must fit MAX_TRANSFER_WORDS words at 4 bytes each.
  const std::uint16_t width = choose_gemm_output_block_columns(4096, 18, 128, 1152, 1472, data_type, 0).value();
  const std::uint32_t bytes = std::uint32_t{width} * 128 * data_type.weight_element_bytes();
  TESSEL_CHECK(bytes <= tessel_exchange::MAX_TRANSFER_WORDS * 4);
  // The same shape with a last argument of 128 must yield no width at all.
  TESSEL_CHECK(!choose_gemm_output_block_columns(4096, 18, 128, 1152, 1472, data_type, 128).has_value());
}

void terminal_residual_add_fuses_into_following_layer_norm() {
  Schedule schedule;
  schedule.tile_count = 1;
  for (std::uint64_t tensor = 1; tensor <= 4; ++tensor) {
    // Tensors 1 to 4 are 32-byte home allocations on tile 0 at 0x60100, 0x60200, 0x60300 and
    // 0x60400, live to the end.
    schedule.allocations.push_back(Allocation{.tensor = TensorId(tensor),
                                              .tile = 0,
                                              .address = static_cast<std::uint32_t>(0x60000 + 256 * tensor),
                                              .size = 32,
                                              .live_from = 0,
                                              .live_until = tessel_compiler::LIVE_TO_END,
                                              .kind = AllocationKind::Home{}});
  }
  schedule.phases.emplace_back(Phase::Exchange{});
  // An exchange phase followed by a compute phase whose only command is add_f16.
  schedule.phases.emplace_back(Phase::Compute{OpId(1), {command("add_f16", 1, {1, 2})}});

  // .value() throws on error; the result is an optional that must hold the deferred addition.
  auto deferred = defer_terminal_residual_add(schedule).value();
  TESSEL_CHECK(deferred.has_value());
  // The check expects deferral to remove both phases, leaving the schedule empty.
  if (!schedule.phases.empty()) throw checks::CheckFailure("assertion failed: schedule.phases.is_empty()");

  schedule.phases.emplace_back(Phase::Exchange{});
  schedule.phases.emplace_back(Phase::Compute{OpId(1), {command("layer_norm_affine_f16", 4, {1, 3})}});
  // Fuses into the layer-norm phase appended after a new exchange; .value() again turns an error
  // into a failed check.
  fuse_deferred_residual_into_layer_norm(schedule, 0, std::move(*deferred)).value();

  // Index 1 is the phase after the exchange. The size guard and get_if give null instead of
  // reading past the end or treating a non-compute phase as compute.
  const auto* fused = schedule.phases.size() > 1 ? schedule.phases[1].get_if<Phase::Compute>() : nullptr;
  if (fused == nullptr) throw checks::CheckFailure("expected fused compute phase");
  TESSEL_CHECK(!fused->commands.empty());
  // The fused operation name is the layer-norm name prefixed with add_.
  TESSEL_CHECK_EQ(fused->commands[0].specialization.operation, "add_layer_norm_affine_f16");
  const std::vector<TensorId> expected_inputs{TensorId(1), TensorId(2), TensorId(3)};
  // The add lists tensors 1 and 2, and the layer norm lists 1 and 3. The fused command must list
  // 1, 2, 3, with tensor 1 only once.
  TESSEL_CHECK_EQ(fused->commands[0].inputs, expected_inputs);
}

}  // namespace tessel_runtime::siglip::tests

namespace tessel_runtime::checks {

std::span<const CheckDescriptor> siglip_checks() {
  static constexpr CheckDescriptor checks[] = {
      {"siglip::tests::automatic_output_blocks_respect_weight_transfer_capacity",
       &siglip::tests::automatic_output_blocks_respect_weight_transfer_capacity},
      {"siglip::tests::terminal_residual_add_fuses_into_following_layer_norm",
       &siglip::tests::terminal_residual_add_fuses_into_following_layer_norm},
  };
  return checks;
}

}  // namespace tessel_runtime::checks
