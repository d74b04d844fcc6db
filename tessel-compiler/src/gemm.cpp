/*
 * Derives per-type facts for GEMM data types: a one-byte tag and the number of bytes one weight
 * element takes.
 */
#include "tessel_compiler/gemm.hpp"

#include "tessel/overloaded.hpp"

namespace tessel_compiler {

std::uint8_t GemmDataType::tag() const noexcept {
  static_assert(std::variant_size_v<Value> <= 256, "the tag is 8 bits");
  // The tag is the variant index, so reordering alternatives changes every tag.
  return static_cast<std::uint8_t>(value.index());
}

std::uint32_t GemmDataType::weight_element_bytes() const noexcept {
  return visit(tessel::Overloaded{
      [](const F16&) { return 2U; },
      [](const F16F8Weights&) { return 1U; },
      [](const F8F143&) { return 1U; },
      [](const F32&) { return 4U; },
  });
}

}  // namespace tessel_compiler
