/*
 * Wraps the graph's tensor and operation numbers in distinct types so one cannot be passed for the
 * other. Each compares by its number and formats as its debug text, and TensorId also hashes like
 * its number.
 */
#pragma once
// Identifiers of tensors and operations of the compiled graph.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <fmt/format.h>

#include "tessel/debug_format.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_compiler {

struct TensorId {
  std::uint64_t index = 0;  // tensor number given by the graph

  constexpr TensorId() = default;
  // Explicit, so a raw integer never becomes a TensorId without being named.
  constexpr explicit TensorId(std::uint64_t tensor) : index(tensor) {}
  constexpr auto operator<=>(const TensorId&) const = default;
};

struct OpId {
  std::uint64_t index = 0;  // operation (node) number given by the graph

  constexpr OpId() = default;
  constexpr explicit OpId(std::uint64_t op) : index(op) {}
  constexpr auto operator<=>(const OpId&) const = default;
};

}  // namespace tessel_compiler

template <>
struct std::hash<tessel_compiler::TensorId> {
  // Hashes the bare index, so TensorId keys spread in unordered containers exactly as their
  // numbers would.
  std::size_t operator()(tessel_compiler::TensorId id) const noexcept { return std::hash<std::uint64_t>{}(id.index); }
};

// Debug texts: TensorId(7), OpId(4).
template <>
struct TESSEL_EXPORT fmt::formatter<tessel_compiler::TensorId> : tessel::DebugFlagParser {
  template <class Context>
  auto format(tessel_compiler::TensorId id, Context& context) const {
    return fmt::format_to(context.out(), "TensorId({})", id.index);
  }
};

template <>
struct TESSEL_EXPORT fmt::formatter<tessel_compiler::OpId> : tessel::DebugFlagParser {
  template <class Context>
  auto format(tessel_compiler::OpId id, Context& context) const {
    return fmt::format_to(context.out(), "OpId({})", id.index);
  }
};
TESSEL_PUBLIC_END
