#pragma once
// Strict reading of a parsed JSON tree into plain records.
//
// Every `read` overload takes the JSON Pointer of the value it reads (as a
// chain of `Path` steps on the call stack), the value, and the field to fill.
// It returns false after recording the first error in the `Reader`; callers
// stop at once, so a failed read leaves a partly filled record that the
// document reader throws away. Integers are range-checked against the width
// of their field; objects must hold exactly their known fields (optional ones
// may be left out), each once.
//
// The functions return bool rather than `Expected` because a document of a
// million records passes through them tens of millions of times: the error
// is formed once, at the point of failure, and only a flag travels up.

#include <simdjson.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_syntax.hpp"
#include "tessel/error.hpp"
#include "tessel_compiler/ids.hpp"

namespace tessel_io::detail {

using Element = simdjson::dom::element;

// One step of a JSON Pointer: an object member or an array position.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;  // member name, when `is_index` is false
  std::size_t index = 0;  // array position, when `is_index` is true
  bool is_index = false;

  [[nodiscard]] Path member(std::string_view name) const { return Path{this, name, 0, false}; }
  [[nodiscard]] Path item(std::size_t position) const { return Path{this, {}, position, true}; }
};

// The RFC 6901 text of a pointer: "" for the root, "/schedule/allocations/17/tile";
// a member name longer than 32 bytes is cut (see `cut_text`).
[[nodiscard]] std::string pointer_text(const Path& path);

// How a value that was not what the reader wanted is shown in a message: a
// number as written, a string quoted (cut after 32 characters), otherwise
// "an object", "an array", "true", "false" or "null".
[[nodiscard]] std::string found_text(Element value);


// Holds the first error met.
struct Reader {
  std::optional<tessel::Error> error;
  // When the text held numbers the parser could not, each was read as a
  // fraction, which no field takes; a field that refuses one shows the
  // number as written.
  std::span<const LargeNumber> large_numbers;
  // The version of the document being read; fields whose form changed
  // between versions read by it.
  std::uint64_t version = 1;

  // "{pointer}: {message}", or the message alone at the root. Returns false.
  bool fail(const Path& path, std::string_view message);
  // "{pointer}: expected {expected}, found {found}". Returns false.
  bool fail_expected(const Path& path, std::string_view expected, Element found);
};

// The members of one JSON object, matched against a fixed list of names.
template <std::size_t N>
struct Fields {
  const std::array<std::string_view, N>* names = nullptr;
  std::array<Element, N> values{};
  std::array<bool, N> present{};
};

// Matches the members of `value` (which must be an object) with `names`:
// unknown and repeated members are errors, and so is a missing member unless
// its bit is set in `optional`.
template <std::size_t N>
[[nodiscard]] bool read_fields(Reader& reader, const Path& path, Element value,
                               const std::array<std::string_view, N>& names, Fields<N>& fields,
                               std::uint64_t optional = 0);

[[nodiscard]] bool object_members(Reader& reader, const Path& path, Element value,
                                  const std::string_view* names, std::size_t count, Element* values, bool* present,
                                  std::uint64_t optional);

template <std::size_t N>
bool read_fields(Reader& reader, const Path& path, Element value, const std::array<std::string_view, N>& names,
                 Fields<N>& fields, std::uint64_t optional) {
  static_assert(N <= 64, "optional members are a 64-bit mask");
  fields.names = &names;
  return object_members(reader, path, value, names.data(), N, fields.values.data(), fields.present.data(),
                        optional);
}

// The position of the "type" member's text in `types`, for a tagged object.
[[nodiscard]] bool read_type(Reader& reader, const Path& path, Element value, const std::string_view* types,
                             std::size_t count, std::size_t& index);

// The position of a text value in `names`, for an enumeration.
[[nodiscard]] bool read_name(Reader& reader, const Path& path, Element value, const std::string_view* names,
                             std::size_t count, std::size_t& index);

// "an integer from 0 to {max}".
[[nodiscard]] bool read_unsigned(Reader& reader, const Path& path, Element value, std::uint64_t max,
                                 std::uint64_t& out);

template <std::unsigned_integral T>
[[nodiscard]] bool read(Reader& reader, const Path& path, Element value, T& out) {
  std::uint64_t wide = 0;
  // Fast path: a non-negative integer within the field's width.
  if (value.type() == simdjson::dom::element_type::INT64) {
    const std::int64_t number = value.get_int64().value_unsafe();
    if (number >= 0 && static_cast<std::uint64_t>(number) <= std::numeric_limits<T>::max()) {
      out = static_cast<T>(number);
      return true;
    }
  }
  if (!read_unsigned(reader, path, value, std::numeric_limits<T>::max(), wide)) return false;
  out = static_cast<T>(wide);
  return true;
}

// The end of a lifetime in phases, 2^64 - 1 for "never ends": from version
// 2 on null or "an integer from 0 to 18446744073709551614", in version 1 any
// u64.
[[nodiscard]] bool read_lifetime_end(Reader& reader, const Path& path, Element value, std::uint64_t& out);

[[nodiscard]] bool read(Reader& reader, const Path& path, Element value, bool& out);
[[nodiscard]] bool read(Reader& reader, const Path& path, Element value, std::string& out);
[[nodiscard]] bool read(Reader& reader, const Path& path, Element value, tessel_compiler::TensorId& out);
[[nodiscard]] bool read(Reader& reader, const Path& path, Element value, tessel_compiler::OpId& out);
// A JSON object of text values; keys are unique.
[[nodiscard]] bool read(Reader& reader, const Path& path, Element value, std::map<std::string, std::string>& out);

// "{what} or null".
template <class T>
[[nodiscard]] bool read(Reader& reader, const Path& path, Element value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  T inner{};
  if (!read(reader, path, value, inner)) return false;
  out = std::move(inner);
  return true;
}

// A value to read a list item into; specialised for records without a
// default value.
template <class T>
struct Blank {
  static T make() { return T{}; }
};

[[nodiscard]] bool expect_array(Reader& reader, const Path& path, Element value, simdjson::dom::array& out);

template <class T>
[[nodiscard]] bool read(Reader& reader, const Path& path, Element value, std::vector<T>& out) {
  simdjson::dom::array array;
  if (!expect_array(reader, path, value, array)) return false;
  out.clear();
  out.reserve(array.size());
  std::size_t position = 0;
  for (Element item : array) {
    if (!read(reader, path.item(position), item, out.emplace_back(Blank<T>::make()))) return false;
    ++position;
  }
  return true;
}

// Reads member `i` of `fields` into `out`.
template <std::size_t N, class T>
[[nodiscard]] bool read_member(Reader& reader, const Path& path, const Fields<N>& fields, std::size_t i, T& out) {
  return read(reader, path.member((*fields.names)[i]), fields.values[i], out);
}

}  // namespace tessel_io::detail
