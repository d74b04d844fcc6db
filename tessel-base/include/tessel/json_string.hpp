#pragma once
// JSON string text (RFC 8259) for every writer of JSON in tessel: the
// documents and the traces.
//
// '"' and '\' are escaped, control characters become \b \f \n \r \t or
// \u00XX, well-formed UTF-8 is kept as it is, and each byte that does not
// begin a well-formed UTF-8 sequence (a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF, a cut-off sequence) becomes
// \ufffd. The text written is therefore always valid UTF-8 JSON, and reading
// it back gives `text` with each such byte replaced by U+FFFD.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

// Length of the well-formed UTF-8 sequence at the start of `text`, whose
// first byte is 0x80 or above; 0 when it is not one.
[[nodiscard]] constexpr std::size_t utf8_sequence_length(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i, unsigned low, unsigned high) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  if (text.empty()) return 0;
  const unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

namespace json_string_detail {

// True for the bytes a JSON string holds as they are: printable ASCII other
// than '"' and '\'.
inline constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> table{};
  for (unsigned byte = 0x20; byte < 0x80; ++byte) table[byte] = byte != '"' && byte != '\\';
  return table;
}();

}  // namespace json_string_detail

// Passes the escaped form of `text`, without the surrounding quotes, to
// `append(std::string_view)` in pieces: runs of bytes copied as they are and
// the escapes between them.
template <class Append>
void escape_json_string(std::string_view text, Append&& append) {
  const auto plain = [](unsigned char byte) { return json_string_detail::PLAIN[byte]; };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) append(text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;

    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length != 0) {
        append(text.substr(i, length));
        i += length;
      } else {
        append(std::string_view("\\ufffd"));
        ++i;
      }
      continue;
    }
    switch (byte) {
      case '"': append(std::string_view("\\\"")); break;
      case '\\': append(std::string_view("\\\\")); break;
      case '\b': append(std::string_view("\\b")); break;
      case '\f': append(std::string_view("\\f")); break;
      case '\n': append(std::string_view("\\n")); break;
      case '\r': append(std::string_view("\\r")); break;
      case '\t': append(std::string_view("\\t")); break;
      default: {
        constexpr std::string_view HEX = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', HEX[byte >> 4U], HEX[byte & 0xFU]};
        append(std::string_view(escape, 6));
      }
    }
    ++i;
  }
}

// Appends `text` to `out` as a quoted JSON string.
inline void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  escape_json_string(text, [&](std::string_view piece) { out.append(piece); });
  out.push_back('"');
}

}  // namespace tessel

TESSEL_PUBLIC_END
