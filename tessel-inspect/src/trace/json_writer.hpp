#pragma once
// A buffered writer of JSON text to a std::ostream: raw text, escaped
// strings, unsigned integers and trace times. Bytes go out in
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

  // A time of `ticks` 1/1024 microseconds as microseconds, exactly: the
  // whole microseconds, then for a fraction a point and its digits without
  // trailing zeros (1024 as 1, 1536 as 1.5, 1025 as 1.0009765625).
  void trace_time(std::uint64_t ticks) {
    number(ticks / 1024);
    const auto& fraction = FRACTIONS[ticks % 1024];
    // All 11 bytes are copied, a fixed size; only `length` of them count.
    if (buffer_.size() - used_ < fraction.text.size()) flush();
    std::memcpy(buffer_.data() + used_, fraction.text.data(), fraction.text.size());
    used_ += fraction.size();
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

  // ".0009765625" and the like: the decimal text of k/1024 for k < 1024,
  // empty for 0; at most 11 bytes.
  struct Fraction {
    std::array<char, 11> text{};
    std::uint8_t length = 0;
    [[nodiscard]] constexpr std::size_t size() const noexcept { return length; }
  };
  static const std::array<Fraction, 1024> FRACTIONS;

  static constexpr std::size_t MAX_NUMBER = 24;                        // digits of any 64-bit value, and some
  static constexpr std::size_t BUFFER_BYTES = std::size_t{64} * 1024;  // bytes held before a write to `out_`

  std::ostream& out_;
  std::array<char, BUFFER_BYTES> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace tessel_inspect::json
