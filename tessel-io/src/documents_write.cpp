// Writing every document kind: one generic writer walks the record
// descriptions of <tessel_io/descriptions.hpp>.

#include <array>
#include <concepts>
#include <limits>
#include <string>

#include "described_fields.hpp"
#include "json_writer.hpp"
#include "parser_padding.hpp"
#include "record_names.hpp"
#include "tessel_io/descriptions.hpp"
#include "tessel_io/documents.hpp"
#include "tessel_io/reports.hpp"

namespace tessel_io {

namespace {

using detail::JsonWriter;
using detail::Layout;

using detail::PARSER_PADDING;

// Every overload is declared first: the ones for lists and records call
// each other.
template <std::unsigned_integral T>
void write(JsonWriter& out, const T& number, Layout);
template <std::signed_integral T>
void write(JsonWriter& out, const T& number, Layout);
template <NamedEnum Enum>
void write(JsonWriter& out, const Enum& value, Layout);
template <class T>
void write(JsonWriter& out, const std::optional<T>& value, Layout lists);
template <class T>
void write(JsonWriter& out, std::span<const T> items, Layout lists);
template <class T>
void write(JsonWriter& out, const std::vector<T>& items, Layout lists);
template <DescribedRecord Record>
void write(JsonWriter& out, const Record& record, Layout);
template <ListRecord Record>
void write(JsonWriter& out, const Record& record, Layout);
template <TaggedRecord Tagged>
void write(JsonWriter& out, const Tagged& value, Layout);

// Each `write` puts one value; `lists` is the layout of the lists it holds
// (one item per line inside a multiline record, else on one line).
template <std::unsigned_integral T>
void write(JsonWriter& out, const T& number, Layout) {
  // Every unsigned width is widened to 64 bits, so one writer call serves all of them; brace
  // initialisation refuses any type that would not fit.
  out.value(std::uint64_t{number});
}
template <std::signed_integral T>
void write(JsonWriter& out, const T& number, Layout) {
  // Signed widths are widened to 64 bits in the same way and keep their sign.
  out.signed_value(std::int64_t{number});
}
void write(JsonWriter& out, const double& number, Layout) { out.real_value(number); }
void write(JsonWriter& out, const bool& flag, Layout) { out.value(flag); }
void write(JsonWriter& out, const std::string& text, Layout) { out.value(std::string_view(text)); }
// An id is written as its bare index, not as an object.
void write(JsonWriter& out, const tessel_compiler::TensorId& id, Layout) { out.value(id.index); }
void write(JsonWriter& out, const tessel_compiler::OpId& id, Layout) { out.value(id.index); }


template <NamedEnum Enum>
void write(JsonWriter& out, const Enum& value, Layout) {
  // The name is looked up by the enumerator's value, which must be below the count of names; the
  // reader casts the name's position back, so both sides depend on the same order in `EnumNames`.
  out.value(EnumNames<Enum>::names[static_cast<std::size_t>(value)]);
}

template <class T>
void write(JsonWriter& out, const std::optional<T>& value, Layout lists) {
  // An empty optional is written as null, and a present one passes the layout through unchanged.
  if (value) {
    write(out, *value, lists);
  } else {
    out.null();
  }
}

template <class T>
void write(JsonWriter& out, const std::vector<T>& items, Layout lists) {
  // Vectors forward to the span overload, so every list is written by one function.
  write(out, std::span<const T>(items), lists);
}

void write(JsonWriter& out, const tessel_compiler::Metadata& metadata, Layout) {
  // Each metadata value is written as a string, in the map's iteration order.
  out.begin_object();
  for (const auto& [name, value] : metadata) out.member(name, std::string_view(value));
  out.end_object();
}

void write(JsonWriter& out, const tessel_compiler::ExchangeRow& row, Layout lists) {
  // A null row is written as null; the reader turns null back into nullptr and a list into
  // `make_row`.
  if (row == nullptr) {
    out.null();
  } else {
    write(out, *row, lists);
  }
}

template <class T>
void write(JsonWriter& out, std::span<const T> items, Layout lists) {
  // Only this list takes `lists`: its items always get `Layout::Inline`, so any lists nested
  // inside them stay on one line.
  out.begin_array(lists);
  for (const T& item : items) write(out, item, Layout::Inline);
  out.end_array();
}

void write(JsonWriter& out, const PeakSramMap& peaks, Layout lists) {
  out.begin_array(lists);
  // Each map entry is written as a {"tile", "bytes"} record, which is the list the reader rebuilds
  // and checks for duplicate tiles.
  for (const auto& [tile, bytes] : peaks) write(out, PeakSram{tile, bytes}, Layout::Inline);
  out.end_array();
}

template <class Record>
void write_fields(JsonWriter& out, const Record& record);

template <class Record, class Member>
void write_entry(JsonWriter& out, const Record& record, const Field<Record, Member>& entry, Layout lists) {
  out.key(entry.name);
  if constexpr (std::is_same_v<Member, std::uint64_t>) {
    // For a field marked `never_ends_as_null`, the largest uint64 means the lifetime never ends
    // and is written as null. For example, 18446744073709551615 becomes null while 42 stays 42. On
    // reading, `read_lifetime_end` handles that member.
    if (entry.never_ends_as_null && record.*entry.member == std::numeric_limits<std::uint64_t>::max()) {
      out.null();
      return;
    }
  }
  write(out, record.*entry.member, lists);
}
template <class Record, class Inner>
void write_entry(JsonWriter& out, const Record& record, const Inline<Record, Inner>& entry, Layout) {
  // An inline entry splices the inner record's members into the object already open, with no key
  // of its own, just as `field_count` counts them.
  write_fields(out, record.*entry.member);
}

// The members of `record`, into the object already begun.
template <class Record>
void write_fields(JsonWriter& out, const Record& record) {
  // This is the flag of the record being written, so an inlined record's lists follow its own
  // description, not the outer one's.
  constexpr Layout LISTS = Description<Record>::multiline ? Layout::Multiline : Layout::Inline;
  std::apply([&](const auto&... entry) { (write_entry(out, record, entry, LISTS), ...); },
             Description<Record>::fields);
}

template <class Record>
constexpr Layout object_layout() {
  return Description<Record>::multiline ? Layout::Multiline : Layout::Inline;
}

template <DescribedRecord Record>
void write(JsonWriter& out, const Record& record, Layout) {
  // The incoming layout is ignored: a record's braces always follow its own description.
  out.begin_object(object_layout<Record>());
  write_fields(out, record);
  out.end_object();
}

// A record written as the list of its fields' values.
template <ListRecord Record>
void write(JsonWriter& out, const Record& record, Layout) {
  // Values are written by position in description order, always on one line; the reader checks
  // that the count matches and reads them back by position.
  out.begin_array(Layout::Inline);
  std::apply([&](const auto&... entry) { (write(out, record.*entry.member, Layout::Inline), ...); },
             Description<Record>::fields);
  out.end_array();
}

template <TaggedRecord Tagged>
void write(JsonWriter& out, const Tagged& value, Layout) {
  out.begin_object(object_layout<Tagged>());
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    const auto write_variant = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      using Alternative = std::variant_alternative_t<J, typename Tagged::Value>;
      // Each alternative index is tried in turn. Only the alternative actually held has a non-null
      // `get_if`, so only that one writes its "type" and then its fields. "type" comes first, as
      // the reader's leading name expects.
      const auto* alternative = value.template get_if<Alternative>();
      if (alternative == nullptr) return;
      out.member("type", std::get<J>(Description<Tagged>::variants).type);
      write_fields(out, *alternative);
    };
    (write_variant(std::integral_constant<std::size_t, I>()), ...);
  }(std::make_index_sequence<detail::variant_count<Tagged>>());
  out.end_object();
}

// A whole document: its kind and version, then what `members` writes.
template <class Members>
std::string document_text(DocumentKind kind, Members&& members) {
  std::string text;
  {
    // The writer lives in its own scope and is closed before the trailing newline is appended to
    // `text`.
    JsonWriter out(text);
    out.begin_object(Layout::Multiline);
    out.member("kind", document_kind_name(kind));
    // Only the newest version is written, while the reader accepts any version from 1 up to it.
    out.member("version", document_version(kind));
    members(out);
    out.end_object();
  }
  text += '\n';
  // The spare capacity lets the reader's parser pad the text in place instead of making a padded
  // copy.
  text.reserve(text.size() + PARSER_PADDING);
  return text;
}

template <DocumentKind Kind>
std::string write_document(const typename DocumentBody<Kind>::type& body) {
  // The body's members go straight into the document object, after "kind" and "version".
  return document_text(Kind, [&](JsonWriter& out) { write_fields(out, body); });
}

// A document whose body has one member, written from `value` in place of a
// body record that would hold a copy of it.
template <DocumentKind Kind, class Value>
std::string write_single_member_document(const Value& value) {
  using Body = typename DocumentBody<Kind>::type;
  // The single key is the body's only field name, and the value is written under the body's
  // layout. A schedule or a span of programs is therefore written without first being copied into
  // a body record.
  static_assert(detail::field_count<Body>() == 1);
  return document_text(Kind, [&](JsonWriter& out) {
    out.key(std::get<0>(Description<Body>::fields).name);
    write(out, value, object_layout<Body>());
  });
}

// The report as version 2 holds it: each sample's step moves to the tile's
// list of steps.
CompactProfileReport compact(const tessel_package::ProfileReport& report) {
  // `compact` splits each sample into a parallel entry in `steps` and a {start, end} pair, with
  // one of each per sample. The reader's `expand` checks that these counts match and moves the
  // pieces back together. Here the steps are copied, because the report is const.
  CompactProfileReport out{report.clock_hz, {}};
  out.tiles.reserve(report.tiles.size());
  for (const tessel_package::TileProfile& tile : report.tiles) {
    CompactTileProfile& compact_tile = out.tiles.emplace_back();
    compact_tile.physical_tile = tile.physical_tile;
    compact_tile.steps.reserve(tile.samples.size());
    compact_tile.samples.reserve(tile.samples.size());
    for (const tessel_package::CycleSample& sample : tile.samples) {
      compact_tile.steps.push_back(sample.step);
      compact_tile.samples.push_back({sample.start_cycle, sample.end_cycle});
    }
  }
  return out;
}

template <std::size_t... I>
constexpr std::array<std::uint64_t, sizeof...(I)> versions(std::index_sequence<I...>) {
  // `VERSIONS` is indexed by position in `ALL_DOCUMENT_KINDS`, while `document_version` indexes it
  // by the kind's value, so that list must keep the enumeration's order.
  return {DOCUMENT_VERSION<ALL_DOCUMENT_KINDS[I]>...};
}
constexpr auto VERSIONS = versions(std::make_index_sequence<ALL_DOCUMENT_KINDS.size()>());

}  // namespace

std::string_view document_kind_name(DocumentKind kind) noexcept {
  // This is the same table the reader compares a document's "kind" against.
  return detail::DOCUMENT_KINDS[static_cast<std::size_t>(kind)];
}

std::uint64_t document_version(DocumentKind kind) noexcept { return VERSIONS[static_cast<std::size_t>(kind)]; }

std::string write_schedule(const tessel_compiler::Schedule& schedule) {
  return write_single_member_document<DocumentKind::Schedule>(schedule);
}

std::string write_executable_graph(const tessel_runtime::ExecutableGraph& graph) {
  return write_document<DocumentKind::ExecutableGraph>(graph);
}

std::string write_tile_programs(std::span<const tessel_compiler::LoweredTileProgram> programs) {
  return write_single_member_document<DocumentKind::TilePrograms>(programs);
}

std::string write_profile_layout(const tessel_runtime::ProfileLayout& layout) {
  return write_document<DocumentKind::ProfileLayout>(layout);
}

std::string write_profile_report(const tessel_package::ProfileReport& report) {
  // Profile reports are always written in their compact form, the newest version.
  return write_document<DocumentKind::ProfileReport>(compact(report));
}

std::string write_memory_profile(const tessel_package::memory_profile::MemoryProfile& profile) {
  return write_document<DocumentKind::MemoryProfile>(profile);
}

std::string write_validation_report(const ValidationReport& report) {
  return write_document<DocumentKind::ValidationReport>(report);
}

std::string write_memory_statistics(const tessel_inspect::BoardStatistics& statistics) {
  return write_document<DocumentKind::MemoryStatistics>(statistics);
}

std::string write_profile_summary(const tessel_inspect::ProfileSummary& summary) {
  return write_document<DocumentKind::ProfileSummary>(summary);
}

std::string write_tile_placement(const tessel_runtime::TilePlacementPlan& plan) {
  return write_document<DocumentKind::TilePlacement>(plan);
}

std::string write_graph_diff(const GraphDiffReport& report) { return write_document<DocumentKind::GraphDiff>(report); }

std::string write_profile_diff(const ProfileDiffReport& report) {
  return write_document<DocumentKind::ProfileDiff>(report);
}

}  // namespace tessel_io
