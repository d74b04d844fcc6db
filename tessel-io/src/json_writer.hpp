#pragma once
// Writing JSON text with {fmt}, appended to one string.
//
// Containers are either multi-line (each member on its own line, indented
// two spaces per level) or inline (`{"tile": 3, "address": 393216}`); a
// document keeps its lists of records multi-line and each record inline, so
// a file reads one record per line. Strings are escaped as RFC 8259 asks
// (<tessel/json_string.hpp>): the output is ASCII apart from the well-formed
// UTF-8 that strings carry, and each byte of a string that is not part of
// well-formed UTF-8 is written as \ufffd.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tessel_io::detail {

// Appends `text` as a quoted JSON string (see <tessel/json_string.hpp>).
void append_json_string(std::string& out, std::string_view text);

enum class Layout : std::uint8_t { Inline, Multiline };

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object(Layout layout = Layout::Inline) { open('{', layout); }
  void end_object() { close('}'); }
  void begin_array(Layout layout = Layout::Inline) { open('[', layout); }
  void end_array() { close(']'); }

  // The name of the next member of the current object.
  void key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_ += ": ";
    after_key_ = true;
  }

  void value(std::uint64_t number) {
    separate();
    const fmt::format_int text(number);
    out_.append(text.data(), text.size());
  }
  // Named apart from `value` so that no integer argument is ambiguous.
  void signed_value(std::int64_t number) {
    separate();
    const fmt::format_int text(number);
    out_.append(text.data(), text.size());
  }
  // The shortest text that reads back as the same double; `number` must be
  // finite (JSON has no infinities or NaN).
  void real_value(double number) {
    separate();
    fmt::format_to(std::back_inserter(out_), "{}", number);
  }
  void value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
  }
  void value(std::string_view text) {
    separate();
    append_json_string(out_, text);
  }
  void value(const char*) = delete;  // would pick the bool overload; pass a string_view
  void null() {
    separate();
    out_ += "null";
  }

  template <class T>
  void member(std::string_view name, const T& field) {
    key(name);
    value(field);
  }

 private:
  struct Level {
    Layout layout;
    bool empty;
  };

  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    if (level.layout == Layout::Multiline) {
      out_ += '\n';
      out_.append(2 * levels_.size(), ' ');
    } else if (!level.empty) {
      out_ += ' ';
    }
    level.empty = false;
  }
  void open(char bracket, Layout layout) {
    separate();
    out_ += bracket;
    levels_.push_back({layout, true});
  }
  void close(char bracket) {
    const Level level = levels_.back();
    levels_.pop_back();
    if (level.layout == Layout::Multiline && !level.empty) {
      out_ += '\n';
      out_.append(2 * levels_.size(), ' ');
    }
    out_ += bracket;
  }

  std::string& out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace tessel_io::detail
