#pragma once
// A buffered writer of JSON text to a std::ostream: raw text, escaped
// strings, unsigned integers and microsecond timestamps. Bytes go out in
// 64 KiB blocks, so a trace is never held whole in memory.
//
// Strings come out as valid UTF-8 JSON, escaped as <tessel/json_string.hpp>
// says (each byte that is not part of well-formed UTF-8 becomes \ufffd);
// plain text takes a faster path.

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace tessel_inspect::json {

class Writer {
 public:
  explicit Writer(std::ostream& out) noexcept : out_(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  void raw(std::string_view text) {
    if (text.size() > buffer_.size() - used_) {
      flush();
      if (text.size() > buffer_.size()) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }

  // A literal: its length is known when the call is compiled.
  template <std::size_t N>
  void raw(const char (&literal)[N]) {
    raw(std::string_view(literal, N - 1));
  }

  void raw(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }

  void number(std::uint64_t value) {
    if (buffer_.size() - used_ < MAX_NUMBER) flush();
    char* end = fmt::format_to(buffer_.data() + used_, FMT_COMPILE("{}"), value);
    used_ = static_cast<std::size_t>(end - buffer_.data());
  }

  // `nanoseconds` as microseconds with three decimals: 1234567 as 1234.567.
  void microseconds(std::uint64_t nanoseconds) {
    number(nanoseconds / 1000);
    const auto fraction = static_cast<unsigned>(nanoseconds % 1000);
    const char digits[4] = {'.', static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                            static_cast<char>('0' + fraction % 10)};
    raw(std::string_view(digits, 4));
  }

  // `text` as a quoted JSON string (rules above).
  void string(std::string_view text) {
    // Most texts are short printable ASCII without quotes or backslashes:
    // checked and copied eight bytes at a time.
    if (text.size() <= 16 && buffer_.size() - used_ >= 2 + 16 + 8) {
      if (short_plain_string(text)) return;
    } else if (text.size() + 2 <= buffer_.size() - used_ && is_plain(text)) {
      char* out = buffer_.data() + used_;
      out[0] = '"';
      std::memcpy(out + 1, text.data(), text.size());
      out[text.size() + 1] = '"';
      used_ += text.size() + 2;
      return;
    }
    escaped_string(text);
  }

  void flush() {
    if (used_ == 0) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }

 private:
  // Whether no byte of `text` is below 0x20, '"', '\\' or 0x80 and above.
  static bool is_plain(std::string_view text) noexcept;
  // Writes `text` (at most 16 bytes) quoted and returns true when it is
  // plain; writes nothing otherwise. The buffer has room for 26 bytes.
  bool short_plain_string(std::string_view text) noexcept;
  void escaped_string(std::string_view text);

  static constexpr std::size_t MAX_NUMBER = 24;                        // digits of any 64-bit value, and some
  static constexpr std::size_t BUFFER_BYTES = std::size_t{64} * 1024;  // bytes held before a write to `out_`

  std::ostream& out_;
  std::array<char, BUFFER_BYTES> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace tessel_inspect::json
