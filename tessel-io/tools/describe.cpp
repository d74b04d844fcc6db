// tessel_io_describe: the JSON Schemas of every document kind and the field
// tables of docs/FORMATS.md, made from the record descriptions of
// <tessel_io/descriptions.hpp>.
//
//   tessel_io_describe schemas DIR [--check]   DIR/<kind>.schema.json
//   tessel_io_describe formats FILE [--check]  the generated blocks of FILE
//
// Without --check the files are written; with it they are compared, and the
// exit status is 1 when one differs from what the descriptions say (run the
// command without --check and commit the result).

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessel_io/descriptions.hpp"
#include "tessel_io/documents.hpp"

namespace {

using namespace tessel_io;

// ---- a small ordered JSON tree, printed as `json.dumps(indent=2)` prints ----

struct Json {
  enum class Kind { Object, Array, String, Number, Bool };
  // A default-constructed value is an empty object, which is what object() returns and what print
  // shows as {}.
  Kind kind = Kind::Object;
  std::vector<std::string> keys;                      // Object: member names, in order
  std::vector<Json> values;                           // Object: member values, by position in `keys`
  std::vector<Json> items;                            // Array
  // Numbers and booleans keep their printed form, so print copies them unchanged.
  std::string text;                                   // String; Number and Bool as written

  static Json object() { return {}; }
  static Json array() { return make(Kind::Array, {}); }
  static Json string(std::string_view value) { return make(Kind::String, std::string(value)); }
  // Unsigned and signed values are formatted as integers, so the full ranges, such as
  // 18446744073709551615 or the i64 minimum, print exactly.
  static Json number(std::uint64_t value) { return make(Kind::Number, fmt::format("{}", value)); }
  static Json signed_number(std::int64_t value) { return make(Kind::Number, fmt::format("{}", value)); }
  static Json boolean(bool value) { return make(Kind::Bool, value ? "true" : "false"); }

  // Appends without looking for an existing key, so setting a key twice prints it twice; returning
  // *this lets calls chain.
  Json& set(std::string_view key, Json value) {
    keys.emplace_back(key);
    values.push_back(std::move(value));
    return *this;
  }

 private:
  static Json make(Kind kind, std::string text) {
    Json value;
    value.kind = kind;
    value.text = std::move(text);
    return value;
  }
};

void print_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // The cast makes bytes from 0x80 on compare as 128 to 255 instead of as negative values of a
    // signed char.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x80) {
      // The descriptions are ASCII; a byte outside it would be a mistake there.
      out += fmt::format("\\u{:04x}", byte);
    } else {
      out += c;
    }
  }
  out += '"';
}

// Indents two spaces per level, prints empty objects and arrays as {} and [] on one line, and puts
// a comma after every member but the last; {"a": 1} at depth 0 becomes three lines: {, then two
// spaces and "a": 1, then }.
void print(std::string& out, const Json& value, std::size_t depth) {
  const auto indent = [&](std::size_t level) { out.append(2 * level, ' '); };
  switch (value.kind) {
    case Json::Kind::String:
      print_string(out, value.text);
      return;
    case Json::Kind::Number:
    case Json::Kind::Bool:
      out += value.text;
      return;
    case Json::Kind::Object:
      if (value.keys.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < value.keys.size(); ++i) {
        indent(depth + 1);
        print_string(out, value.keys[i]);
        out += ": ";
        print(out, value.values[i], depth + 1);
        out += i + 1 < value.keys.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += '}';
      return;
    case Json::Kind::Array:
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        indent(depth + 1);
        print(out, value.items[i], depth + 1);
        out += i + 1 < value.items.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += ']';
      return;
  }
}

// ---- JSON Schemas ----

template <class T>
struct IsVector : std::false_type {};
// The two traits peel std::vector and std::optional, so schemas and type names recurse into the
// element type.
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Item = T;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

// Both ID types are given the full u64 range in the schemas and the type "u64" in the tables.
template <class T>
constexpr bool IS_ID = std::is_same_v<T, tessel_compiler::TensorId> || std::is_same_v<T, tessel_compiler::OpId>;

// The description is appended as the last member, which the optional case of value_schema relies
// on when it removes it.
Json described(Json schema, std::string_view description) {
  schema.set("description", Json::string(description));
  return schema;
}

Json unsigned_schema(std::uint64_t max) {
  return Json::object().set("type", Json::string("integer")).set("minimum", Json::number(0)).set("maximum", Json::number(max));
}

Json array_schema(Json items) { return Json::object().set("type", Json::string("array")).set("items", std::move(items)); }

// Allows null or the inner schema; the description goes on the outer object, not on either choice.
Json nullable(Json inner, std::string_view description) {
  Json choices = Json::array();
  choices.items.push_back(Json::object().set("type", Json::string("null")));
  choices.items.push_back(std::move(inner));
  return described(Json::object().set("oneOf", std::move(choices)), description);
}

// Forward declarations, since value_schema and these record schema builders call each other.
template <class T>
Json record_schema();
template <class T>
Json tagged_schema();
template <class T>
Json list_record_schema();

// The schema of a value of type T, described by `unit` (and `item_unit` for
// the items of a list of numbers); records carry their own meaning.
template <class T>
Json value_schema(std::string_view unit, std::string_view item_unit) {
  // The order of the tests matters: bool counts as an unsigned type, so without this branch first
  // a bool would get an integer schema from 0 to 1.
  if constexpr (std::is_same_v<T, bool>) {
    return described(Json::object().set("type", Json::string("boolean")), unit);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return described(Json::object()
                         .set("type", Json::string("integer"))
                         .set("minimum", Json::signed_number(std::numeric_limits<std::int64_t>::min()))
                         .set("maximum", Json::signed_number(std::numeric_limits<std::int64_t>::max())),
                     unit);
  } else if constexpr (std::is_same_v<T, double>) {
    return described(Json::object().set("type", Json::string("number")), unit);
  } else if constexpr (std::is_unsigned_v<T>) {
    // The maximum follows the width, for example 65535 for std::uint16_t and 4294967295 for
    // std::uint32_t.
    return described(unsigned_schema(std::numeric_limits<T>::max()), unit);
  } else if constexpr (IS_ID<T>) {
    return described(unsigned_schema(std::numeric_limits<std::uint64_t>::max()), unit);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return described(Json::object().set("type", Json::string("string")), unit);
  } else if constexpr (NamedEnum<T>) {
    Json names = Json::array();
    for (const std::string_view name : EnumNames<T>::names) names.items.push_back(Json::string(name));
    return described(Json::object().set("enum", std::move(names)), unit);
  } else if constexpr (std::is_same_v<T, tessel_compiler::Metadata>) {
    return described(Json::object()
                         .set("type", Json::string("object"))
                         .set("additionalProperties", Json::object().set("type", Json::string("string"))),
                     unit);
  } else if constexpr (std::is_same_v<T, tessel_compiler::ExchangeRow>) {
    // The row is null or a list of u32 values, with item_unit describing each value.
    return nullable(array_schema(value_schema<std::uint32_t>(item_unit, {})), unit);
  } else if constexpr (std::is_same_v<T, PeakSramMap>) {
    return described(array_schema(record_schema<PeakSram>()), unit);
  } else if constexpr (IsOptional<T>::value) {
    // For inner schemas made by described(), the description is the last member, so popping it
    // leaves the text only once, on the nullable wrapper.
    Json inner = value_schema<typename IsOptional<T>::Inner>(unit, item_unit);
    inner.keys.pop_back();  // the description moves to the choice
    inner.values.pop_back();
    return nullable(std::move(inner), unit);
  } else if constexpr (IsVector<T>::value) {
    // The items take item_unit as their description and get no item unit of their own.
    return described(array_schema(value_schema<typename IsVector<T>::Item>(item_unit, {})), unit);
  } else if constexpr (TaggedRecord<T>) {
    return tagged_schema<T>();
  } else if constexpr (ListRecord<T>) {
    return list_record_schema<T>();
  } else {
    // Any field type not matched above becomes a compile error unless it is a described record.
    static_assert(DescribedRecord<T>, "every field type has a JSON form");
    return record_schema<T>();
  }
}

template <class Record>
void add_properties(Json& properties, Json& required);

// Every field is listed as required, optional ones included: they must be present, though their
// value may be null.
template <class Record, class Member>
void add_property(Json& properties, Json& required, const Field<Record, Member>& entry) {
  // For these fields the member's own type is ignored and the schema is always null or a u64.
  if (entry.never_ends_as_null) {
    // Both versions: null (2) and 18446744073709551615 (1) for "never ends".
    properties.set(entry.name, nullable(unsigned_schema(std::numeric_limits<std::uint64_t>::max()), entry.unit));
  } else {
    properties.set(entry.name, value_schema<Member>(entry.unit, entry.item_unit));
  }
  required.items.push_back(Json::string(entry.name));
}
// Inline members flatten the inner record's fields into the same properties and required lists as
// the outer record's.
template <class Record, class Inner>
void add_property(Json& properties, Json& required, const Inline<Record, Inner>&) {
  add_properties<Inner>(properties, required);
}

template <class Record>
void add_properties(Json& properties, Json& required) {
  // The fold runs over the fields in their declared order, which is the order the properties are
  // printed in.
  std::apply([&](const auto&... entry) { (add_property(properties, required, entry), ...); },
             Description<Record>::fields);
}

// An object schema of `Record`'s fields after the `leading` properties.
template <class Record>
Json object_schema(std::string_view description, std::vector<std::pair<std::string, Json>> leading = {}) {
  Json properties = Json::object();
  Json required = Json::array();
  for (auto& [name, schema] : leading) {
    required.items.push_back(Json::string(name));
    properties.set(name, std::move(schema));
  }
  add_properties<Record>(properties, required);
  return Json::object()
      .set("type", Json::string("object"))
      .set("description", Json::string(description))
      .set("properties", std::move(properties))
      .set("required", std::move(required))
      .set("additionalProperties", Json::boolean(false));
}

template <class T>
Json record_schema() {
  return object_schema<T>(Description<T>::meaning);
}

// A list of the record's fields' values, in field order.
template <class T>
Json list_record_schema() {
  // Draft-07 tuple form: one schema per field in field order, with minItems and maxItems both
  // equal to the field count, so a record of three fields is exactly a three-element array.
  Json items = Json::array();
  std::apply([&](const auto&... entry) {
    (items.items.push_back(value_schema<std::remove_cvref_t<decltype(std::declval<T>().*entry.member)>>(entry.unit, {})), ...);
  }, Description<T>::fields);
  const std::uint64_t count = items.items.size();
  return Json::object()
      .set("type", Json::string("array"))
      .set("description", Json::string(Description<T>::meaning))
      .set("items", std::move(items))
      .set("minItems", Json::number(count))
      .set("maxItems", Json::number(count))
      .set("additionalItems", Json::boolean(false));
}

template <class T>
Json tagged_schema() {
  // Each variant becomes an object schema whose leading "type" property is pinned to the variant's
  // name and whose description reads "meaning: type".
  Json choices = Json::array();
  std::apply(
      [&](const auto&... variant) {
        (choices.items.push_back(object_schema<typename std::remove_cvref_t<decltype(variant)>::Alternative>(
             fmt::format("{}: {}", Description<T>::meaning, variant.type),
             {{"type", Json::object().set("const", Json::string(variant.type))}})),
         ...);
      },
      Description<T>::variants);
  return Json::object().set("description", Json::string(Description<T>::meaning)).set("oneOf", std::move(choices));
}

// The schema of `Body` as a document of `kind` of the given versions.
template <class Body>
Json body_schema(std::string_view kind, std::uint64_t first, std::uint64_t last) {
  // A single version becomes a const; a range becomes an enum of every number in it, for example 2
  // to 4 giving [2, 3, 4].
  Json version = Json::object();
  if (first == last) {
    version.set("const", Json::number(first));
  } else {
    Json versions = Json::array();
    for (std::uint64_t v = first; v <= last; ++v) versions.items.push_back(Json::number(v));
    version.set("enum", std::move(versions));
  }
  return object_schema<Body>(Description<Body>::meaning,
                             {{"kind", Json::object().set("const", Json::string(kind))}, {"version", std::move(version)}});
}

// Every version a reader reads: one schema where the body is the same in
// all (a lifetime end then takes null or 18446744073709551615 in either),
// else one choice per body.
template <DocumentKind Kind>
std::string document_schema() {
  using Body = typename DocumentBody<Kind>::type;
  constexpr std::uint64_t NEWEST = DOCUMENT_VERSION<Kind>;
  const std::string_view kind = document_kind_name(Kind);
  Json schema;
  // For kinds whose body changed, the newest body covers versions 2 to NEWEST and the version-1
  // body covers version 1 alone.
  if constexpr (ChangedSinceVersion1<Kind>) {
    using First = typename DocumentBody<Kind>::version_1;
    Json choices = Json::array();
    choices.items.push_back(body_schema<Body>(kind, 2, NEWEST));
    choices.items.push_back(body_schema<First>(kind, 1, 1));
    schema.set("oneOf", std::move(choices));
  } else {
    schema = body_schema<Body>(kind, 1, NEWEST);
  }
  // Members print in insertion order, so $schema and title come after the body's members or after
  // oneOf.
  schema.set("$schema", Json::string("http://json-schema.org/draft-07/schema#"));
  // With NEWEST equal to 3, the title reads "tessel K document, versions 1 to 3" for a kind named
  // K.
  schema.set("title", Json::string(NEWEST == 1 ? fmt::format("tessel {} document, version 1", kind)
                                                : fmt::format("tessel {} document, versions 1 to {}", kind, NEWEST)));
  std::string text;
  print(text, schema, 0);
  // print adds no final newline, so one is added here.
  return text + '\n';
}

// ---- the field tables of docs/FORMATS.md ----

template <class T>
std::string type_text() {
  // bool is tested before the unsigned branch, which would otherwise name it "u8".
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "i64";
  } else if constexpr (std::is_same_v<T, double>) {
    return "number";
  } else if constexpr (std::is_unsigned_v<T>) {
    // The name comes from the width in bits, for example std::uint32_t giving "u32".
    return fmt::format("u{}", 8 * sizeof(T));
  } else if constexpr (IS_ID<T>) {
    return "u64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (NamedEnum<T>) {
    std::string text;
    const auto& names = EnumNames<T>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The first name gets no separator, the last gets " or " and the others ", "; the names a, b
      // and c give `"a"`, `"b"` or `"c"`.
      text += fmt::format("{}`\"{}\"`", i == 0 ? "" : i + 1 == names.size() ? " or " : ", ", names[i]);
    }
    return text;
  } else if constexpr (std::is_same_v<T, tessel_compiler::Metadata>) {
    return "object of strings";
  } else if constexpr (std::is_same_v<T, tessel_compiler::ExchangeRow>) {
    return "list of u32 or `null`";
  } else if constexpr (std::is_same_v<T, PeakSramMap>) {
    return "list of PeakSram";
  } else if constexpr (IsOptional<T>::value) {
    return type_text<typename IsOptional<T>::Inner>() + " or `null`";
  } else if constexpr (IsVector<T>::value) {
    return "list of " + type_text<typename IsVector<T>::Item>();
  } else {
    // The remaining types are records, named by their description.
    return std::string(Description<T>::name);
  }
}

// Records reached from a document, each once, in the order first met.
struct Tables {
  // Records are matched by their description name, so a record already here gets no second table.
  std::vector<std::string_view> done;
  std::string text;
};

template <class T>
void add_tables(Tables& tables);

template <class Record>
void add_rows(std::string& rows, Tables& tables);

template <class Record, class Member>
void add_row(std::string& rows, Tables& tables, const Field<Record, Member>& entry) {
  std::string unit(entry.unit);
  // A list of numbers gets its item unit in parentheses, for example "bytes (each: cycles)".
  if (!entry.item_unit.empty()) unit += fmt::format(" (each: {})", entry.item_unit);
  const std::string type = entry.never_ends_as_null ? type_text<Member>() + " or `null` (version 2 on)" : type_text<Member>();
  rows += fmt::format("| `{}` | {} | {} |\n", entry.name, type, unit);
  // Records this member names are added to the nested tables after the current row.
  add_tables<Member>(tables);
}
template <class Record, class Inner>
void add_row(std::string& rows, Tables& tables, const Inline<Record, Inner>&) {
  add_rows<Inner>(rows, tables);
}

template <class Record>
void add_rows(std::string& rows, Tables& tables) {
  std::apply([&](const auto&... entry) { (add_row(rows, tables, entry), ...); }, Description<Record>::fields);
}

constexpr std::string_view TABLE_HEAD = "| field | type | unit / meaning |\n|---|---|---|\n";

// The table of `Record` under `heading`, then the tables of the records it
// names that have none yet.
template <class Record>
std::string record_table(std::string_view heading, Tables& tables) {
  std::string rows;
  // The nested tables go into a separate text that shares the done list, so they are printed after
  // this record's whole table rather than between its rows.
  Tables inner{tables.done, {}};
  add_rows<Record>(rows, inner);
  // Copying the list back keeps later siblings from printing the records this table already
  // covered.
  tables.done = inner.done;
  // A record without fields still gets its heading, followed by its nested tables.
  if (rows.empty()) return fmt::format("{}: no other fields.\n\n{}", heading, inner.text);
  return fmt::format("{}:\n\n{}{}\n{}", heading, TABLE_HEAD, rows, inner.text);
}

template <class T>
void add_tables(Tables& tables) {
  // Options, lists and the peak map give the tables of their element type; types that are not
  // records add nothing.
  if constexpr (IsOptional<T>::value) {
    add_tables<typename IsOptional<T>::Inner>(tables);
  } else if constexpr (IsVector<T>::value) {
    add_tables<typename IsVector<T>::Item>(tables);
  } else if constexpr (std::is_same_v<T, PeakSramMap>) {
    add_tables<PeakSram>(tables);
  } else if constexpr (DescribedRecord<T> || TaggedRecord<T>) {
    const std::string_view name = Description<T>::name;
    for (const std::string_view done : tables.done) {
      if (done == name) return;
    }
    tables.done.push_back(name);
    if constexpr (TaggedRecord<T>) {
      // Every variant first, then the records they name.
      tables.text += fmt::format("**{}**, by its `\"type\"`:\n\n", name);
      // inner carries the done list from one variant to the next, so a record named by two
      // variants gets one table.
      Tables inner{tables.done, {}};
      std::apply(
          [&](const auto&... variant) {
            ((tables.text += record_table<typename std::remove_cvref_t<decltype(variant)>::Alternative>(
                  fmt::format("- `\"{}\"`, {}", variant.type,
                              Description<typename std::remove_cvref_t<decltype(variant)>::Alternative>::meaning),
                  inner)),
             ...);
          },
          Description<T>::variants);
      tables.done = inner.done;
      tables.text += inner.text;
    } else {
      // Plain records get their heading and table directly in the shared text.
      tables.text += record_table<T>(fmt::format("**{}**, {}", name, Description<T>::meaning), tables);
    }
  }
}

template <class Body>
std::string body_tables(std::vector<std::string_view>& done) {
  // The done list goes in and comes back, so a record described under an earlier document gets no
  // second table under a later one.
  Tables tables{done, {}};
  std::string text = record_table<Body>("The members after `kind` and `version`", tables);
  done = tables.done;
  return text;
}

template <DocumentKind Kind>
std::string document_tables(std::vector<std::string_view>& done) {
  return body_tables<typename DocumentBody<Kind>::type>(done);
}

// ---- files ----

std::optional<std::string> read_text(const std::filesystem::path& path) {
  // Binary mode keeps line endings unchanged, so the comparison in put is byte for byte; a file
  // that cannot be opened gives nullopt.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` to `path`, or with `check` compares; false when they differ.
bool put(const std::filesystem::path& path, const std::string& text, bool check) {
  if (check) {
    // A file that cannot be read gives nullopt, which never equals the text, so it counts as
    // differing.
    if (read_text(path) == text) return true;
    fmt::print(stderr, "{} is not what the record descriptions say; run tessel_io_describe without --check\n",
               path.string());
    return false;
  }
  std::ofstream(path, std::ios::binary) << text;
  return true;
}

template <std::size_t... I>
bool put_schemas(const std::filesystem::path& dir, bool check, std::index_sequence<I...>) {
  // put is evaluated before && ok, so every kind is still written or checked after one fails, and
  // every mismatch is reported.
  bool ok = true;
  ((ok = put(dir / fmt::format("{}.schema.json", document_kind_name(ALL_DOCUMENT_KINDS[I])),
             document_schema<ALL_DOCUMENT_KINDS[I]>(), check) &&
         ok),
   ...);
  return ok;
}

constexpr std::string_view BEGIN = "<!-- generated from tessel-io/include/tessel_io/descriptions.hpp: ";
constexpr std::string_view END = "<!-- end of generated fields -->";

// Replaces the block after the begin marker named `name` with `tables`.
void replace_block(std::string& text, bool& ok, std::string_view name, const std::string& tables) {
  // The marker includes its newline, so the replaced block starts on the line after it.
  const std::string begin = fmt::format("{}{} -->\n", BEGIN, name);
  const std::size_t start = text.find(begin);
  // The end marker is searched for only after the begin marker; a missing begin marker leaves end
  // at npos as well.
  const std::size_t end = start == std::string::npos ? start : text.find(END, start);
  if (end == std::string::npos) {
    fmt::print(stderr, "no block \"{}\" ... \"{}\"\n", begin.substr(0, begin.size() - 1), END);
    ok = false;
    return;
  }
  // Only the text between the two markers is replaced and both markers stay; with the begin marker
  // at 100, its length 80 and the end marker at 300, the 120 characters from 180 are replaced.
  text.replace(start + begin.size(), end - start - begin.size(), tables);
}

// Replaces the block after each document's begin marker with its tables.
template <std::size_t... I>
std::optional<std::string> formats_text(std::string text, std::index_sequence<I...>) {
  std::vector<std::string_view> done;
  bool ok = true;
  const auto replace = [&](DocumentKind kind, const std::string& tables) {
    replace_block(text, ok, document_kind_name(kind), tables);
  };
  (replace(ALL_DOCUMENT_KINDS[I], document_tables<ALL_DOCUMENT_KINDS[I]>(done)), ...);
  // The version 1 bodies of the kinds whose body changed, after all others.
  const auto replace_first = [&]<DocumentKind Kind>(std::integral_constant<DocumentKind, Kind>) {
    if constexpr (ChangedSinceVersion1<Kind>) {
      replace_block(text, ok, fmt::format("{} version 1", document_kind_name(Kind)),
                    body_tables<typename DocumentBody<Kind>::version_1>(done));
    }
  };
  (replace_first(std::integral_constant<DocumentKind, ALL_DOCUMENT_KINDS[I]>()), ...);
  if (!ok) return std::nullopt;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // --check is accepted only as the third argument; three arguments with anything else there lead
  // to the usage message.
  const bool check = args.size() == 3 && args[2] == "--check";
  // When there are too few arguments the first test is already true, so args[0] is never read.
  if ((args.size() != 2 && !check) || (args[0] != "schemas" && args[0] != "formats")) {
    fmt::print(stderr, "usage: tessel_io_describe schemas DIR [--check]\n       tessel_io_describe formats FILE [--check]\n");
    return 2;
  }
  const std::filesystem::path path(args[1]);
  constexpr auto KINDS = std::make_index_sequence<ALL_DOCUMENT_KINDS.size()>();
  // For schemas the exit status is 1 when any file differs or is missing in check mode, else 0.
  if (args[0] == "schemas") return put_schemas(path, check, KINDS) ? 0 : 1;
  const auto current = read_text(path);
  if (!current) {
    fmt::print(stderr, "cannot read {}\n", path.string());
    return 2;
  }
  const auto text = formats_text(*current, KINDS);
  // A missing block marker has already been reported; it exits with 2, like an unreadable file.
  if (!text) return 2;
  return put(path, *text, check) ? 0 : 1;
}
