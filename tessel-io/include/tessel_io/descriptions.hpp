/*
 * Maps each exchanged record type to compile-time data. `field` and `lifetime_end` build `Field`
 * entries from a JSON name, a pointer to member and unit text, `inline_fields` builds `Inline`
 * entries, and `Variant` names one alternative of a tagged record. Each `Description`
 * specialisation gathers these in a tuple, or lists `Variant`s, and the concepts near the end let
 * generic code tell plain, tagged and list-shaped records and named enumerations apart.
 * `DocumentBody` then ties each `DocumentKind` to the record its body holds, and
 * `DOCUMENT_VERSION` to the version written, with `version_1` marking the one kind whose older
 * body is another type.
 */
#pragma once
// One description per exchanged record: the JSON name of each field, the
// member that holds it, and the text that gives its unit or meaning. The
// document reader and writer, the JSON Schemas (written by the
// `tessel_io_describe` program) and the field tables of docs/FORMATS.md are
// all made from these tables, so a field is added, renamed or documented here
// and nowhere else.
//
// A record's description is a specialisation of `Description<Record>` with
//   name       the record's heading in docs/FORMATS.md ("Allocation");
//   meaning    one line on what the record is (the schema's description);
//   multiline  true: the writer puts each member on its own line, and each
//              item of the lists inside on its own line; false: the record
//              is written on one line;
//   fields     a tuple of `Field`s, in the order of the file; an `Inline`
//              entry splices in the fields of a member record;
//   as_list    (optional) true: the record is written as a JSON list of its
//              fields' values in field order (`[start, end]`), not as an
//              object.
// A tagged record (one JSON object per variant, whose "type" member names
// the variant) has `variants` instead of `fields`: a tuple of `Variant`s in
// the order of the record's std::variant; each alternative is described as a
// record of its own.
//
// A field's JSON form follows from its member's type:
//   std::uint8_t ... std::uint64_t   an integer within the type's range
//   std::int64_t                     a signed integer within its range
//   double                           a number (finite)
//   bool, std::string                a boolean, a string
//   TensorId, OpId                   a u64, the index
//   an enumeration E                 one of `EnumNames<E>::names`, indexed by value
//   std::optional<T>                 T or null
//   std::vector<T>                   a list of T
//   Metadata                         an object of strings, names unique
//   ExchangeRow                      a list of u32, or null for no row
//   PeakSram map                     a list of PeakSram records, tiles unique
//   a described record               an object (a list with `as_list`)
//
// A field made with `lifetime_end` is the end of a lifetime, a u64 phase
// whose largest value means "never ends": from version 2 of a document on
// that value is written as null, and an integer field holds 0 to 2^64 - 2;
// version 1 wrote it as the integer 18446744073709551615.
//
// The tables are plain constexpr data: no macros, no reflection.

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "tessel_compiler/program.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_package/binding.hpp"
#include "tessel_package/memory_profile.hpp"
#include "tessel_package/profile.hpp"
#include "tessel_runtime/graph.hpp"
#include "tessel_io/documents.hpp"
#include "tessel_io/reports.hpp"
#include "tessel_runtime/profiling/profile_layout.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_io {

// One member of a record's JSON object.
template <class Record, class Member>
struct Field {
  std::string_view name;          // JSON member name
  // A pointer to member, so one Field reads or writes that member of any Record object, and
  // Member, the member's type, chooses the JSON form by the rules in the header above.
  Member Record::*member;         // where the value lives
  std::string_view unit;          // unit or meaning of the value
  // Stays empty when `field` gets three arguments; the tables pass it for lists such as a kernel's
  // shape, a layout's tiles or a command's inputs, where it names what one item is.
  std::string_view item_unit;     // for a list of numbers, the unit of one item; else empty
  // In these tables only `lifetime_end` sets this, and its signature fixes Member to
  // std::uint64_t, so every flagged field here is a u64 member.
  bool never_ends_as_null = false;  // a lifetime end: its largest value is written as null
};

// Deduces Record and Member from the pointer to member, so a table entry such as field("bytes",
// &R::bytes, "bytes") names neither type.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member, std::string_view unit,
                                      std::string_view item_unit = {}) {
  // Aggregate initialisation in member order leaves never_ends_as_null at its default false, so an
  // ordinary field is written as its type says even when it holds the largest u64.
  return {name, member, unit, item_unit};
}

// The end of a lifetime in phases, "never ends" being the largest u64.
template <class Record>
constexpr Field<Record, std::uint64_t> lifetime_end(std::string_view name, std::uint64_t Record::*member,
                                                    std::string_view unit) {
  // The empty braces leave item_unit empty, since a lifetime end is a single number, and the fifth
  // value turns on the null spelling of its largest value.
  return {name, member, unit, {}, true};
}

// The fields of member record `member`, written as the containing record's own.
template <class Record, class Inner>
struct Inline {
  // Pointer to the nested record; in these tables it serves the compute step's command and the
  // diff inside each of the two diff reports, all three nested records having a Description of
  // their own.
  Inner Record::*member;
};

template <class Record, class Inner>
constexpr Inline<Record, Inner> inline_fields(Inner Record::*member) {
  // Deduces Record and Inner the same way `field` does, so an entry reads
  // inline_fields(&R::command).
  return {member};
}

// One variant of a tagged record: its "type" name; `Alternative` is the
// variant's own described record.
template <class Alternative_>
struct Variant {
  using Alternative = Alternative_;
  // The alternative is carried by the template argument, so the entry holds only its tag; in every
  // tagged table here that tag equals the alternative's own `name`, as "idle" for IdleCompute.
  std::string_view type;  // the variant's name in the "type" member
};

// Left undefined: only the specialisations below have a name, meaning, multiline flag and fields
// or variants, and DescribedRecord and TaggedRecord look for those last two.
template <class Record>
struct Description;

// Left undefined; a specialisation lists one name per value, position i naming the enumerator
// whose value is i, so reordering an array renames values in every document.
template <class Enum>
struct EnumNames;

// One entry of the schedule's peak memory list.
struct PeakSram {
  std::uint16_t tile = 0;   // logical tile
  std::uint32_t bytes = 0;  // peak bytes in use

  bool operator==(const PeakSram&) const = default;
};
using PeakSramMap = std::map<std::uint16_t, std::uint32_t>;  // `Schedule::peak_sram`

// The bodies of the documents whose record is not a struct of its own.
struct ScheduleDocument {
  // Wraps the schedule so a schedule document's body is an object with one "schedule" member, as
  // its Description below spells, rather than the schedule's own members.
  tessel_compiler::Schedule schedule;
};
struct TileProgramsDocument {
  // Wraps the program list the same way, so the body holds a single "programs" member.
  std::vector<tessel_compiler::LoweredTileProgram> programs;
};

// ---- enumerations ----

template <>
struct EnumNames<tessel_compiler::Sharding> {
  // Position is the value: moving an entry in this array changes which sharding every layout
  // names, and a value of 4 or more has no name here.
  static constexpr std::array<std::string_view, 4> names{"replicated", "rows", "columns", "heads"};
};

template <>
struct EnumNames<tessel_package::ProfileStepKind> {
  // Indexed the same way: four names for the values 0 to 3 of ProfileStepKind.
  static constexpr std::array<std::string_view, 4> names{"exchange", "compute", "synchronization", "idle"};
};

// ---- schedules ----

inline constexpr std::string_view TENSOR_INDEX = "tensor index";
// Shared unit texts, so every field holding a logical tile, a graph operation or a schedule phase
// gives the same words in the schema and the format tables.
inline constexpr std::string_view LOGICAL_TILE = "logical tile";
inline constexpr std::string_view OPERATION_INDEX = "graph operation index";
inline constexpr std::string_view SCHEDULE_PHASE = "schedule phase";

template <>
struct Description<tessel_compiler::SpecializationKey> {
  using R = tessel_compiler::SpecializationKey;
  // The heading need not match the C++ type's name: this record is SpecializationKey, headed
  // Specialization.
  static constexpr std::string_view name = "Specialization";
  static constexpr std::string_view meaning = "the kernel variant a command runs";
  static constexpr bool multiline = false;
  // shape is the one list here, so only it passes an item unit; multiline false keeps the key on
  // one line wherever it nests, inside each kernel command and lowered compute command.
  static constexpr auto fields = std::tuple{
      field("operation", &R::operation, "kernel name, e.g. \"gemm_f16_accumulate\""),
      field("shape", &R::shape, "kernel dimensions", "kernel dimension"),
      field("worker_count", &R::worker_count, "workers the variant runs on"),
      field("role", &R::role, "role within the operation; may be empty"),
      field("alignment", &R::alignment, "required alignment, bytes"),
  };
};

template <>
struct Description<tessel_compiler::Layout> {
  using R = tessel_compiler::Layout;
  static constexpr std::string_view name = "Layout";
  static constexpr std::string_view meaning = "how a tensor is distributed over tiles";
  static constexpr bool multiline = false;
  // tiles is a list of logical tiles, hence LOGICAL_TILE as its item unit; its unit text allows
  // several tiles, one per part or copy.
  static constexpr auto fields = std::tuple{
      field("tensor", &R::tensor, TENSOR_INDEX),
      field("tiles", &R::tiles, "tiles holding a part or copy", LOGICAL_TILE),
      field("sharding", &R::sharding, "kind of distribution"),
      field("alignment", &R::alignment, "bytes"),
  };
};

template <>
struct Description<tessel_compiler::Transfer> {
  using R = tessel_compiler::Transfer;
  static constexpr std::string_view name = "Transfer";
  static constexpr std::string_view meaning = "data moved between two tiles";
  static constexpr bool multiline = false;
  // Five members in file order; reordering the tuple reorders them in written documents and in the
  // schema alike.
  static constexpr auto fields = std::tuple{
      field("source_tile", &R::source_tile, "sending logical tile"),
      field("destination_tile", &R::destination_tile, "receiving logical tile"),
      field("tensor", &R::tensor, TENSOR_INDEX),
      field("bytes", &R::bytes, "bytes moved"),
      field("staging_address", &R::staging_address, "staging buffer byte address on the destination"),
  };
};

template <>
struct Description<tessel_compiler::KernelCommand> {
  using R = tessel_compiler::KernelCommand;
  static constexpr std::string_view name = "KernelCommand";
  static constexpr std::string_view meaning = "a kernel invocation";
  static constexpr bool multiline = false;
  // inputs and arguments are lists and pass item units; specialization nests the described
  // SpecializationKey, written on one line inside the command's own line.
  static constexpr auto fields = std::tuple{
      field("tile", &R::tile, "logical tile that runs it"),
      field("output", &R::output, "tensor written"),
      field("inputs", &R::inputs, "tensors read, in operand order", TENSOR_INDEX),
      field("arguments", &R::arguments, "scalar operands", "scalar operand"),
      field("specialization", &R::specialization, "kernel variant"),
      field("metadata", &R::metadata, "annotations, text values by name (for example \"label\")"),
  };
};

template <>
struct Description<tessel_compiler::Phase::Exchange> {
  using R = tessel_compiler::Phase::Exchange;
  static constexpr std::string_view name = "exchange";
  static constexpr std::string_view meaning = "data moves between tiles";
  static constexpr bool multiline = true;
  // multiline is true, so each transfer of the list goes on a line of its own while each transfer
  // itself stays one line.
  static constexpr auto fields = std::tuple{
      field("transfers", &R::transfers, "transfers of the phase"),
  };
};

template <>
struct Description<tessel_compiler::Phase::Compute> {
  using R = tessel_compiler::Phase::Compute;
  static constexpr std::string_view name = "compute";
  static constexpr std::string_view meaning = "tiles run kernels";
  static constexpr bool multiline = true;
  // op names the graph operation the phase runs; with multiline each command, one line apiece,
  // sits on its own line.
  static constexpr auto fields = std::tuple{
      field("op", &R::op, OPERATION_INDEX),
      field("commands", &R::commands, "commands, each naming its tile"),
  };
};

template <>
struct Description<tessel_compiler::Phase> {
  using R = tessel_compiler::Phase;
  static constexpr std::string_view name = "Phase";
  static constexpr std::string_view meaning = "phase";
  static constexpr bool multiline = true;
  // Tagged: a phase is one object whose "type" member is "exchange" or "compute", its other
  // members coming from that alternative's description; swapping the two Variant entries would
  // read each tag into the other alternative.
  static constexpr auto variants = std::tuple{Variant<R::Exchange>{"exchange"}, Variant<R::Compute>{"compute"}};
};

template <>
struct Description<tessel_compiler::AllocationKind::Home> {
  static constexpr std::string_view name = "home";
  static constexpr std::string_view meaning = "the tensor's own storage on the tile";
  static constexpr bool multiline = false;
  // An empty tuple: a home allocation's kind carries nothing but its "type".
  static constexpr auto fields = std::tuple{};
};

template <>
struct Description<tessel_compiler::AllocationKind::HomeAlias> {
  using R = tessel_compiler::AllocationKind::HomeAlias;
  static constexpr std::string_view name = "home_alias";
  static constexpr std::string_view meaning = "the bytes lie inside tensor source's storage on the same tile";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{field("source", &R::source, TENSOR_INDEX)};
};

template <>
struct Description<tessel_compiler::AllocationKind::ExchangeStaging> {
  using R = tessel_compiler::AllocationKind::ExchangeStaging;
  static constexpr std::string_view name = "exchange_staging";
  static constexpr std::string_view meaning = "a buffer into which an exchange phase delivers the tensor";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{field("phase", &R::phase, "exchange phase that delivers into it")};
};

template <>
struct Description<tessel_compiler::AllocationKind> {
  using R = tessel_compiler::AllocationKind;
  static constexpr std::string_view name = "AllocationKind";
  static constexpr std::string_view meaning = "allocation kind";
  static constexpr bool multiline = false;
  // Three alternatives in the variant's order; the same three names are the category strings a
  // memory profile region gives.
  static constexpr auto variants = std::tuple{Variant<R::Home>{"home"}, Variant<R::HomeAlias>{"home_alias"},
                                              Variant<R::ExchangeStaging>{"exchange_staging"}};
};

template <>
struct Description<tessel_compiler::Allocation> {
  using R = tessel_compiler::Allocation;
  static constexpr std::string_view name = "Allocation";
  static constexpr std::string_view meaning =
      "bytes [address, address + size) of one tile holding a tensor during phases [live_from, live_until)";
  static constexpr bool multiline = false;
  // live_until goes through lifetime_end, so an allocation that stays live is null in version 2
  // documents, while live_from gets no such spelling; phases [3, 7) means live in phases 3 to 6.
  static constexpr auto fields = std::tuple{
      field("tensor", &R::tensor, TENSOR_INDEX),
      field("tile", &R::tile, LOGICAL_TILE),
      field("address", &R::address, "first byte address"),
      field("size", &R::size, "bytes"),
      field("live_from", &R::live_from, "first phase in use"),
      lifetime_end("live_until", &R::live_until, "first phase free again; null for never (18446744073709551615 in version 1)"),
      field("kind", &R::kind, "what the bytes hold"),
  };
};

template <>
struct Description<PeakSram> {
  // The list form of PeakSramMap: each map entry becomes one record, key as tile and value as
  // bytes, which is why tiles are unique in that list.
  static constexpr std::string_view name = "PeakSram";
  static constexpr std::string_view meaning = "peak memory use of one tile";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("tile", &PeakSram::tile, LOGICAL_TILE),
      field("bytes", &PeakSram::bytes, "bytes"),
  };
};

template <>
struct Description<tessel_compiler::Schedule> {
  using R = tessel_compiler::Schedule;
  static constexpr std::string_view name = "Schedule";
  static constexpr std::string_view meaning = "the whole-machine compiled plan";
  static constexpr bool multiline = true;
  // multiline: each layout, phase, allocation and peak entry goes on its own line, and phases nest
  // further lines for their transfers or commands.
  static constexpr auto fields = std::tuple{
      field("tile_count", &R::tile_count, "valid tiles are 0 to tile_count - 1"),
      field("layouts", &R::layouts, "carried along, not read"),
      field("phases", &R::phases, "phases in execution order"),
      field("allocations", &R::allocations, "allocations, in no required order; position breaks ties"),
      field("peak_sram", &R::peak_sram, "carried along, not read; one entry per tile at most"),
  };
};

// ---- executable graphs ----

template <>
struct Description<tessel_runtime::InitialBuffer> {
  using R = tessel_runtime::InitialBuffer;
  static constexpr std::string_view name = "InitialBuffer";
  static constexpr std::string_view meaning = "words written into a tile before the program runs";
  static constexpr bool multiline = false;
  // words is a list of words stored in address order starting at address.
  static constexpr auto fields = std::tuple{
      field("tile", &R::tile, LOGICAL_TILE),
      field("address", &R::address, "byte address of the first word"),
      field("words", &R::words, "in address order", "word"),
  };
};

template <>
struct Description<tessel_package::RegionSlice> {
  using R = tessel_package::RegionSlice;
  // Headed Slice though the type is RegionSlice; its tile is physical, unlike the logical tiles of
  // the schedule records.
  static constexpr std::string_view name = "Slice";
  static constexpr std::string_view meaning = "one piece of the binding";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("tile", &R::tile, "PHYSICAL tile"),
      field("tile_address", &R::tile_address, "tile-memory byte address"),
      field("file_offset", &R::file_offset, "byte offset in the binding's host-side data"),
      field("size", &R::size, "bytes"),
  };
};

template <>
struct Description<tessel_package::Binding> {
  using R = tessel_package::Binding;
  static constexpr std::string_view name = "Binding";
  static constexpr std::string_view meaning = "a named tensor the host reads or writes";
  static constexpr bool multiline = false;
  // A binding's bytes may be split into several slices, each mapping a stretch of the host-side
  // data, from file_offset on, onto one tile's memory at tile_address.
  static constexpr auto fields = std::tuple{
      field("name", &R::name, "binding name"),
      field("dtype", &R::dtype, "element type name, e.g. \"f32\""),
      field("shape", &R::shape, "dimensions", "dimension"),
      field("slices", &R::slices, "where its bytes lie"),
  };
};

template <>
struct Description<tessel_runtime::ExecutableGraph> {
  using R = tessel_runtime::ExecutableGraph;
  static constexpr std::string_view name = "ExecutableGraph";
  static constexpr std::string_view meaning = "a compiled program as the runtime holds it";
  static constexpr bool multiline = true;
  // The schedule nests here as an object member; ScheduleDocument wraps the same record when a
  // document holds a schedule alone.
  static constexpr auto fields = std::tuple{
      field("schedule", &R::schedule, "phases, allocations, tile count"),
      field("initial_buffers", &R::initial_buffers, "preloaded words"),
      field("outputs", &R::outputs, "tensors the program produces"),
      field("host_weights", &R::host_weights, "weights sent from the host"),
      field("host_inputs", &R::host_inputs, "inputs sent from the host"),
      field("host_outputs", &R::host_outputs, "outputs sent to the host"),
  };
};

template <>
struct Description<ScheduleDocument> {
  static constexpr std::string_view name = "ScheduleDocument";
  static constexpr std::string_view meaning = "a schedule";
  static constexpr bool multiline = true;
  static constexpr auto fields = std::tuple{
      field("schedule", &ScheduleDocument::schedule, "the whole-machine compiled plan"),
  };
};

// ---- lowered programs ----

template <>
struct Description<tessel_compiler::LoweredComputeCommand> {
  using R = tessel_compiler::LoweredComputeCommand;
  static constexpr std::string_view name = "LoweredComputeCommand";
  static constexpr std::string_view meaning = "one kernel invocation on one tile";
  static constexpr bool multiline = false;
  // input_addresses has one address per entry of inputs, its item unit marking each as a
  // tile-memory byte address; op and phase place the command in the graph and in the schedule.
  static constexpr auto fields = std::tuple{
      field("op", &R::op, OPERATION_INDEX),
      field("phase", &R::phase, SCHEDULE_PHASE),
      field("output", &R::output, TENSOR_INDEX),
      field("inputs", &R::inputs, "tensors read, in operand order", TENSOR_INDEX),
      field("output_address", &R::output_address, "tile-memory byte address"),
      field("input_addresses", &R::input_addresses, "byte address of each input", "tile-memory byte address"),
      field("arguments", &R::arguments, "scalar operands", "scalar operand"),
      field("specialization", &R::specialization, "kernel variant"),
      field("metadata", &R::metadata, "annotations, text values by name"),
  };
};

template <>
struct Description<tessel_compiler::LoweredTileStep::Exchange> {
  using R = tessel_compiler::LoweredTileStep::Exchange;
  static constexpr std::string_view name = "exchange";
  static constexpr std::string_view meaning = "one epoch of an exchange phase";
  static constexpr bool multiline = false;
  // One step per epoch: phase and epoch together name which epoch of which exchange phase the row
  // belongs to.
  static constexpr auto fields = std::tuple{
      field("phase", &R::phase, SCHEDULE_PHASE),
      field("epoch", &R::epoch, "epoch within the phase"),
      field("row", &R::row, "instruction words of the epoch", "exchange instruction word"),
  };
};

template <>
struct Description<tessel_compiler::LoweredTileStep::Compute> {
  using R = tessel_compiler::LoweredTileStep::Compute;
  static constexpr std::string_view name = "compute";
  static constexpr std::string_view meaning = "the tile runs one command";
  static constexpr bool multiline = false;
  // The command's nine members are inlined, so a compute step is written as its "type" plus op,
  // phase, output and the rest, with no nested "command" object.
  static constexpr auto fields = std::tuple{inline_fields(&R::command)};
};

template <>
struct Description<tessel_compiler::LoweredTileStep::IdleCompute> {
  using R = tessel_compiler::LoweredTileStep::IdleCompute;
  static constexpr std::string_view name = "idle";
  static constexpr std::string_view meaning = "a compute phase with no command for this tile";
  static constexpr bool multiline = false;
  // op and phase name the compute phase this tile sits out; there is no command to record.
  static constexpr auto fields = std::tuple{
      field("op", &R::op, OPERATION_INDEX),
      field("phase", &R::phase, SCHEDULE_PHASE),
  };
};

template <>
struct Description<tessel_compiler::LoweredTileStep> {
  using R = tessel_compiler::LoweredTileStep;
  static constexpr std::string_view name = "Step";
  static constexpr std::string_view meaning = "lowered step";
  static constexpr bool multiline = false;
  // Steps are one line each and TileProgram is multiline, so each step of a tile's program stands
  // on a line of its own.
  static constexpr auto variants = std::tuple{Variant<R::Exchange>{"exchange"}, Variant<R::Compute>{"compute"},
                                              Variant<R::IdleCompute>{"idle"}};
};

template <>
struct Description<tessel_compiler::LoweredTileProgram> {
  using R = tessel_compiler::LoweredTileProgram;
  static constexpr std::string_view name = "TileProgram";
  static constexpr std::string_view meaning = "one tile's program";
  static constexpr bool multiline = true;
  static constexpr auto fields = std::tuple{
      field("tile", &R::tile, LOGICAL_TILE),
      field("steps", &R::steps, "in execution order"),
  };
};

template <>
struct Description<TileProgramsDocument> {
  static constexpr std::string_view name = "TilePrograms";
  static constexpr std::string_view meaning = "the lowered program of every tile";
  static constexpr bool multiline = true;
  static constexpr auto fields = std::tuple{
      field("programs", &TileProgramsDocument::programs, "one per tile"),
  };
};

// ---- profiles ----

template <>
struct Description<tessel_package::ProfileMetadata> {
  using R = tessel_package::ProfileMetadata;
  static constexpr std::string_view name = "ProfileMetadata";
  static constexpr std::string_view meaning = "one annotation";
  static constexpr bool multiline = false;
  // A name and a text value; as a record of its own it can sit in a list that keeps insertion
  // order and repeats names, as the step metadata's unit text allows.
  static constexpr auto fields = std::tuple{
      field("name", &R::name, "key"),
      field("value", &R::value, "value as text"),
  };
};

template <>
struct Description<tessel_package::ProfileStep> {
  using R = tessel_package::ProfileStep;
  static constexpr std::string_view name = "ProfileStep";
  static constexpr std::string_view meaning = "one measured step of one tile";
  static constexpr bool multiline = false;
  // phase holds only the low 32 bits of the schedule phase, so a phase of 2^32 + 5 reads back as
  // 5.
  static constexpr auto fields = std::tuple{
      field("local_index", &R::local_index, "position in the tile's list of profile steps"),
      field("phase", &R::phase, "schedule phase, low 32 bits"),
      field("epoch", &R::epoch, "exchange epoch within the phase; 0 for compute and idle steps"),
      field("operation", &R::operation, "human-readable name of the step"),
      field("kind", &R::kind, "what the step measures"),
      field("kernel", &R::kernel, "kernel name of compute steps; empty otherwise"),
      field("metadata", &R::metadata, "in the order added; names may repeat"),
  };
};

template <>
struct Description<tessel_runtime::ProfileTileLayout> {
  using R = tessel_runtime::ProfileTileLayout;
  static constexpr std::string_view name = "TileLayout";
  static constexpr std::string_view meaning = "one tile's samples";
  static constexpr bool multiline = true;
  // boundary_samples picks the sample encoding: with N = 3 steps, true gives 4 timestamps of 4
  // bytes, 16 bytes, and false 3 start, end pairs of 8 bytes, 24 bytes.
  static constexpr auto fields = std::tuple{
      field("physical_tile", &R::physical_tile, "physical tile"),
      field("file_offset", &R::file_offset, "bytes from the start of the profile area"),
      field("boundary_samples", &R::boundary_samples,
            "true: 4 x (N + 1) bytes of timestamps; false: 8 x N bytes of (start, end) pairs; N steps"),
      field("steps", &R::steps, "in execution order"),
  };
};

template <>
struct Description<tessel_runtime::ProfileLayout> {
  using R = tessel_runtime::ProfileLayout;
  static constexpr std::string_view name = "ProfileLayout";
  static constexpr std::string_view meaning = "where each tile's cycle samples lie in a host result";
  static constexpr bool multiline = true;
  // A tile's samples begin output_offset + file_offset bytes into the host result: an
  // output_offset of 4096 and a file_offset of 64 put them at byte 4160.
  static constexpr auto fields = std::tuple{
      field("output_offset", &R::output_offset, "bytes from the start of the host result to the profile area"),
      field("tiles", &R::tiles, "in report order"),
  };
};

template <>
struct Description<tessel_package::CycleSample> {
  using R = tessel_package::CycleSample;
  // The version 1 sample: each one carries the step it measured beside its two cycle counts.
  static constexpr std::string_view name = "Sample (version 1)";
  static constexpr std::string_view meaning = "one measured step";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("start_cycle", &R::start_cycle, "device cycles when the step began"),
      field("end_cycle", &R::end_cycle, "device cycles when the step ended"),
      field("step", &R::step, "the step measured"),
  };
};

template <>
struct Description<tessel_package::TileProfile> {
  using R = tessel_package::TileProfile;
  static constexpr std::string_view name = "TileProfile (version 1)";
  static constexpr std::string_view meaning = "one tile's samples";
  static constexpr bool multiline = true;
  static constexpr auto fields = std::tuple{
      field("physical_tile", &R::physical_tile, "physical tile"),
      field("samples", &R::samples, "one per profile step, in step order"),
  };
};

template <>
struct Description<tessel_package::ProfileReport> {
  using R = tessel_package::ProfileReport;
  static constexpr std::string_view name = "ProfileReport";
  static constexpr std::string_view meaning = "the decoded profile of one run";
  static constexpr bool multiline = true;
  // Version 1 body of the profile report document, which DocumentBody names version_1; the compact
  // records below are the body written now.
  static constexpr auto fields = std::tuple{
      field("clock_hz", &R::clock_hz, "device clock, hertz"),
      field("tiles", &R::tiles, "in the order of the layout's tiles"),
  };
};

// The profile report as version 2 of its document holds it: each tile's
// steps once, and beside them its samples as [start, end] pairs, one per
// step. Version 1 held `ProfileReport` itself, each sample with its step.
struct SampleCycles {
  std::uint32_t start_cycle = 0;  // device cycles when the step began
  std::uint32_t end_cycle = 0;    // device cycles when the step ended

  bool operator==(const SampleCycles&) const = default;
};
// steps and samples stay parallel and of equal length, each step listed once rather than repeated
// in every sample.
struct CompactTileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<tessel_package::ProfileStep> steps;
  std::vector<SampleCycles> samples;  // samples[i] measured steps[i]

  bool operator==(const CompactTileProfile&) const = default;
};
// The same clock and tiles as ProfileReport, with each tile in the compact form.
struct CompactProfileReport {
  std::uint64_t clock_hz = 0;
  std::vector<CompactTileProfile> tiles;

  bool operator==(const CompactProfileReport&) const = default;
};

template <>
struct Description<SampleCycles> {
  static constexpr std::string_view name = "Cycles";
  static constexpr std::string_view meaning = "one measured step, as the list [start_cycle, end_cycle]";
  static constexpr bool multiline = false;
  // as_list makes each sample a two-number list in field order: a step from cycle 1000 to 1250 is
  // written [1000, 1250].
  static constexpr bool as_list = true;
  static constexpr auto fields = std::tuple{
      field("start_cycle", &SampleCycles::start_cycle, "device cycles when the step began"),
      field("end_cycle", &SampleCycles::end_cycle, "device cycles when the step ended"),
  };
};

template <>
struct Description<CompactTileProfile> {
  using R = CompactTileProfile;
  static constexpr std::string_view name = "TileProfile";
  static constexpr std::string_view meaning = "one tile's steps and samples";
  static constexpr bool multiline = true;
  // steps and samples are separate lists of equal length, each item on its own line under
  // multiline.
  static constexpr auto fields = std::tuple{
      field("physical_tile", &R::physical_tile, "physical tile"),
      field("steps", &R::steps, "the steps measured, in step order"),
      field("samples", &R::samples, "one per step, in the order of steps"),
  };
};

template <>
struct Description<CompactProfileReport> {
  using R = CompactProfileReport;
  static constexpr std::string_view name = "ProfileReport";
  static constexpr std::string_view meaning = "the decoded profile of one run";
  static constexpr bool multiline = true;
  static constexpr auto fields = std::tuple{
      field("clock_hz", &R::clock_hz, "device clock, hertz"),
      field("tiles", &R::tiles, "in the order of the layout's tiles"),
  };
};

// ---- memory profiles ----

template <>
struct Description<tessel_package::memory_profile::MemoryRegion> {
  using R = tessel_package::memory_profile::MemoryRegion;
  static constexpr std::string_view name = "Region";
  static constexpr std::string_view meaning = "an occupied range, live in phases [live_from, live_until)";
  static constexpr bool multiline = false;
  // category is free text rather than the tagged AllocationKind; the statistics count a value
  // other than the three names under CategoryBytes::other.
  static constexpr auto fields = std::tuple{
      field("address", &R::address, "first byte address"),
      field("size", &R::size, "bytes"),
      field("category", &R::category, "\"home\", \"home_alias\" or \"exchange_staging\""),
      field("name", &R::name, "owner of the bytes"),
      field("tensor", &R::tensor, "tensor index stored there"),
      field("live_from", &R::live_from, "first phase in use"),
      lifetime_end("live_until", &R::live_until, "first phase free again; null for never (18446744073709551615 in version 1)"),
  };
};

template <>
struct Description<tessel_package::memory_profile::TileMemory> {
  using R = tessel_package::memory_profile::TileMemory;
  static constexpr std::string_view name = "TileMemory";
  static constexpr std::string_view meaning = "one tile's memory map";
  static constexpr bool multiline = true;
  static constexpr auto fields = std::tuple{
      field("logical_tile", &R::logical_tile, LOGICAL_TILE),
      field("physical_tile", &R::physical_tile, "physical tile"),
      field("regions", &R::regions, "by address, then live_from, then live_until"),
  };
};

template <>
struct Description<tessel_package::memory_profile::MemoryProfile> {
  using R = tessel_package::memory_profile::MemoryProfile;
  static constexpr std::string_view name = "MemoryProfile";
  static constexpr std::string_view meaning = "the memory map of every tile";
  static constexpr bool multiline = true;
  // memory_base and memory_size bound what the map covers: a base of 1000 and a size of 500 cover
  // addresses 1000 to 1499.
  static constexpr auto fields = std::tuple{
      field("memory_base", &R::memory_base, "lowest tile-memory address covered"),
      field("memory_size", &R::memory_size, "bytes covered from memory_base"),
      field("tiles", &R::tiles, "one per logical tile, ascending"),
  };
};

// ---- the tool's reports ----

template <>
struct EnumNames<tessel_inspect::ProblemKind> {
  // Five names, reference first; ProblemRecord's kind text counts every name after reference as a
  // problem of the memory plan.
  static constexpr std::array<std::string_view, 5> names{"reference", "tile_out_of_range", "address_overflow",
                                                         "unbacked_alias", "overlap"};
};

template <>
struct Description<tessel_inspect::ProblemAllocationRecord> {
  using R = tessel_inspect::ProblemAllocationRecord;
  static constexpr std::string_view name = "ProblemAllocation";
  static constexpr std::string_view meaning = "an allocation a problem names: bytes [address, end) in phases [live_from, live_until)";
  static constexpr bool multiline = false;
  // end is wider than a 32-bit address can reach: a region at 0xFFFFF000 of 0x2000 bytes ends at
  // 0x100001000, past 2^32.
  static constexpr auto fields = std::tuple{
      field("position", &R::position, "index into the schedule's allocations"),
      field("tensor", &R::tensor, TENSOR_INDEX),
      field("kind", &R::kind, "what the bytes hold"),
      field("address", &R::address, "first byte address"),
      field("end", &R::end, "byte address past the last; may pass 2^32"),
      field("live_from", &R::live_from, "first phase in use"),
      lifetime_end("live_until", &R::live_until, "first phase free again; null for never"),
  };
};

template <>
struct Description<tessel_inspect::ProblemRecord> {
  using R = tessel_inspect::ProblemRecord;
  static constexpr std::string_view name = "Problem";
  static constexpr std::string_view meaning = "one problem of a graph";
  static constexpr bool multiline = false;
  // path and tile each place one family of problems: a reference has a JSON Pointer and a null
  // tile, a memory-plan problem an empty path and its tile; allocations holds one entry, or two
  // for an overlap.
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind, "\"reference\": a value naming what does not exist or cannot fit the machine; the others are the memory plan's"),
      field("path", &R::path, "JSON Pointer of the value at fault in the graph document; empty for the memory plan's"),
      field("tile", &R::tile, "logical tile of a memory-plan problem; null for a reference"),
      field("allocations", &R::allocations, "the allocation at fault, then for an overlap the one it collides with"),
      field("message", &R::message, "the text `tessel validate` prints"),
  };
};

template <>
struct Description<ValidationReport> {
  using R = ValidationReport;
  static constexpr std::string_view name = "ValidationReport";
  static constexpr std::string_view meaning = "every problem of an executable graph";
  static constexpr bool multiline = true;
  // The three counts describe the checked schedule whatever was found; problems lists references
  // first, then the memory plan's by tile.
  static constexpr auto fields = std::tuple{
      field("valid", &R::valid, "true when no problem was found"),
      field("limited", &R::limited, "true when the problem limit was reached: there may be more"),
      field("tile_count", &R::tile_count, "tiles of the schedule"),
      field("allocation_count", &R::allocation_count, "allocations of the schedule"),
      field("phase_count", &R::phase_count, "phases of the schedule"),
      field("problems", &R::problems, "references and limits in document order, then the memory plan's by tile"),
  };
};

template <>
struct Description<tessel_inspect::CategoryBytes> {
  using R = tessel_inspect::CategoryBytes;
  static constexpr std::string_view name = "CategoryBytes";
  static constexpr std::string_view meaning =
      "live bytes at the peak by category; a byte of several regions counts for the first of home, home_alias, exchange_staging, other";
  static constexpr bool multiline = false;
  // Each byte counts once: a byte lying in both a home and an exchange_staging region is added to
  // home only, so the four never count a byte twice.
  static constexpr auto fields = std::tuple{
      field("home", &R::home, "bytes"),
      field("home_alias", &R::home_alias, "bytes"),
      field("exchange_staging", &R::exchange_staging, "bytes"),
      field("other", &R::other, "bytes of regions of any other category"),
  };
};

template <>
struct Description<tessel_inspect::MemoryPartBytes> {
  using R = tessel_inspect::MemoryPartBytes;
  static constexpr std::string_view name = "MemoryPartBytes";
  static constexpr std::string_view meaning = "live bytes at the peak in each part of tile memory";
  static constexpr bool multiline = false;
  // The parts split tile memory at the interleaved part: a live byte goes to ordinary_low below
  // it, interleaved within it, ordinary_high above it, and outside when it lies beyond tile memory
  // altogether.
  static constexpr auto fields = std::tuple{
      field("ordinary_low", &R::ordinary_low, "bytes from the memory base to the interleaved part (0x80000)"),
      field("interleaved", &R::interleaved, "bytes in the interleaved part"),
      field("ordinary_high", &R::ordinary_high, "bytes from the interleaved part to the memory end"),
      field("outside", &R::outside, "bytes outside tile memory"),
  };
};

template <>
struct Description<tessel_inspect::LiveStep> {
  using R = tessel_inspect::LiveStep;
  static constexpr std::string_view name = "LiveStep";
  static constexpr std::string_view meaning =
      "live bytes of a tile from one phase until the next step, as the list [phase, bytes]";
  static constexpr bool multiline = false;
  static constexpr bool as_list = true;
  // Steps are sparse: [[0, 100], [3, 250]] means 100 live bytes in phases 0 to 2 and 250 from
  // phase 3 on.
  static constexpr auto fields = std::tuple{
      field("phase", &R::phase, "first phase with these live bytes"),
      field("bytes", &R::bytes, "live bytes from phase on"),
  };
};

template <>
struct Description<tessel_inspect::TileStatistics> {
  using R = tessel_inspect::TileStatistics;
  static constexpr std::string_view name = "TileStatistics";
  static constexpr std::string_view meaning = "how full one tile gets, when, and with what";
  static constexpr bool multiline = false;
  // fragmentation example: peak_bytes 600 with live regions spanning 400 to 1400 gives 1 - 600 /
  // 1000 = 0.4; headroom counts every free byte at the peak, largest_free_block only the longest
  // single run of them.
  static constexpr auto fields = std::tuple{
      field("logical_tile", &R::logical_tile, LOGICAL_TILE),
      field("physical_tile", &R::physical_tile, "physical tile"),
      field("region_count", &R::region_count, "regions of the tile, live or not"),
      field("peak_bytes", &R::peak_bytes, "highest live bytes over all phases"),
      field("peak_phase", &R::peak_phase, "first phase with peak_bytes; null when nothing is ever live"),
      field("lowest_start", &R::lowest_start, "bytes from the memory base to the lowest region ever live; 0 if none"),
      field("high_water", &R::high_water, "bytes from the memory base to the highest region end; 0 if none"),
      field("fragmentation", &R::fragmentation, "at the peak: 1 - peak_bytes / (highest end - lowest start of live regions)"),
      field("largest_free_block", &R::largest_free_block, "bytes: longest run of tile memory not live at the peak phase"),
      field("largest_free_address", &R::largest_free_address, "first address of that run, the lowest of equal runs; null when no byte is free"),
      field("headroom", &R::headroom, "bytes of tile memory not live at the peak phase"),
      field("live_bytes", &R::live_bytes, "live bytes in every phase as steps by ascending phase: a phase has the bytes of the last step at or before it, 0 before the first; empty when nothing is ever live"),
      field("peak_by_category", &R::peak_by_category, "live bytes at the peak by category"),
      field("peak_by_part", &R::peak_by_part, "live bytes at the peak by part of tile memory"),
      field("largest_at_peak", &R::largest_at_peak, "the largest regions live at the peak, by size descending, then address, then profile order; every one of them for `tessel stats --at-peak`"),
  };
};

template <>
struct Description<tessel_inspect::PeakPhaseCount> {
  using R = tessel_inspect::PeakPhaseCount;
  static constexpr std::string_view name = "PeakPhaseCount";
  static constexpr std::string_view meaning = "tiles whose peak falls at one phase";
  static constexpr bool multiline = false;
  // One bar of the board's peak_phase_histogram.
  static constexpr auto fields = std::tuple{
      field("phase", &R::phase, "peak phase"),
      field("tiles", &R::tiles, "tiles with that peak phase"),
  };
};

template <>
struct Description<tessel_inspect::BoardStatistics> {
  using R = tessel_inspect::BoardStatistics;
  // The type is BoardStatistics, but its heading and document kind call it MemoryStatistics.
  static constexpr std::string_view name = "MemoryStatistics";
  static constexpr std::string_view meaning = "per-tile statistics of a memory map and the board summary of their peaks";
  static constexpr bool multiline = true;
  // Percentiles use nearest rank: for peaks 10, 20, 30, 40 the median is the ceil(0.5 x 4) = 2nd
  // smallest, 20, and p99 the ceil(0.99 x 4) = 4th, 40; above_threshold and top_tiles hold indexes
  // into tiles, not tile numbers.
  static constexpr auto fields = std::tuple{
      field("memory_base", &R::memory_base, "first tile-memory address"),
      field("memory_size", &R::memory_size, "bytes of tile memory per tile"),
      field("tiles", &R::tiles, "one per tile of the map, in logical order"),
      field("max_peak", &R::max_peak, "bytes: highest tile peak"),
      field("median_peak", &R::median_peak, "bytes: nearest-rank 50th percentile of the tile peaks (lower median)"),
      field("p99_peak", &R::p99_peak, "bytes: nearest-rank 99th percentile of the tile peaks"),
      field("threshold_percent", &R::threshold_percent, "the threshold of above_threshold, percent of memory_size"),
      field("above_threshold", &R::above_threshold, "tiles whose peak exceeds it, by peak descending",
            "index into tiles"),
      field("top_tiles", &R::top_tiles, "the top tiles in the order asked for (--sort; by default highest peak first)",
            "index into tiles"),
      field("peak_phase_histogram", &R::peak_phase_histogram, "ascending phase; tiles never live are left out"),
  };
};

template <>
struct Description<tessel_inspect::KernelSummary> {
  using R = tessel_inspect::KernelSummary;
  static constexpr std::string_view name = "KernelSummary";
  static constexpr std::string_view meaning = "the samples of one kernel, or of one other kind of step";
  static constexpr bool multiline = false;
  // Worked numbers: 4 calls totalling 3000 cycles give mean_cycles 750, and in a run of 12000
  // cycles of tile-time a share of 0.25.
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind, "what the samples measured"),
      field("kernel", &R::kernel, "kernel name of compute samples; empty for the other kinds"),
      field("calls", &R::calls, "samples"),
      field("total_cycles", &R::total_cycles, "sum of the samples' durations, cycles"),
      field("min_cycles", &R::min_cycles, "shortest sample, cycles"),
      field("max_cycles", &R::max_cycles, "longest sample, cycles"),
      field("mean_cycles", &R::mean_cycles, "total_cycles / calls"),
      field("total_ns", &R::total_ns, "total_cycles in nanoseconds"),
      field("share", &R::share, "total_cycles / the run's tile-time, 0 to 1"),
  };
};

template <>
struct Description<tessel_inspect::TileSummary> {
  using R = tessel_inspect::TileSummary;
  static constexpr std::string_view name = "TileSummary";
  static constexpr std::string_view meaning = "where one tile's time went";
  static constexpr bool multiline = false;
  // idle_cycles takes what the span leaves: a span of 1000 with 600 compute, 200 exchange and 50
  // synchronization cycles leaves 150 idle; logical_tile is null for a physical tile mapped to no
  // logical one.
  static constexpr auto fields = std::tuple{
      field("physical_tile", &R::physical_tile, "physical tile"),
      field("logical_tile", &R::logical_tile, "logical tile; null where the machine maps none"),
      field("row", &R::row, "board row"),
      field("column", &R::column, "board column"),
      field("samples", &R::samples, "samples of the tile"),
      field("span_cycles", &R::span_cycles, "first start to last end, cycles"),
      field("compute_cycles", &R::compute_cycles, "in compute samples, cycles"),
      field("exchange_cycles", &R::exchange_cycles, "in exchange samples, cycles"),
      field("synchronization_cycles", &R::synchronization_cycles, "in synchronization samples, cycles"),
      field("idle_cycles", &R::idle_cycles, "the rest of the span: idle samples and gaps, cycles"),
  };
};

template <>
struct Description<tessel_inspect::RegionSummary> {
  using R = tessel_inspect::RegionSummary;
  static constexpr std::string_view name = "RegionSummary";
  static constexpr std::string_view meaning = "the samples of one semantic region";
  static constexpr bool multiline = false;
  // idle_cycles here counts idle samples alone, not the gaps TileSummary's idle_cycles also takes
  // in.
  static constexpr auto fields = std::tuple{
      field("region", &R::region, "the steps' \"semantic_region\" metadata; empty for steps without one"),
      field("first_phase", &R::first_phase, "lowest phase of its samples"),
      field("last_phase", &R::last_phase, "highest phase of its samples"),
      field("samples", &R::samples, "samples in the region, all tiles"),
      field("compute_cycles", &R::compute_cycles, "cycles"),
      field("exchange_cycles", &R::exchange_cycles, "cycles"),
      field("synchronization_cycles", &R::synchronization_cycles, "cycles"),
      field("idle_cycles", &R::idle_cycles, "in idle samples, cycles"),
      field("total_cycles", &R::total_cycles, "all of its samples, cycles"),
      field("share", &R::share, "total_cycles / the run's tile-time, 0 to 1"),
  };
};

template <>
struct Description<tessel_inspect::ProfileSummary> {
  using R = tessel_inspect::ProfileSummary;
  static constexpr std::string_view name = "ProfileSummary";
  static constexpr std::string_view meaning = "where the cycles of a profiled run went";
  static constexpr bool multiline = true;
  // tile_time_cycles, the sum of every tile's span, is the run's tile-time that each kernel's and
  // region's share divides by.
  static constexpr auto fields = std::tuple{
      field("clock_hz", &R::clock_hz, "device clock, hertz"),
      field("tile_time_cycles", &R::tile_time_cycles, "sum of every tile's span, cycles"),
      field("kernels", &R::kernels, "by total cycles, largest first, unless --sort says otherwise"),
      field("tiles", &R::tiles, "physical order, unless --sort says otherwise"),
      field("regions", &R::regions, "by first phase, unless --sort says otherwise"),
  };
};

template <>
struct Description<tessel::AddressRange> {
  using R = tessel::AddressRange;
  static constexpr std::string_view name = "AddressRange";
  static constexpr std::string_view meaning = "byte addresses [start, end)";
  static constexpr bool multiline = false;
  // Half-open: start 256 and end 512 cover 256 bytes, addresses 256 to 511.
  static constexpr auto fields = std::tuple{
      field("start", &R::start, "first byte address"),
      field("end", &R::end, "byte address past the last"),
  };
};

template <>
struct Description<tessel_runtime::TileRegions> {
  using R = tessel_runtime::TileRegions;
  static constexpr std::string_view name = "TileRegions";
  static constexpr std::string_view meaning = "where one tile's code and static data go";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("code", &R::code, "executable code; whole memory elements"),
      field("data", &R::data, "static data"),
  };
};

template <>
struct Description<tessel_runtime::Relocation> {
  using R = tessel_runtime::Relocation;
  static constexpr std::string_view name = "Relocation";
  static constexpr std::string_view meaning = "a transient allocation moved out of the way of code or data";
  static constexpr bool multiline = false;
  // new_start equal to old_start marks an allocation left in place; old_end bounds the range it
  // held before.
  static constexpr auto fields = std::tuple{
      field("tensor", &R::tensor, TENSOR_INDEX),
      field("tile", &R::tile, LOGICAL_TILE),
      field("old_start", &R::old_start, "byte address before"),
      field("old_end", &R::old_end, "byte address past the old range"),
      field("new_start", &R::new_start, "byte address after; equal to old_start when it stayed"),
  };
};

template <>
struct Description<tessel_runtime::TilePlacementPlan> {
  using R = tessel_runtime::TilePlacementPlan;
  static constexpr std::string_view name = "TilePlacement";
  static constexpr std::string_view meaning = "code and data of every tile, and the allocations relocated for them";
  static constexpr bool multiline = true;
  // relocated runs parallel to relocations: relocated[i] is the schedule position of the
  // allocation relocations[i] moved; equal sizes keep allocation order.
  static constexpr auto fields = std::tuple{
      field("tiles", &R::tiles, "one per logical tile, in order"),
      field("relocations", &R::relocations, "largest first, equal sizes in allocation order"),
      field("relocated", &R::relocated, "of each relocation, its allocation", "index into the schedule's allocations"),
  };
};

template <>
struct Description<tessel_inspect::TilePeakChange> {
  using R = tessel_inspect::TilePeakChange;
  static constexpr std::string_view name = "TilePeakChange";
  static constexpr std::string_view meaning = "one tile's peak live bytes in both graphs";
  static constexpr bool multiline = false;
  // change may be negative: a tile at 300 bytes before and 200 after has change -100, and a tile
  // of one graph only counts 0 in the other.
  static constexpr auto fields = std::tuple{
      field("logical_tile", &R::logical_tile, LOGICAL_TILE),
      field("before", &R::before, "bytes in the first graph; 0 without the tile"),
      field("after", &R::after, "bytes in the second graph; 0 without the tile"),
      field("change", &R::change, "bytes, after - before"),
  };
};

template <>
struct Description<tessel_inspect::MovedAllocation> {
  using R = tessel_inspect::MovedAllocation;
  static constexpr std::string_view name = "MovedAllocation";
  static constexpr std::string_view meaning = "an allocation at another address, size or lifetime";
  static constexpr bool multiline = false;
  // before and after are the same allocation's records in the two graphs.
  static constexpr auto fields = std::tuple{
      field("before", &R::before, "in the first graph"),
      field("after", &R::after, "in the second graph"),
  };
};

template <>
struct Description<tessel_inspect::GraphDiff> {
  using R = tessel_inspect::GraphDiff;
  static constexpr std::string_view name = "GraphDiff";
  static constexpr std::string_view meaning = "two executable graphs compared";
  static constexpr bool multiline = true;
  // Allocations are matched by tensor, tile and kind: a match differing in address, size or
  // lifetime goes to moved, an unmatched one to added or removed.
  static constexpr auto fields = std::tuple{
      field("allocations_before", &R::allocations_before, "allocations in the first graph"),
      field("allocations_after", &R::allocations_after, "allocations in the second graph"),
      field("tiles", &R::tiles, "every logical tile of either graph, ascending"),
      field("added", &R::added, "allocations of the second graph only, matched by tensor, tile and kind"),
      field("removed", &R::removed, "allocations of the first graph only"),
      field("moved", &R::moved, "matched allocations at another address, size or lifetime"),
      field("new_problems", &R::new_problems, "problems of the second graph only"),
      field("fixed_problems", &R::fixed_problems, "problems of the first graph only"),
  };
};

template <>
struct Description<GraphDiffReport> {
  using R = GraphDiffReport;
  static constexpr std::string_view name = "GraphDiffReport";
  static constexpr std::string_view meaning = "two executable graphs compared";
  static constexpr bool multiline = true;
  static constexpr auto fields = std::tuple{
      inline_fields(&R::diff),
      field("threshold_failures", &R::threshold_failures, "tiles past a --fail-if threshold", "one line of text"),
  };
};

template <>
struct Description<tessel_inspect::KernelCyclesChange> {
  using R = tessel_inspect::KernelCyclesChange;
  static constexpr std::string_view name = "KernelCyclesChange";
  static constexpr std::string_view meaning = "one kernel's total cycles in both reports";
  static constexpr bool multiline = false;
  // A row is keyed by kind and kernel; a kernel absent from one report counts 0 there, so change
  // is then after, or minus before.
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind, "what the samples measured"),
      field("kernel", &R::kernel, "kernel name of compute samples; empty for the other kinds"),
      field("before", &R::before, "cycles in the first report; 0 without the kernel"),
      field("after", &R::after, "cycles in the second report; 0 without the kernel"),
      field("change", &R::change, "cycles, after - before"),
  };
};

template <>
struct Description<tessel_inspect::TileCyclesChange> {
  using R = tessel_inspect::TileCyclesChange;
  static constexpr std::string_view name = "TileCyclesChange";
  static constexpr std::string_view meaning = "one tile's span, first start to last end, in both reports";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("physical_tile", &R::physical_tile, "physical tile"),
      field("before", &R::before, "cycles in the first report; 0 without the tile"),
      field("after", &R::after, "cycles in the second report; 0 without the tile"),
      field("change", &R::change, "cycles, after - before"),
  };
};

template <>
struct Description<tessel_inspect::SampleChange> {
  using R = tessel_inspect::SampleChange;
  static constexpr std::string_view name = "SampleChange";
  static constexpr std::string_view meaning = "one sample's duration in both reports";
  static constexpr bool multiline = false;
  // operation comes from the second report only, so a step renamed between reports shows its new
  // name.
  static constexpr auto fields = std::tuple{
      field("physical_tile", &R::physical_tile, "physical tile"),
      field("index", &R::index, "position in the tile's samples"),
      field("operation", &R::operation, "the step's name in the second report"),
      field("before", &R::before, "cycles"),
      field("after", &R::after, "cycles"),
      field("change", &R::change, "cycles, after - before"),
  };
};

template <>
struct Description<tessel_inspect::ProfileDiff> {
  using R = tessel_inspect::ProfileDiff;
  static constexpr std::string_view name = "ProfileDiff";
  static constexpr std::string_view meaning = "two profile reports compared";
  static constexpr bool multiline = true;
  // Samples pair by physical tile and position: a tile with 5 samples before and 3 after gives 3
  // matched and 2 before only, so matched plus before-only is the first report's sample count.
  static constexpr auto fields = std::tuple{
      field("clock_hz_before", &R::clock_hz_before, "hertz"),
      field("clock_hz_after", &R::clock_hz_after, "hertz"),
      field("kernels", &R::kernels, "every kernel row of either report, by kind then kernel name"),
      field("tiles", &R::tiles, "every physical tile of either report, ascending"),
      field("samples_matched", &R::samples_matched, "samples matched by physical tile and position"),
      field("samples_before_only", &R::samples_before_only, "samples of the first report without a match"),
      field("samples_after_only", &R::samples_after_only, "samples of the second report without a match"),
      field("largest_sample_changes", &R::largest_sample_changes,
            "the matched samples whose duration changed most, largest absolute change first"),
  };
};

template <>
struct Description<ProfileDiffReport> {
  using R = ProfileDiffReport;
  static constexpr std::string_view name = "ProfileDiffReport";
  static constexpr std::string_view meaning = "two profile reports compared";
  static constexpr bool multiline = true;
  static constexpr auto fields = std::tuple{
      inline_fields(&R::diff),
      field("threshold_failures", &R::threshold_failures, "kernels past a --fail-if threshold", "one line of text"),
  };
};

// ---- what the descriptions say, for the code made from them ----

template <class T>
concept DescribedRecord = requires { Description<T>::fields; };
// Satisfied by a Description with variants; no description here has both fields and variants.
template <class T>
concept TaggedRecord = requires { Description<T>::variants; };
// Satisfied where EnumNames is specialised, as for the sharding, step-kind and problem-kind names.
template <class T>
concept NamedEnum = requires { EnumNames<T>::names; };
// Requires as_list to exist and be true; a description without it, or with it false, is an object
// record. Here that is Cycles and LiveStep.
template <class T>
concept ListRecord = DescribedRecord<T> && requires { requires Description<T>::as_list; };

// The record each document kind holds after its "kind" and "version" members.
template <DocumentKind Kind>
struct DocumentBody;
template <>
struct DocumentBody<DocumentKind::Schedule> {
  using type = ScheduleDocument;
};
template <>
struct DocumentBody<DocumentKind::ExecutableGraph> {
  using type = tessel_runtime::ExecutableGraph;
};
template <>
struct DocumentBody<DocumentKind::TilePrograms> {
  using type = TileProgramsDocument;
};
template <>
struct DocumentBody<DocumentKind::ProfileLayout> {
  using type = tessel_runtime::ProfileLayout;
};
// Reading a version 1 report gives the older record, whose samples carry their steps, while
// writers produce the compact type.
template <>
struct DocumentBody<DocumentKind::ProfileReport> {
  using type = CompactProfileReport;
  using version_1 = tessel_package::ProfileReport;  // the body of version 1, and the record read
};
template <>
struct DocumentBody<DocumentKind::MemoryProfile> {
  using type = tessel_package::memory_profile::MemoryProfile;
};

template <>
struct DocumentBody<DocumentKind::ValidationReport> {
  using type = ValidationReport;
};
// The statistics document's body is the board record, headed MemoryStatistics.
template <>
struct DocumentBody<DocumentKind::MemoryStatistics> {
  using type = tessel_inspect::BoardStatistics;
};
template <>
struct DocumentBody<DocumentKind::ProfileSummary> {
  using type = tessel_inspect::ProfileSummary;
};
template <>
struct DocumentBody<DocumentKind::TilePlacement> {
  using type = tessel_runtime::TilePlacementPlan;
};
template <>
struct DocumentBody<DocumentKind::GraphDiff> {
  using type = GraphDiffReport;
};
template <>
struct DocumentBody<DocumentKind::ProfileDiff> {
  using type = ProfileDiffReport;
};

// A kind whose version 1 body differs from today's names it `version_1`.
template <DocumentKind Kind>
concept ChangedSinceVersion1 = requires { typename DocumentBody<Kind>::version_1; };

// The version of each kind that writers write; readers read every version
// from 1 to it. Version 2 writes lifetime ends that never end as null, and
// the profile report in its compact form.
template <DocumentKind Kind>
inline constexpr std::uint64_t DOCUMENT_VERSION = 1;
// Schedule, executable graph and memory profile reach version 2 for their null lifetime ends and
// the profile report for its compact form; the statistics follow below with their own reason, and
// every other kind stays at the default 1.
template <>
inline constexpr std::uint64_t DOCUMENT_VERSION<DocumentKind::Schedule> = 2;
template <>
inline constexpr std::uint64_t DOCUMENT_VERSION<DocumentKind::ExecutableGraph> = 2;
template <>
inline constexpr std::uint64_t DOCUMENT_VERSION<DocumentKind::ProfileReport> = 2;
template <>
inline constexpr std::uint64_t DOCUMENT_VERSION<DocumentKind::MemoryProfile> = 2;
// Version 2 of the statistics adds each tile's live bytes over phases,
// headroom and the address of its largest free run.
template <>
inline constexpr std::uint64_t DOCUMENT_VERSION<DocumentKind::MemoryStatistics> = 2;

// Every document kind, in the order of `DocumentKind`.
inline constexpr std::array<DocumentKind, 12> ALL_DOCUMENT_KINDS{
    DocumentKind::Schedule,         DocumentKind::ExecutableGraph,  DocumentKind::TilePrograms,
    DocumentKind::ProfileLayout,    DocumentKind::ProfileReport,    DocumentKind::MemoryProfile,
    DocumentKind::ValidationReport, DocumentKind::MemoryStatistics, DocumentKind::ProfileSummary,
    DocumentKind::TilePlacement,    DocumentKind::GraphDiff,        DocumentKind::ProfileDiff};

}  // namespace tessel_io
TESSEL_PUBLIC_END
