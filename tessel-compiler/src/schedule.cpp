/*
 * Formats an AllocationKind as a struct-like text, for example "ExchangeStaging { phase: 3 }",
 * while Home prints bare.
 */
#include "tessel_compiler/schedule.hpp"

#include "tessel/overloaded.hpp"

using tessel_compiler::AllocationKind;

fmt::format_context::iterator fmt::formatter<AllocationKind>::format(const AllocationKind& kind,
                                                                     fmt::format_context& context) const {
  auto out = context.out();
  return kind.visit(tessel::Overloaded{
      [&](const AllocationKind::Home&) { return fmt::format_to(out, "Home"); },
      [&](const AllocationKind::HomeAlias& alias) {
        // Doubled braces print literal braces in fmt.
        return fmt::format_to(out, "HomeAlias {{ source: {} }}", alias.source);
      },
      [&](const AllocationKind::ExchangeStaging& staging) {
        return fmt::format_to(out, "ExchangeStaging {{ phase: {} }}", staging.phase);
      },
  });
}
