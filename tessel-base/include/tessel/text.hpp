#pragma once
// Text helpers for the display and debug texts of the model.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

// `text` as a double-quoted literal with escapes: \" \\ \n \r \t \0 and
// \u{..} for other control characters. Bytes of 0x80 and above are kept.
[[nodiscard]] inline std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tessel
TESSEL_PUBLIC_END
