/*
 * Defines the compiler's error as a choice of three cases: a graph reason, a memory reason, or a
 * wrapped exchange error. Callers build one with the `graph` or `memory` factories or by passing
 * any case directly, because the converting constructor accepts whatever the variant can hold;
 * `source` and the formatter then read it back.
 */
#pragma once
// The error of compiler-side operations.

#include <string>
#include <variant>

#include <fmt/format.h>

#include "tessel/debug_format.hpp"
#include "tessel/export.hpp"
#include "tessel/sum_type.hpp"
#include "tessel_exchange/error.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_compiler {

struct CompileError : tessel::SumType<CompileError> {
  struct Graph {
    std::string reason;
    bool operator==(const Graph&) const = default;
  };
  struct Memory {
    std::string reason;
    bool operator==(const Memory&) const = default;
  };
  struct Exchange {
    tessel_exchange::ExchangeError error;
    bool operator==(const Exchange&) const = default;
  };

  using Value = std::variant<Graph, Memory, Exchange>;
  Value value;

  // Not explicit, so a bare `Memory{...}` or `Exchange{...}` converts to a CompileError wherever
  // one is expected.
  template <class V>
    requires std::is_constructible_v<Value, V>
  CompileError(V variant) : value(std::move(variant)) {}

  [[nodiscard]] static CompileError graph(std::string reason) { return CompileError{Graph{std::move(reason)}}; }
  [[nodiscard]] static CompileError memory(std::string reason) { return CompileError{Memory{std::move(reason)}}; }

  // The cause: the wrapped exchange error of `Exchange`, nothing otherwise.
  [[nodiscard]] const tessel_exchange::ExchangeError* source() const noexcept;
};

}  // namespace tessel_compiler

// `{}` gives the display text ("SRAM allocation failed: ..."), `{:?}` the
// debug text (Memory("..."), Exchange(Tile(1500))).
template <>
struct TESSEL_EXPORT fmt::formatter<tessel_compiler::CompileError> : tessel::DebugFlagParser {
  fmt::format_context::iterator format(const tessel_compiler::CompileError& error,
                                       fmt::format_context& context) const;
};
TESSEL_PUBLIC_END
