/*
 * Lets a CompileError expose a wrapped exchange error, and formats it in two ways. When the
 * formatter's debug flag is set, it prints the variant name with the reason quoted. Otherwise it
 * prints a readable message that names the stage that failed.
 */
#include "tessel_compiler/error.hpp"

#include "tessel/overloaded.hpp"
#include "tessel/text.hpp"

using tessel_compiler::CompileError;

namespace tessel_compiler {

const tessel_exchange::ExchangeError* CompileError::source() const noexcept {
  const auto* exchange = get_if<Exchange>();
  // Null for Graph and Memory errors; otherwise the pointer is into this error, so it is valid
  // only while the error lives.
  return exchange == nullptr ? nullptr : &exchange->error;
}

}  // namespace tessel_compiler

fmt::format_context::iterator fmt::formatter<CompileError>::format(const CompileError& error,
                                                                   fmt::format_context& context) const {
  auto out = context.out();
  if (debug) {
    return error.visit(tessel::Overloaded{
        [&](const CompileError::Graph& e) {
          return fmt::format_to(out, "Graph({})", tessel::quoted(e.reason));
        },
        [&](const CompileError::Memory& e) {
          return fmt::format_to(out, "Memory({})", tessel::quoted(e.reason));
        },
        [&](const CompileError::Exchange& e) { return fmt::format_to(out, "Exchange({:?})", e.error); },
    });
  }
  // Plain form: a Memory error with reason "full" prints "SRAM allocation failed: full".
  return error.visit(tessel::Overloaded{
      [&](const CompileError::Graph& e) { return fmt::format_to(out, "invalid graph: {}", e.reason); },
      [&](const CompileError::Memory& e) {
        return fmt::format_to(out, "SRAM allocation failed: {}", e.reason);
      },
      [&](const CompileError::Exchange& e) {
        return fmt::format_to(out, "exchange lowering failed: {}", e.error);
      },
  });
}
