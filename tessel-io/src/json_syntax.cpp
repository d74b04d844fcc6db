/*
 * Checks JSON text in one pass with a hand-written scanner, giving byte offsets and plain-worded
 * faults. It also flags a fault caused by the text ending early. A `Want` state machine in
 * `scan_document` drives `scan_value`, `scan_string` and `scan_number`. A stack of `Frame`s tracks
 * the current member name or item position, so `pointer()` can tell where each number that
 * simdjson would refuse sits. Those numbers are collected and returned only when the whole text is
 * well formed. `cut_text`, `append_pointer_member` and `text_position` are shared helpers for
 * message text and positions.
 */
#include "json_syntax.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <charconv>
#include <cstdint>

namespace tessel_io::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character; `scan_hex` checks for that, `unescape` relies on the text
// having been checked already.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  // Reads 0 past the end of `text`. `continuation` also checks the bound itself, so a cut-off
  // sequence yields 0.
  const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U; };
  const unsigned lead = byte(0);
  const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return at + i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  // Narrowed second-byte ranges refuse overlong forms (E0 needs A0..BF, F0 needs 90..BF). ED up to
  // 9F excludes surrogates and F4 up to 8F stops at U+10FFFF. C0, C1, F5..FF and stray
  // continuation bytes return 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;  // no encoded surrogates
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// Encodes one code point; U+00E9 becomes C3 A9. Callers pass values up to U+10FFFF.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0U | (code >> 6U));
    out += static_cast<char>(0x80U | (code & 0x3FU));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0U | (code >> 12U));
    out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (code & 0x3FU));
  } else {
    out += static_cast<char>(0xF0U | (code >> 18U));
    out += static_cast<char>(0x80U | ((code >> 12U) & 0x3FU));
    out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (code & 0x3FU));
  }
}

// One open array or object, and the member or item being read in it.
struct Frame {
  bool is_array = false;
  std::size_t index = 0;  // item position, in an array
  std::string key;        // member name, unescaped, in an object
};

// What the next non-space byte may be.
enum class Want { value, value_or_close, name, name_or_close, colon, comma_or_close };

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // A leading byte order mark is refused at offset 0. Text that is empty or only whitespace is
  // reported as `empty` with no fault.
  SyntaxScan run() {
    SyntaxScan scan;
    if (text_.starts_with("\xEF\xBB\xBF")) {
      scan.fault = SyntaxFault{0, "a byte order mark, which a JSON document does not start with", false};
      return scan;
    }
    skip_space();
    if (at_ == text_.size()) {
      scan.empty = true;
      return scan;
    }
    scan.fault = scan_document();
    if (!scan.fault) scan.large_numbers = std::move(large_);
    return scan;
  }

 private:
  std::optional<SyntaxFault> fail(std::size_t offset, std::string what) {
    return SyntaxFault{offset, std::move(what), false};
  }
  // The only fault built with its last flag true, placed at the end of the text.
  std::optional<SyntaxFault> ends_early() { return SyntaxFault{text_.size(), "the document ends early", true}; }

  // A fault at `at_` where `expected` was wanted; a NUL byte and a byte
  // that is not UTF-8 get their own words.
  std::optional<SyntaxFault> unexpected(std::string_view expected) {
    // A multi-byte character is shown whole, and a control byte in hex: "expected ':', found byte
    // 0x07".
    if (at_ == text_.size()) return ends_early();
    const auto byte = static_cast<unsigned char>(text_[at_]);
    if (byte == 0) return nul_byte();
    if (byte >= 0x80) {
      const std::size_t length = utf8_length(text_, at_);
      if (length == 0) return not_utf8();
      return fail(at_, fmt::format("expected {}, found '{}'", expected, text_.substr(at_, length)));
    }
    if (byte < 0x20 || byte == 0x7F) return fail(at_, fmt::format("expected {}, found byte {:#04x}", expected, byte));
    return fail(at_, fmt::format("expected {}, found '{}'", expected, text_[at_]));
  }
  std::optional<SyntaxFault> nul_byte() { return fail(at_, "a NUL byte, which JSON text does not hold"); }
  std::optional<SyntaxFault> not_utf8() {
    return fail(at_, fmt::format("not UTF-8: byte {:#04x}", static_cast<unsigned char>(text_[at_])));
  }

  // Only the four JSON whitespace bytes count.
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  std::optional<SyntaxFault> scan_document() {
    Want want = Want::value;
    for (;;) {
      skip_space();
      if (at_ == text_.size()) {
        // The text may end only after a complete top-level value. "[1," ends in `Want::value` with
        // a frame still open, so the document ends early.
        if (stack_.empty() && want == Want::comma_or_close) return std::nullopt;
        return ends_early();
      }
      const char c = text_[at_];
      switch (want) {
        case Want::value_or_close:
          if (c == ']') {
            close();
            want = Want::comma_or_close;
            break;
          }
          if (auto fault = scan_value(want, "a value or ']'")) return fault;
          break;
        case Want::value:
          if (auto fault = scan_value(want, "a value")) return fault;
          break;
        case Want::name_or_close:
          if (c == '}') {
            close();
            want = Want::comma_or_close;
            break;
          }
          // Anything other than '}' must then be a name.
          [[fallthrough]];
        case Want::name: {
          if (c != '"') return unexpected(want == Want::name ? "a field name" : "a field name or '}'");
          const std::size_t start = at_;
          if (auto fault = scan_string()) return fault;
          // The bytes between the quotes, unescaped, so the pointer uses the same text as the
          // parsed name.
          stack_.back().key = unescape(text_.substr(start + 1, at_ - start - 2));
          want = Want::colon;
          break;
        }
        case Want::colon:
          if (c != ':') return unexpected("':'");
          ++at_;
          want = Want::value;
          break;
        case Want::comma_or_close: {
          // An empty stack here means the top-level value is done, so any further byte is trailing
          // text.
          if (stack_.empty()) {
            if (c == 0) return nul_byte();
            return fail(at_, "text after the end of the document");
          }
          Frame& frame = stack_.back();
          if (c == ',') {
            ++at_;
            if (frame.is_array) ++frame.index;
            want = frame.is_array ? Want::value : Want::name;
          } else if (c == (frame.is_array ? ']' : '}')) {
            close();
          } else {
            return unexpected(frame.is_array ? "',' or ']'" : "',' or '}'");
          }
          break;
        }
      }
    }
  }

  // `value_or_close` follows only '[' and `name_or_close` only '{'. `comma_or_close` checks the
  // frame's kind, so the closing bracket always matches the frame popped.
  void close() {
    ++at_;
    stack_.pop_back();
  }

  // A value at `at_`; leaves `want` at what follows it.
  std::optional<SyntaxFault> scan_value(Want& want, std::string_view expected) {
    // In range because `scan_document` stopped at the end of the text.
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      // The bracket that would open level `MAX_JSON_DEPTH` + 1 is refused.
      if (stack_.size() == MAX_JSON_DEPTH) return fail(at_, fmt::format("nested deeper than {} levels", MAX_JSON_DEPTH));
      stack_.push_back(Frame{c == '[', 0, {}});
      ++at_;
      want = c == '[' ? Want::value_or_close : Want::name_or_close;
      return std::nullopt;
    }
    // Set before scanning a scalar, because a scalar always ends a value.
    want = Want::comma_or_close;
    if (c == '"') return scan_string();
    if (c == '-' || is_digit(c)) return scan_number();
    // The first byte picks the literal. "tru" at the end ends early, and "trux" gets "expected
    // 'true', found 'x'".
    for (const std::string_view literal : {"true", "false", "null"}) {
      if (c != literal[0]) continue;
      for (std::size_t i = 1; i < literal.size(); ++i) {
        ++at_;
        if (at_ == text_.size()) return ends_early();
        if (text_[at_] != literal[i]) return unexpected(fmt::format("'{}'", literal));
      }
      ++at_;
      return std::nullopt;
    }
    return unexpected(expected);
  }

  // Starts on the opening quote and leaves `at_` just past the closing one.
  std::optional<SyntaxFault> scan_string() {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ == text_.size()) return ends_early();
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        ++at_;
        return std::nullopt;
      }
      if (byte == 0) return nul_byte();
      // NUL was handled above; other raw bytes below 0x20 need an escape.
      if (byte < 0x20) {
        return fail(at_, fmt::format("control character {:#04x} in a string, which must be written as an escape", byte));
      }
      if (byte >= 0x80) {
        const std::size_t length = utf8_length(text_, at_);
        if (length == 0) return not_utf8();
        at_ += length;
        continue;
      }
      if (byte != '\\') {
        ++at_;
        continue;
      }
      ++at_;
      if (at_ == text_.size()) return ends_early();
      const char escape = text_[at_];
      if (escape != 'u') {
        if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
          return unexpected("an escape (one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u)");
        }
        ++at_;
        continue;
      }
      // The backslash's offset, so a surrogate fault points at the escape's start.
      const std::size_t start = at_ - 1;
      std::uint32_t code = 0;
      if (auto fault = scan_hex(code)) return fault;
      if (code >= 0xDC00 && code <= 0xDFFF) return fail(start, "a low surrogate escape without a high one before it");
      if (code >= 0xD800 && code <= 0xDBFF) {
        std::uint32_t low = 0;
        const bool paired = text_.substr(at_).starts_with("\\u") && (++at_, !scan_hex(low)) && low >= 0xDC00 &&
                            low <= 0xDFFF;
        if (!paired) return fail(start, "a high surrogate escape without a low one after it");
      }
    }
  }

  // The four hex digits after the 'u' at `at_`.
  std::optional<SyntaxFault> scan_hex(std::uint32_t& code) {
    ++at_;
    for (int i = 0; i < 4; ++i, ++at_) {
      if (at_ == text_.size()) return ends_early();
      const int digit = hex_value(text_[at_]);
      if (digit < 0) return unexpected("a hex digit");
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return std::nullopt;
  }

  // At least one digit is required.
  std::optional<SyntaxFault> scan_digits() {
    if (at_ == text_.size()) return ends_early();
    if (!is_digit(text_[at_])) return unexpected("a digit");
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return std::nullopt;
  }

  // Follows the JSON number grammar: "-" alone gives "expected a digit", and "01" is refused at
  // the number's start. A number the parser would refuse is recorded with the pointer of its
  // position.
  std::optional<SyntaxFault> scan_number() {
    const std::size_t start = at_;
    bool integer = true;
    if (text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
      if (at_ < text_.size() && is_digit(text_[at_])) return fail(start, "a number with a leading zero");
    } else if (auto fault = scan_digits()) {
      return fault;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      integer = false;
      ++at_;
      if (auto fault = scan_digits()) return fault;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      integer = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (auto fault = scan_digits()) return fault;
    }
    const std::string_view number = text_.substr(start, at_ - start);
    if (too_large(number, integer)) large_.push_back(LargeNumber{pointer(), number});
    return std::nullopt;
  }

  // True for a number the parser refuses: an integer below -2^63 or above
  // 2^64 - 1, or a number that rounds to an infinite double.
  static bool too_large(std::string_view number, bool integer) {
    // The scanner allows no leading zeros, so a longer digit string is larger. Equal lengths
    // compare as text: "18446744073709551616" and "-9223372036854775809" are both too large.
    if (integer) {
      const bool negative = number.starts_with('-');
      const std::string_view digits = number.substr(negative ? 1 : 0);
      const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
      return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Any parse that is not out of range fits.
    if (error != std::errc::result_out_of_range) return false;
    // Out of range is also an underflow, which the parser takes as zero:
    // ask the parser itself.
    simdjson::dom::parser parser;
    // An underflow such as 1e-400 parses as zero and is kept. An overflow such as 1e400 makes the
    // parser fail and is flagged.
    return parser.parse(simdjson::padded_string(number)).error() != simdjson::SUCCESS;
  }

  // Built the same way as `pointer_text` so that `Reader::fail_expected` can match the two
  // strings.
  std::string pointer() const {
    std::string text;
    for (const Frame& frame : stack_) {
      if (frame.is_array) {
        text += '/';
        text += fmt::format_int(frame.index).str();
      } else {
        append_pointer_member(text, frame.key);
      }
    }
    return text;
  }

  // The text of a member name already found well formed.
  static std::string unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out += raw[i];
        continue;
      }
      const char escape = raw[++i];
      switch (escape) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const auto hex = [&](std::size_t at) {
            std::uint32_t code = 0;
            for (std::size_t k = 0; k < 4; ++k) code = code * 16 + static_cast<std::uint32_t>(hex_value(raw[at + k]));
            return code;
          };
          std::uint32_t code = hex(i + 1);
          i += 4;
          if (code >= 0xD800 && code <= 0xDBFF) {
            code = 0x10000 + ((code - 0xD800) << 10U) + (hex(i + 3) - 0xDC00);
            i += 6;
          }
          append_utf8(out, code);
          break;
        }
        default: out += escape; break;
      }
    }
    return out;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<Frame> stack_;
  std::vector<LargeNumber> large_;
};

}  // namespace

SyntaxScan scan_json(std::string_view text) { return Scanner(text).run(); }

// Cuts at 32 bytes plus "...". If the first dropped byte is a continuation byte, the cut moves
// back to that character's lead byte. With 31 ASCII bytes then "é" (C3 A9), the cut falls at 31.
std::string cut_text(std::string_view text) {
  constexpr std::size_t LIMIT = 32;  // bytes of a value or name shown in a message
  if (text.size() <= LIMIT) return std::string(text);
  std::size_t end = LIMIT;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return fmt::format("{}...", text.substr(0, end));
}

// Cuts the name first, then escapes '~' as "~0" and '/' as "~1" (RFC 6901).
void append_pointer_member(std::string& pointer, std::string_view key) {
  pointer += '/';
  for (const char c : cut_text(key)) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

// Line and column are 1-based, and the column counts code points by skipping continuation bytes.
// In "{\n  x", offset 4 gives "2:3 (byte 4)".
std::string text_position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
      ++column;
    }
  }
  return fmt::format("{}:{} (byte {})", line, column, offset);
}

}  // namespace tessel_io::detail
