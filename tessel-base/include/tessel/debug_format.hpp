#pragma once
// The format-string parser shared by the model's `fmt::formatter`
// specialisations: `{}` and `{:?}` are the two presentations, and a formatter
// deriving from `DebugFlagParser` reads `debug` in its `format` to choose the
// debug text. Formatters with a single text accept `{:?}` the same way and
// ignore the flag. Anything else between the braces is left for fmt to reject.

#include <fmt/format.h>

#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

struct DebugFlagParser {
  bool debug = false;  // true when the format string asked for `{:?}`

  constexpr auto parse(fmt::format_parse_context& context) {
    auto it = context.begin();
    if (it != context.end() && *it == '?') {
      debug = true;
      ++it;
    }
    return it;
  }
};

}  // namespace tessel
TESSEL_PUBLIC_END
