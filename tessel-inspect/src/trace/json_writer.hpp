#pragma once
// A buffered writer of JSON text to a std::ostream: raw text, escaped
// strings, unsigned integers and microsecond timestamps. Bytes go out in
// 64 KiB blocks, so a trace is never held whole in memory.
//
// Strings come out as valid UTF-8 JSON: '"' and '\' are escaped, control
// characters become \b \f \n \r \t or \u00XX, well-formed UTF-8 is kept, and
// every byte that does not begin a well-formed UTF-8 sequence (stray
// continuation bytes, overlong forms, surrogates, code points past U+10FFFF,
// truncated sequences) becomes \ufffd.

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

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

  void raw(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }

  void number(std::uint64_t value) {
    const fmt::format_int text(value);
    raw(std::string_view(text.data(), text.size()));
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
  void string(std::string_view text);

  void flush() {
    if (used_ == 0) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }

 private:
  std::ostream& out_;
  std::array<char, 64 * 1024> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace tessel_inspect::json
