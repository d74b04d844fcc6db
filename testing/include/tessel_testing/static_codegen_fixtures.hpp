#pragma once
// Fixtures of the static template self-checks and unit tests: program steps
// and short builders of template values, record words and patch changes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tessel_compiler/program.hpp"
#include "tessel_runtime/static_codegen/template_patches.hpp"
#include "tessel_runtime/static_codegen/template_records.hpp"

namespace tessel_runtime::static_codegen::tests {

// An `Exchange` step of `phase`, epoch 0, with the one-word row `sans(1)`
// when `active` and `sans(0)` (0x40C00000) when not.
[[nodiscard]] tessel_compiler::LoweredTileStep exchange(std::uint64_t phase, bool active);

// A `Compute` step of `phase` calling `operation` with input addresses
// 0x50000 and `input_address`, output address 0x80000 and `arguments`.
[[nodiscard]] tessel_compiler::LoweredTileStep compute_with_operation(std::uint64_t phase, std::uint32_t input_address,
                                                                      std::vector<std::uint32_t> arguments,
                                                                      std::string operation);

// `compute_with_operation` of "gemm_f16_accumulate".
[[nodiscard]] tessel_compiler::LoweredTileStep compute(std::uint64_t phase, std::uint32_t input_address,
                                                       std::vector<std::uint32_t> arguments);

// Template values, record words and patch changes, one builder per variant.
inline TemplateValue constant(std::uint32_t value) { return TemplateValue::Constant{value}; }
inline TemplateValue record(std::uint16_t slot) { return TemplateValue::Record{slot}; }
inline TemplateValue record_offset(std::uint16_t slot, std::int32_t offset) {
  return TemplateValue::RecordOffset{slot, offset};
}
inline TemplateValue shared(std::uint16_t index) { return TemplateValue::Shared{index}; }

inline RecordWord value(std::uint32_t word) { return RecordWord::Value{word}; }
inline RecordWord symbol(std::string name) { return RecordWord::Symbol{std::move(name)}; }

inline StaticTemplatePatchChange delta(std::uint16_t slot, std::int16_t amount) {
  return {slot, StaticTemplatePatchValue::Delta{amount}};
}
inline StaticTemplatePatchChange word(std::uint16_t slot, RecordWord replacement) {
  return {slot, StaticTemplatePatchValue::Word{std::move(replacement)}};
}

}  // namespace tessel_runtime::static_codegen::tests
