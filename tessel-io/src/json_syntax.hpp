#pragma once
// What the JSON parser refused, found after it refused.
//
// simdjson says only what kind of fault it met, not where. When a parse
// fails, `scan_json` walks the text once more with a plain grammar scanner
// and returns the first fault in text order with its byte offset, or, when
// the text is valid JSON, every number the parser cannot hold (an integer
// outside the 64-bit ranges or a number beyond the largest double) with its
// JSON Pointer, so that the reader can blame the field that holds it. The
// scanner runs on the failure path only; a document that parses never
// meets it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel_io::detail {

// Nesting the parser accepts: an array or object at depth 1025 is refused.
inline constexpr std::size_t MAX_JSON_DEPTH = 1024;

struct SyntaxFault {
  std::size_t offset = 0;    // byte offset of the fault in the text
  std::string what;          // "expected a value, found 'N'"
  bool ends_early = false;   // the text stops before the document is whole
};

// A number the parser cannot hold, where it stands.
struct LargeNumber {
  std::string pointer;  // RFC 6901, long names cut, as `pointer_text` writes it
  std::string_view text;  // the number as written
};

struct SyntaxScan {
  std::optional<SyntaxFault> fault;  // the first fault in text order
  std::vector<LargeNumber> large_numbers;  // in text order, when there is no fault
  bool empty = false;  // nothing but white space
};

[[nodiscard]] SyntaxScan scan_json(std::string_view text);

// `text` as a message shows it: whole up to 32 bytes, else its first 32
// bytes (cut back to a UTF-8 character boundary) and "...".
[[nodiscard]] std::string cut_text(std::string_view text);

// Appends "/" and the member name `key` to a JSON Pointer, with "~" and "/"
// escaped and a long name cut as `cut_text` cuts it: a name is data, and a
// megabyte-long one is not echoed whole.
void append_pointer_member(std::string& pointer, std::string_view key);

// "{line}:{column} (byte {offset})", lines and columns from 1, columns in
// characters.
[[nodiscard]] std::string text_position(std::string_view text, std::size_t offset);

}  // namespace tessel_io::detail
