// Reading every document kind: one generic reader walks the record
// descriptions of <tessel_io/descriptions.hpp>.

#include <fmt/format.h>
#include <simdjson.h>

#include "described_fields.hpp"
#include "json_reader.hpp"
#include "json_syntax.hpp"
#include "record_names.hpp"
#include "tessel_io/descriptions.hpp"
#include "tessel_io/documents.hpp"

namespace tessel_io::detail {

template <>
struct Blank<tessel_compiler::Phase> {
  static tessel_compiler::Phase make() { return tessel_compiler::Phase::Exchange{}; }
};
template <>
struct Blank<tessel_compiler::LoweredTileStep> {
  static tessel_compiler::LoweredTileStep make() { return tessel_compiler::LoweredTileStep::IdleCompute{}; }
};

// An enumeration, by its name.
template <NamedEnum Enum>
bool read(Reader& r, const Path& p, Element e, Enum& out) {
  constexpr const auto& NAMES = EnumNames<Enum>::names;
  std::size_t index = 0;
  if (!read_name(r, p, e, NAMES.data(), NAMES.size(), index)) return false;
  out = static_cast<Enum>(index);
  return true;
}

// An exchange row: a list of words or null.
bool read(Reader& r, const Path& p, Element e, tessel_compiler::ExchangeRow& row) {
  std::optional<std::vector<std::uint32_t>> words;
  if (!read(r, p, e, words)) return false;
  row = words ? tessel_compiler::make_row(std::move(*words)) : nullptr;
  return true;
}

template <DescribedRecord Record>
bool read(Reader& r, const Path& p, Element e, Record& record);

// The schedule's peak memory list: a list of {"tile", "bytes"}, each tile once.
bool read(Reader& r, const Path& p, Element e, PeakSramMap& peaks) {
  std::vector<PeakSram> entries;
  if (!read(r, p, e, entries)) return false;
  peaks.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!peaks.emplace(entries[i].tile, entries[i].bytes).second) {
      return r.fail(p.item(i).member("tile"), "duplicate tile");
    }
  }
  return true;
}

// Reads the members of `record` from `fields`, from position `next` on.
template <class Record, std::size_t N>
bool read_fields_into(Reader& r, const Path& p, const Fields<N>& fields, std::size_t& next, Record& record);

template <class Record, class Member, std::size_t N>
bool read_entry(Reader& r, const Path& p, const Fields<N>& fields, std::size_t& next, Record& record,
                const Field<Record, Member>& entry) {
  if constexpr (std::is_same_v<Member, std::uint64_t>) {
    if (entry.never_ends_as_null) {
      const std::size_t i = next++;
      return read_lifetime_end(r, p.member(entry.name), fields.values[i], record.*entry.member);
    }
  }
  return read_member(r, p, fields, next++, record.*entry.member);
}
template <class Record, class Inner, std::size_t N>
bool read_entry(Reader& r, const Path& p, const Fields<N>& fields, std::size_t& next, Record& record,
                const Inline<Record, Inner>& entry) {
  return read_fields_into(r, p, fields, next, record.*entry.member);
}

template <class Record, std::size_t N>
bool read_fields_into(Reader& r, const Path& p, const Fields<N>& fields, std::size_t& next, Record& record) {
  return std::apply([&](const auto&... entry) { return (read_entry(r, p, fields, next, record, entry) && ...); },
                    Description<Record>::fields);
}

template <DescribedRecord Record>
bool read(Reader& r, const Path& p, Element e, Record& record) {
  static constexpr auto NAMES = member_names<Record>();
  Fields<NAMES.size()> fields;
  std::size_t next = 0;
  return read_fields(r, p, e, NAMES, fields) && read_fields_into(r, p, fields, next, record);
}

// A record written as the list of its fields' values.
template <ListRecord Record>
bool read(Reader& r, const Path& p, Element e, Record& record) {
  constexpr std::size_t COUNT = std::tuple_size_v<std::remove_cvref_t<decltype(Description<Record>::fields)>>;
  simdjson::dom::array array;
  if (!expect_array(r, p, e, array)) return false;
  if (array.size() != COUNT) {
    return r.fail(p, fmt::format("expected a list of {} values, found {}", COUNT, array.size()));
  }
  std::size_t position = 0;
  const auto read_item = [&](const auto& entry) {
    const std::size_t at = position++;
    return read(r, p.item(at), array.at(at).value_unsafe(), record.*entry.member);
  };
  return std::apply([&](const auto&... entry) { return (read_item(entry) && ...); }, Description<Record>::fields);
}

// A version 2 profile report as the record: each step moves into its sample.
bool expand(Reader& r, const Path& p, CompactProfileReport&& compact, tessel_package::ProfileReport& report) {
  report.clock_hz = compact.clock_hz;
  report.tiles.clear();
  report.tiles.reserve(compact.tiles.size());
  for (std::size_t t = 0; t < compact.tiles.size(); ++t) {
    CompactTileProfile& tile = compact.tiles[t];
    if (tile.samples.size() != tile.steps.size()) {
      return r.fail(p.member("tiles").item(t).member("samples"),
                    fmt::format("expected {} samples, one per step, found {}", tile.steps.size(), tile.samples.size()));
    }
    tessel_package::TileProfile& out = report.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    out.samples.reserve(tile.samples.size());
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      out.samples.push_back({std::move(tile.steps[i]), tile.samples[i].start_cycle, tile.samples[i].end_cycle});
    }
    tile = {};  // its steps are spent: free them as we go
  }
  return true;
}

// Variant `I` of a tagged record, once its "type" has been read.
template <class Tagged, std::size_t I>
bool read_variant(Reader& r, const Path& p, Element e, Tagged& value) {
  using Alternative = std::variant_alternative_t<I, typename Tagged::Value>;
  using Described = std::remove_cvref_t<decltype(std::get<I>(Description<Tagged>::variants))>;
  static_assert(std::is_same_v<Described, Variant<Alternative>>, "variants are described in their std::variant order");
  static constexpr auto NAMES = member_names<Alternative, 1>({"type"});
  Fields<NAMES.size()> fields;
  Alternative alternative{};
  std::size_t next = 1;
  if (!(read_fields(r, p, e, NAMES, fields) && read_fields_into(r, p, fields, next, alternative))) return false;
  value = std::move(alternative);
  return true;
}

template <TaggedRecord Tagged>
bool read(Reader& r, const Path& p, Element e, Tagged& value) {
  static constexpr auto TYPES = variant_types<Tagged>();
  std::size_t type = 0;
  if (!read_type(r, p, e, TYPES.data(), TYPES.size(), type)) return false;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    static_cast<void>(((type == I ? (ok = read_variant<Tagged, I>(r, p, e, value), true) : false) || ...));
    return ok;
  }(std::make_index_sequence<variant_count<Tagged>>());
}

namespace {

std::string_view parse_error_text(simdjson::error_code error) {
  switch (error) {
    case simdjson::EMPTY:
      return "empty document";
    case simdjson::DEPTH_ERROR:
      return "nested deeper than 1024 levels";
    case simdjson::STRING_ERROR:
    case simdjson::UNESCAPED_CHARS:
      return "malformed string";
    case simdjson::UTF8_ERROR:
      return "not UTF-8";
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE:
      return "malformed or out-of-range number";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "malformed literal";
    case simdjson::CAPACITY:
      return "document larger than 4 GiB";
    case simdjson::MEMALLOC:
      return "out of memory";
    default:
      return "malformed structure";
  }
}

// The record a document of `Kind` holds: its body, or for a kind whose
// body changed, the record of version 1.
template <DocumentKind Kind>
struct DocumentRecord {
  using type = typename DocumentBody<Kind>::type;
};
template <DocumentKind Kind>
  requires ChangedSinceVersion1<Kind>
struct DocumentRecord<Kind> {
  using type = typename DocumentBody<Kind>::version_1;
};

template <class Body>
bool read_body(Reader& reader, const Path& path, Element root, Body& body) {
  static constexpr auto NAMES = member_names<Body, 2>({"kind", "version"});
  Fields<NAMES.size()> fields;
  std::size_t next = 2;
  return read_fields(reader, path, root, NAMES, fields) && read_fields_into(reader, path, fields, next, body);
}

// The body of a document of `Kind` from its parsed root: its "kind" and
// "version" are checked first, then its body's members.
template <DocumentKind Kind>
tessel::Result<typename DocumentRecord<Kind>::type> read_root(Reader& reader, Element root) {
  using Body = typename DocumentBody<Kind>::type;
  const Path path;
  const auto fail = [&]() { return tessel::unexpected(std::move(*reader.error)); };
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) {
    reader.fail_expected(path, "an object", root);
    return fail();
  }
  // Kind and version first, so that another document is named as such
  // rather than by its first unknown field.
  Element kind_value;
  Element version_value;
  const std::string_view wanted = DOCUMENT_KINDS[static_cast<std::size_t>(Kind)];
  std::string_view found_kind;
  if (object.at_key("kind").get(kind_value) != simdjson::SUCCESS) {
    reader.fail(path, "missing field \"kind\"");
    return fail();
  }
  if (kind_value.get_string().get(found_kind) != simdjson::SUCCESS || found_kind != wanted) {
    reader.fail_expected(path.member("kind"), fmt::format("\"{}\"", wanted), kind_value);
    return fail();
  }
  if (object.at_key("version").get(version_value) != simdjson::SUCCESS) {
    reader.fail(path, "missing field \"version\"");
    return fail();
  }
  constexpr std::uint64_t NEWEST = DOCUMENT_VERSION<Kind>;
  std::uint64_t version = 0;
  if (version_value.get_uint64().get(version) != simdjson::SUCCESS || version < 1 || version > NEWEST) {
    const std::string versions = NEWEST == 1   ? std::string("1")
                                 : NEWEST == 2 ? std::string("1 or 2")
                                               : fmt::format("an integer from 1 to {}", NEWEST);
    reader.fail_expected(path.member("version"), versions, version_value);
    return fail();
  }
  reader.version = version;
  typename DocumentRecord<Kind>::type record{};
  if constexpr (ChangedSinceVersion1<Kind>) {
    if (version == 1) {
      if (!read_body(reader, path, root, record)) return fail();
      return record;
    }
    Body body{};
    if (!read_body(reader, path, root, body) || !expand(reader, path, std::move(body), record)) return fail();
  } else {
    if (!read_body(reader, path, root, record)) return fail();
  }
  return record;
}

// Why the parser refused `json`, and where. A fault of the text is given
// with its place; valid JSON with numbers the parser cannot hold is read
// again with each such number in a form it can, so that the field holding
// one is blamed as it would be for any other number out of its range.
template <DocumentKind Kind>
tessel::Result<typename DocumentRecord<Kind>::type> read_refused(const std::string& json, simdjson::error_code error) {
  if (error == simdjson::CAPACITY || error == simdjson::MEMALLOC) {
    return tessel::fail("not valid JSON: {}", parse_error_text(error));
  }
  const SyntaxScan scan = scan_json(json);
  if (scan.empty) return tessel::fail("not valid JSON: empty document");
  if (scan.fault) {
    if (scan.fault->ends_early) return tessel::fail("not valid JSON: the document ends early");
    return tessel::fail("not valid JSON: {}: {}", text_position(json, scan.fault->offset), scan.fault->what);
  }
  if (!scan.large_numbers.empty()) {
    std::string replaced;
    replaced.reserve(json.size());
    std::size_t copied = 0;
    for (const LargeNumber& number : scan.large_numbers) {
      const auto at = static_cast<std::size_t>(number.text.data() - json.data());
      replaced.append(json, copied, at - copied);
      replaced += "0.5";
      copied = at + number.text.size();
    }
    replaced.append(json, copied);
    simdjson::dom::parser parser;
    Element root;
    if (parser.parse(replaced).get(root) == simdjson::SUCCESS) {
      Reader reader;
      reader.large_numbers = scan.large_numbers;
      auto body = read_root<Kind>(reader, root);
      if (!body) return body;
    }
  }
  return tessel::fail("not valid JSON: {}", parse_error_text(error));
}

// The text is parsed into a document of its own and the parser dropped
// before the records are built: the records are read from the document's
// tape and strings alone, and the parser's buffers (the index of the text's
// structural characters, 4 bytes each, and a padded copy of a text without
// room for padding) would otherwise stay beside the records at the peak.
template <DocumentKind Kind>
tessel::Result<typename DocumentRecord<Kind>::type> read_document(const std::string& json) {
  simdjson::dom::document document;
  Element root;
  {
    simdjson::dom::parser parser;
    if (const auto error = parser.parse_into_document(document, json).get(root); error != simdjson::SUCCESS) {
      return read_refused<Kind>(json, error);
    }
  }
  Reader reader;
  return read_root<Kind>(reader, root);
}

}  // namespace

}  // namespace tessel_io::detail

namespace tessel_io {

using detail::read_document;

tessel::Result<tessel_compiler::Schedule> read_schedule(const std::string& json) {
  TESSEL_TRY(document, read_document<DocumentKind::Schedule>(json));
  return std::move(document.schedule);
}

tessel::Result<tessel_runtime::ExecutableGraph> read_executable_graph(const std::string& json) {
  return read_document<DocumentKind::ExecutableGraph>(json);
}

tessel::Result<std::vector<tessel_compiler::LoweredTileProgram>> read_tile_programs(const std::string& json) {
  TESSEL_TRY(document, read_document<DocumentKind::TilePrograms>(json));
  return std::move(document.programs);
}

tessel::Result<tessel_runtime::ProfileLayout> read_profile_layout(const std::string& json) {
  return read_document<DocumentKind::ProfileLayout>(json);
}

tessel::Result<tessel_package::ProfileReport> read_profile_report(const std::string& json) {
  return read_document<DocumentKind::ProfileReport>(json);
}

tessel::Result<tessel_package::memory_profile::MemoryProfile> read_memory_profile(const std::string& json) {
  return read_document<DocumentKind::MemoryProfile>(json);
}

}  // namespace tessel_io
