/*
 * Provides one-line builders that wrap a bare number, slot or name in the matching alternative of
 * TemplateValue, RecordWord or a patch change, so expectations read as constant(0), record(1) or
 * value(4).
 */
#pragma once
// Shared helpers of the static template tests: short value builders, and
// the shared matchers and patch oracle under short names.

#include <catch2/catch.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tessel_runtime/static_codegen/template_patches.hpp"
#include "tessel_runtime/static_codegen/template_records.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_testing/oracles.hpp"

namespace static_codegen_test {

namespace sc = tessel_runtime::static_codegen;

inline sc::TemplateValue constant(std::uint32_t value) { return sc::TemplateValue::Constant{value}; }
inline sc::TemplateValue record(std::uint16_t slot) { return sc::TemplateValue::Record{slot}; }
inline sc::TemplateValue record_offset(std::uint16_t slot, std::int32_t offset) {
  return sc::TemplateValue::RecordOffset{slot, offset};
}
inline sc::TemplateValue shared(std::uint16_t index) { return sc::TemplateValue::Shared{index}; }

inline sc::RecordWord value(std::uint32_t word) { return sc::RecordWord::Value{word}; }
inline sc::RecordWord symbol(std::string name) { return sc::RecordWord::Symbol{std::move(name)}; }

// A patch change that adjusts the word in slot by a signed 16-bit amount, the same range as one
// add-immediate step.
inline sc::StaticTemplatePatchChange delta(std::uint16_t slot, std::int16_t amount) {
  return {slot, sc::StaticTemplatePatchValue::Delta{amount}};
}
// A patch change that replaces the word in slot outright with a value or a symbol.
inline sc::StaticTemplatePatchChange word(std::uint16_t slot, sc::RecordWord replacement) {
  return {slot, sc::StaticTemplatePatchValue::Word{std::move(replacement)}};
}

using tessel_testing::apply_patch;
using tessel_testing::fails_with;
using tessel_testing::is_ok;

}  // namespace static_codegen_test
