#pragma once
// Text from a file made safe for a terminal: what the summary tables and
// the comparisons print of names they did not write themselves.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tessel_inspect::detail {

inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// `text` with control characters and bytes that do not begin well-formed
// UTF-8 replaced by U+FFFD, and its width in code points.
inline std::pair<std::string, std::size_t> printable(std::string_view text) {
  std::string out;
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++width) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (byte >= 0x20 && byte < 0x7F) {
      length = 1;
    } else if (byte >= 0xC2 && byte <= 0xF4) {
      const std::size_t wanted = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      const auto low = byte == 0xE0 ? 0xA0U : byte == 0xF0 ? 0x90U : 0x80U;
      const auto high = byte == 0xED ? 0x9FU : byte == 0xF4 ? 0x8FU : 0xBFU;
      bool valid = i + wanted <= text.size();
      for (std::size_t k = 1; valid && k < wanted; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        valid = next >= (k == 1 ? low : 0x80U) && next <= (k == 1 ? high : 0xBFU);
      }
      if (valid) length = wanted;
    }
    if (length == 0) {
      out += REPLACEMENT;
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return {std::move(out), width};
}

}  // namespace tessel_inspect::detail
