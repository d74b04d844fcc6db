/*
 * Carries out the strict JSON-to-record reading declared in the header. Nearly every helper checks
 * one JSON shape: objects with a fixed set of names, enumeration names, "type" tags, range-checked
 * unsigned integers, lifetime ends, booleans, strings, ids and string maps. Each reports a
 * mismatch through `Reader::fail` or `Reader::fail_expected`. Only the first error is kept,
 * prefixed by the JSON Pointer that `pointer_text` builds from the `Path` chain. `found_text`
 * phrases the value that was refused. When the refused value is a number too large for the parser,
 * `fail_expected` shows the number as it was written, taken from `large_numbers`.
 */
#include "json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "json_writer.hpp"

namespace tessel_io::detail {

namespace {

using simdjson::dom::element_type;

// Compared with the string's byte length; `cut_text` also cuts at 32 bytes.
constexpr std::size_t FOUND_TEXT_LIMIT = 32;  // characters of a found string shown in a message

}  // namespace

// Walks from the leaf to the root, then emits the steps in reverse. Root, then member "a", then
// item 3 gives "/a/3". Member names go through `append_pointer_member`, which escapes '~' and '/'
// and cuts long names.
std::string pointer_text(const Path& path) {
  std::vector<const Path*> steps;
  // The step without a parent is the root and adds no text.
  for (const Path* step = &path; step != nullptr && step->parent != nullptr; step = step->parent) steps.push_back(step);
  std::string text;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if ((*it)->is_index) {
      text += '/';
      text += fmt::format_int((*it)->index).str();
    } else {
      append_pointer_member(text, (*it)->key);
    }
  }
  return text;
}

std::string found_text(Element value) {
  switch (value.type()) {
    case element_type::ARRAY:
      return "an array";
    case element_type::OBJECT:
      return "an object";
    case element_type::INT64:
      return fmt::format("{}", value.get_int64().value_unsafe());
    case element_type::UINT64:
      return fmt::format("{}", value.get_uint64().value_unsafe());
    case element_type::DOUBLE: {
      // The check looks for 'e' for an exponent and 'n' for "inf" or "nan". Such texts already
      // read as non-integers.
      std::string text = fmt::format("{}", value.get_double().value_unsafe());
      // 70000.0 prints as "70000": keep it recognisable as a fraction.
      if (text.find_first_of(".en") == std::string::npos) text += ".0";
      return text;
    }
    case element_type::STRING: {
      const std::string_view text = value.get_string().value_unsafe();
      std::string quoted;
      if (text.size() <= FOUND_TEXT_LIMIT) {
        append_json_string(quoted, text);
      } else {
        // `cut_text` gives up to 32 bytes plus "...". The "..." is stripped before quoting so it
        // is not escaped. It is then put back just inside the closing quote, giving "\"<first 32
        // bytes>...\"".
        const std::string shown = cut_text(text);
        append_json_string(quoted, std::string_view(shown).substr(0, shown.size() - 3));
        quoted.insert(quoted.size() - 1, "...");
      }
      return quoted;
    }
    case element_type::BOOL:
      return value.get_bool().value_unsafe() ? "true" : "false";
    case element_type::NULL_VALUE:
      return "null";
  }
  // Reached only for a type the switch does not list.
  return "an unknown value";
}

// Only the first failure is recorded; later calls just return false. At the root the pointer is
// empty, so the message stands alone.
bool Reader::fail(const Path& path, std::string_view message) {
  if (!error) {
    const std::string pointer = pointer_text(path);
    error = tessel::Error{pointer.empty() ? std::string(message) : fmt::format("{}: {}", pointer, message)};
  }
  return false;
}

bool Reader::fail_expected(const Path& path, std::string_view expected, Element found) {
  // A number too large for the parser was read as a double. Its written text is found by comparing
  // pointer text with the pointer the syntax scanner recorded. Both are built by
  // `append_pointer_member`, so equal places give equal strings.
  if (!large_numbers.empty() && found.type() == element_type::DOUBLE) {
    const std::string pointer = pointer_text(path);
    for (const LargeNumber& number : large_numbers) {
      if (number.pointer == pointer) return fail(path, fmt::format("expected {}, found {}", expected, cut_text(number.text)));
    }
  }
  return fail(path, fmt::format("expected {}, found {}", expected, found_text(found)));
}

// Each key is matched against `names` by a linear search, and its element is stored at the
// matching position. `present` must start all false, as a fresh `Fields` does. The first missing
// required name, in `names` order, is reported at the object's own pointer.
bool object_members(Reader& reader, const Path& path, Element value, const std::string_view* names,
                    std::size_t count, Element* values, bool* present, std::uint64_t optional) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return reader.fail_expected(path, "an object", value);
  for (auto [key, member] : object) {
    const std::string_view* match = std::find(names, names + count, key);
    const Path at = path.member(key);
    if (match == names + count) {
      std::string known;
      // Builds a list of the form "\"a\", \"b\"" from every known name.
      for (std::size_t i = 0; i < count; ++i) known += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", names[i]);
      return reader.fail(at, fmt::format("unknown field, expected one of {}", known));
    }
    const auto i = static_cast<std::size_t>(match - names);
    // The parsed object can hold the same key twice; the second one is refused here.
    if (present[i]) return reader.fail(at, "duplicate field");
    present[i] = true;
    values[i] = member;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!present[i] && (optional & (std::uint64_t{1} << i)) == 0) {
      return reader.fail(path, fmt::format("missing field \"{}\"", names[i]));
    }
  }
  return true;
}

namespace {

// Same list form as the unknown-field message in `object_members`.
std::string one_of(const std::string_view* names, std::size_t count) {
  std::string text = "one of ";
  for (std::size_t i = 0; i < count; ++i) text += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", names[i]);
  return text;
}

}  // namespace

// A non-string and an unknown string get the same "expected one of ..." message.
bool read_name(Reader& reader, const Path& path, Element value, const std::string_view* names, std::size_t count,
               std::size_t& index) {
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) {
    const std::string_view* match = std::find(names, names + count, text);
    if (match != names + count) {
      index = static_cast<std::size_t>(match - names);
      return true;
    }
  }
  return reader.fail_expected(path, one_of(names, count), value);
}

// Only the "type" member is looked at; any other member is left to the caller. A bad tag is
// reported at "<path>/type".
bool read_type(Reader& reader, const Path& path, Element value, const std::string_view* types, std::size_t count,
               std::size_t& index) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return reader.fail_expected(path, "an object", value);
  Element type;
  if (object.at_key("type").get(type) != simdjson::SUCCESS) return reader.fail(path, "missing field \"type\"");
  return read_name(reader, path.member("type"), type, types, count, index);
}

// Negative integers, doubles and non-numbers all leave `fits` false. With `max` 255 and value 300
// the message is "expected an integer from 0 to 255, found 300".
bool read_unsigned(Reader& reader, const Path& path, Element value, std::uint64_t max, std::uint64_t& out) {
  bool fits = false;
  if (value.type() == element_type::INT64) {
    const std::int64_t number = value.get_int64().value_unsafe();
    fits = number >= 0 && static_cast<std::uint64_t>(number) <= max;
    out = static_cast<std::uint64_t>(number);
  } else if (value.type() == element_type::UINT64) {
    out = value.get_uint64().value_unsafe();
    fits = out <= max;
  }
  if (fits) return true;
  return reader.fail_expected(path, fmt::format("an integer from 0 to {}", max), value);
}

// From version 2 on, 2^64 - 1 stands for "never ends", so null maps to it and an explicit
// 18446744073709551615 is refused. Version 1 takes any u64 through the unsigned `read` template.
bool read_lifetime_end(Reader& reader, const Path& path, Element value, std::uint64_t& out) {
  constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
  if (reader.version < 2) return read(reader, path, value, out);
  if (value.is_null()) {
    out = NEVER;
    return true;
  }
  if (value.type() == element_type::INT64) {
    const std::int64_t number = value.get_int64().value_unsafe();
    if (number >= 0) {
      out = static_cast<std::uint64_t>(number);
      return true;
    }
  } else if (value.type() == element_type::UINT64) {
    out = value.get_uint64().value_unsafe();
    if (out < NEVER) return true;
  }
  return reader.fail_expected(path, fmt::format("an integer from 0 to {} or null", NEVER - 1), value);
}

bool read(Reader& reader, const Path& path, Element value, bool& out) {
  if (value.get_bool().get(out) == simdjson::SUCCESS) return true;
  return reader.fail_expected(path, "true or false", value);
}

bool read(Reader& reader, const Path& path, Element value, std::string& out) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return reader.fail_expected(path, "a string", value);
  // Copied, so the result does not point into the parser's storage.
  out.assign(text);
  return true;
}

bool read(Reader& reader, const Path& path, Element value, tessel_compiler::TensorId& out) {
  // Read as its `index` member, through whichever `read` overload that member's type selects.
  return read(reader, path, value, out.index);
}

bool read(Reader& reader, const Path& path, Element value, tessel_compiler::OpId& out) {
  return read(reader, path, value, out.index);
}

// `out` is cleared first. A failure part way leaves the entries read so far. Each value is
// reported at its own member pointer.
bool read(Reader& reader, const Path& path, Element value, std::map<std::string, std::string>& out) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return reader.fail_expected(path, "an object", value);
  out.clear();
  for (auto [key, member] : object) {
    const Path at = path.member(key);
    std::string text;
    if (!read(reader, at, member, text)) return false;
    if (!out.emplace(std::string(key), std::move(text)).second) return reader.fail(at, "duplicate key");
  }
  return true;
}

bool expect_array(Reader& reader, const Path& path, Element value, simdjson::dom::array& out) {
  // Anything but an array is refused with "expected an array".
  if (value.get_array().get(out) == simdjson::SUCCESS) return true;
  return reader.fail_expected(path, "an array", value);
}

}  // namespace tessel_io::detail
