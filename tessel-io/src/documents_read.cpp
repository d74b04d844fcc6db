// Reading every document kind. Each record's field list below is the one
// documents_write.cpp writes, in the same order.

#include <fmt/format.h>
#include <simdjson.h>

#include "json_reader.hpp"
#include "record_names.hpp"
#include "tessel_io/documents.hpp"

namespace tessel_io::detail {

namespace {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::KernelCommand;
using tessel_compiler::Layout;
using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::Phase;
using tessel_compiler::Schedule;
using tessel_compiler::SpecializationKey;
using tessel_compiler::Transfer;

template <class... Names>
constexpr std::array<std::string_view, sizeof...(Names)> names(Names... list) {
  return {std::string_view(list)...};
}

}  // namespace

template <>
struct Blank<Phase> {
  static Phase make() { return Phase::Exchange{}; }
};
template <>
struct Blank<LoweredTileStep> {
  static LoweredTileStep make() { return LoweredTileStep::IdleCompute{}; }
};

bool read(Reader& r, const Path& p, Element e, SpecializationKey& key) {
  static constexpr auto N = names("operation", "shape", "worker_count", "role", "alignment");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, key.operation) &&
         read_member(r, p, f, 1, key.shape) && read_member(r, p, f, 2, key.worker_count) &&
         read_member(r, p, f, 3, key.role) && read_member(r, p, f, 4, key.alignment);
}

bool read(Reader& r, const Path& p, Element e, Layout& layout) {
  static constexpr auto N = names("tensor", "tiles", "sharding", "alignment");
  Fields<N.size()> f;
  std::size_t sharding = 0;
  if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 0, layout.tensor) &&
        read_member(r, p, f, 1, layout.tiles) &&
        read_name(r, p.member(N[2]), f.values[2], SHARDINGS.data(), SHARDINGS.size(), sharding) &&
        read_member(r, p, f, 3, layout.alignment))) {
    return false;
  }
  layout.sharding = static_cast<tessel_compiler::Sharding>(sharding);
  return true;
}

bool read(Reader& r, const Path& p, Element e, Transfer& transfer) {
  static constexpr auto N = names("source_tile", "destination_tile", "tensor", "bytes", "staging_address");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, transfer.source_tile) &&
         read_member(r, p, f, 1, transfer.destination_tile) && read_member(r, p, f, 2, transfer.tensor) &&
         read_member(r, p, f, 3, transfer.bytes) && read_member(r, p, f, 4, transfer.staging_address);
}

bool read(Reader& r, const Path& p, Element e, KernelCommand& command) {
  static constexpr auto N = names("tile", "output", "inputs", "arguments", "specialization", "metadata");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, command.tile) &&
         read_member(r, p, f, 1, command.output) && read_member(r, p, f, 2, command.inputs) &&
         read_member(r, p, f, 3, command.arguments) && read_member(r, p, f, 4, command.specialization) &&
         read_member(r, p, f, 5, command.metadata);
}

bool read(Reader& r, const Path& p, Element e, Phase& phase) {
  std::size_t type = 0;
  if (!read_type(r, p, e, PHASE_TYPES.data(), PHASE_TYPES.size(), type)) return false;
  if (type == 0) {
    static constexpr auto N = names("type", "transfers");
    Fields<N.size()> f;
    Phase::Exchange exchange;
    if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 1, exchange.transfers))) return false;
    phase = std::move(exchange);
    return true;
  }
  static constexpr auto N = names("type", "op", "commands");
  Fields<N.size()> f;
  Phase::Compute compute;
  if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 1, compute.op) &&
        read_member(r, p, f, 2, compute.commands))) {
    return false;
  }
  phase = std::move(compute);
  return true;
}

bool read(Reader& r, const Path& p, Element e, AllocationKind& kind) {
  std::size_t type = 0;
  if (!read_type(r, p, e, ALLOCATION_TYPES.data(), ALLOCATION_TYPES.size(), type)) return false;
  switch (type) {
    case 0: {
      static constexpr auto N = names("type");
      Fields<N.size()> f;
      kind = AllocationKind::Home{};
      return read_fields(r, p, e, N, f);
    }
    case 1: {
      static constexpr auto N = names("type", "source");
      Fields<N.size()> f;
      AllocationKind::HomeAlias alias;
      if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 1, alias.source))) return false;
      kind = alias;
      return true;
    }
    default: {
      static constexpr auto N = names("type", "phase");
      Fields<N.size()> f;
      AllocationKind::ExchangeStaging staging;
      if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 1, staging.phase))) return false;
      kind = staging;
      return true;
    }
  }
}

bool read(Reader& r, const Path& p, Element e, Allocation& allocation) {
  static constexpr auto N = names("tensor", "tile", "address", "size", "live_from", "live_until", "kind");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, allocation.tensor) &&
         read_member(r, p, f, 1, allocation.tile) && read_member(r, p, f, 2, allocation.address) &&
         read_member(r, p, f, 3, allocation.size) && read_member(r, p, f, 4, allocation.live_from) &&
         read_member(r, p, f, 5, allocation.live_until) && read_member(r, p, f, 6, allocation.kind);
}

// One entry of the schedule's "peak_sram" list.
struct PeakSram {
  std::uint16_t tile = 0;
  std::uint32_t bytes = 0;
};

bool read(Reader& r, const Path& p, Element e, PeakSram& peak) {
  static constexpr auto N = names("tile", "bytes");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, peak.tile) && read_member(r, p, f, 1, peak.bytes);
}

bool read(Reader& r, const Path& p, Element e, Schedule& schedule) {
  static constexpr auto N = names("tile_count", "layouts", "phases", "allocations", "peak_sram");
  Fields<N.size()> f;
  std::vector<PeakSram> peaks;
  if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 0, schedule.tile_count) &&
        read_member(r, p, f, 1, schedule.layouts) && read_member(r, p, f, 2, schedule.phases) &&
        read_member(r, p, f, 3, schedule.allocations) && read_member(r, p, f, 4, peaks))) {
    return false;
  }
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (!schedule.peak_sram.emplace(peaks[i].tile, peaks[i].bytes).second) {
      return r.fail(p.member(N[4]).item(i).member("tile"), "duplicate tile");
    }
  }
  return true;
}

bool read(Reader& r, const Path& p, Element e, tessel_runtime::InitialBuffer& buffer) {
  static constexpr auto N = names("tile", "address", "words");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, buffer.tile) &&
         read_member(r, p, f, 1, buffer.address) && read_member(r, p, f, 2, buffer.words);
}

bool read(Reader& r, const Path& p, Element e, tessel_package::RegionSlice& slice) {
  static constexpr auto N = names("tile", "tile_address", "file_offset", "size");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, slice.tile) &&
         read_member(r, p, f, 1, slice.tile_address) && read_member(r, p, f, 2, slice.file_offset) &&
         read_member(r, p, f, 3, slice.size);
}

bool read(Reader& r, const Path& p, Element e, tessel_package::Binding& binding) {
  static constexpr auto N = names("name", "dtype", "shape", "slices");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, binding.name) &&
         read_member(r, p, f, 1, binding.dtype) && read_member(r, p, f, 2, binding.shape) &&
         read_member(r, p, f, 3, binding.slices);
}

bool read(Reader& r, const Path& p, Element e, LoweredTileStep& step) {
  std::size_t type = 0;
  if (!read_type(r, p, e, STEP_TYPES.data(), STEP_TYPES.size(), type)) return false;
  switch (type) {
    case 0: {
      static constexpr auto N = names("type", "phase", "epoch", "row");
      Fields<N.size()> f;
      LoweredTileStep::Exchange exchange;
      std::optional<std::vector<std::uint32_t>> row;
      if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 1, exchange.phase) &&
            read_member(r, p, f, 2, exchange.epoch) && read_member(r, p, f, 3, row))) {
        return false;
      }
      if (row) exchange.row = tessel_compiler::make_row(std::move(*row));
      step = std::move(exchange);
      return true;
    }
    case 1: {
      static constexpr auto N = names("type", "op", "phase", "output", "inputs", "output_address",
                                      "input_addresses", "arguments", "specialization", "metadata");
      Fields<N.size()> f;
      tessel_compiler::LoweredComputeCommand c;
      if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 1, c.op) && read_member(r, p, f, 2, c.phase) &&
            read_member(r, p, f, 3, c.output) && read_member(r, p, f, 4, c.inputs) &&
            read_member(r, p, f, 5, c.output_address) && read_member(r, p, f, 6, c.input_addresses) &&
            read_member(r, p, f, 7, c.arguments) && read_member(r, p, f, 8, c.specialization) &&
            read_member(r, p, f, 9, c.metadata))) {
        return false;
      }
      step = LoweredTileStep::Compute{std::move(c)};
      return true;
    }
    default: {
      static constexpr auto N = names("type", "op", "phase");
      Fields<N.size()> f;
      LoweredTileStep::IdleCompute idle;
      if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 1, idle.op) && read_member(r, p, f, 2, idle.phase))) {
        return false;
      }
      step = idle;
      return true;
    }
  }
}

bool read(Reader& r, const Path& p, Element e, LoweredTileProgram& program) {
  static constexpr auto N = names("tile", "steps");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, program.tile) && read_member(r, p, f, 1, program.steps);
}

bool read(Reader& r, const Path& p, Element e, tessel_package::ProfileMetadata& entry) {
  static constexpr auto N = names("name", "value");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, entry.name) && read_member(r, p, f, 1, entry.value);
}

bool read(Reader& r, const Path& p, Element e, tessel_package::ProfileStep& step) {
  static constexpr auto N = names("local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata");
  Fields<N.size()> f;
  std::size_t kind = 0;
  if (!(read_fields(r, p, e, N, f) && read_member(r, p, f, 0, step.local_index) &&
        read_member(r, p, f, 1, step.phase) && read_member(r, p, f, 2, step.epoch) &&
        read_member(r, p, f, 3, step.operation) &&
        read_name(r, p.member(N[4]), f.values[4], PROFILE_STEP_KINDS.data(), PROFILE_STEP_KINDS.size(), kind) &&
        read_member(r, p, f, 5, step.kernel) && read_member(r, p, f, 6, step.metadata))) {
    return false;
  }
  step.kind = static_cast<tessel_package::ProfileStepKind>(kind);
  return true;
}

bool read(Reader& r, const Path& p, Element e, tessel_runtime::ProfileTileLayout& tile) {
  static constexpr auto N = names("physical_tile", "file_offset", "boundary_samples", "steps");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, tile.physical_tile) &&
         read_member(r, p, f, 1, tile.file_offset) && read_member(r, p, f, 2, tile.boundary_samples) &&
         read_member(r, p, f, 3, tile.steps);
}

bool read(Reader& r, const Path& p, Element e, tessel_package::CycleSample& sample) {
  static constexpr auto N = names("start_cycle", "end_cycle", "step");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, sample.start_cycle) &&
         read_member(r, p, f, 1, sample.end_cycle) && read_member(r, p, f, 2, sample.step);
}

bool read(Reader& r, const Path& p, Element e, tessel_package::TileProfile& tile) {
  static constexpr auto N = names("physical_tile", "samples");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, tile.physical_tile) &&
         read_member(r, p, f, 1, tile.samples);
}

bool read(Reader& r, const Path& p, Element e, tessel_package::memory_profile::MemoryRegion& region) {
  static constexpr auto N = names("address", "size", "category", "name", "tensor", "live_from", "live_until");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, region.address) &&
         read_member(r, p, f, 1, region.size) && read_member(r, p, f, 2, region.category) &&
         read_member(r, p, f, 3, region.name) && read_member(r, p, f, 4, region.tensor) &&
         read_member(r, p, f, 5, region.live_from) && read_member(r, p, f, 6, region.live_until);
}

bool read(Reader& r, const Path& p, Element e, tessel_package::memory_profile::TileMemory& tile) {
  static constexpr auto N = names("logical_tile", "physical_tile", "regions");
  Fields<N.size()> f;
  return read_fields(r, p, e, N, f) && read_member(r, p, f, 0, tile.logical_tile) &&
         read_member(r, p, f, 1, tile.physical_tile) && read_member(r, p, f, 2, tile.regions);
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

// True when `json` stops inside a string, array or object: a cut-off file,
// which the parser reports as a general structure error.
bool ends_early(std::string_view json) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return in_string || depth > 0;
}

// The document's members after "kind" and "version", once both are checked.
template <std::size_t N, class Body>
tessel::Result<void> read_document(const std::string& json, DocumentKind kind,
                                   const std::array<std::string_view, N>& members, Body&& body) {
  simdjson::dom::parser parser;
  Element root;
  if (const auto error = parser.parse(json).get(root); error != simdjson::SUCCESS) {
    const bool cut = (error == simdjson::TAPE_ERROR || error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT ||
                      error == simdjson::UNCLOSED_STRING) &&
                     ends_early(json);
    return tessel::fail("not valid JSON: {}", cut ? "the document ends early" : parse_error_text(error));
  }
  Reader reader;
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
  const std::string_view wanted = DOCUMENT_KINDS[static_cast<std::size_t>(kind)];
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
  std::uint64_t version = 0;
  if (version_value.get_uint64().get(version) != simdjson::SUCCESS || version != FORMAT_VERSION) {
    reader.fail_expected(path.member("version"), fmt::format("{}", FORMAT_VERSION), version_value);
    return fail();
  }
  Fields<N> fields;
  if (!read_fields(reader, path, root, members, fields) || !body(reader, path, fields)) return fail();
  return {};
}

}  // namespace

}  // namespace tessel_io::detail

namespace tessel_io {

namespace {

using detail::Fields;
using detail::names;
using detail::Path;
using detail::read_document;
using detail::read_member;
using detail::Reader;

}  // namespace

tessel::Result<tessel_compiler::Schedule> read_schedule(const std::string& json) {
  static constexpr auto N = names("kind", "version", "schedule");
  tessel_compiler::Schedule schedule;
  TESSEL_TRY_VOID(read_document(json, DocumentKind::Schedule, N, [&](Reader& r, const Path& p, const Fields<3>& f) {
    return read_member(r, p, f, 2, schedule);
  }));
  return schedule;
}

tessel::Result<tessel_runtime::ExecutableGraph> read_executable_graph(const std::string& json) {
  static constexpr auto N = names("kind", "version", "schedule", "initial_buffers", "outputs", "host_weights",
                                  "host_inputs", "host_outputs");
  tessel_runtime::ExecutableGraph graph;
  TESSEL_TRY_VOID(
      read_document(json, DocumentKind::ExecutableGraph, N, [&](Reader& r, const Path& p, const Fields<8>& f) {
        return read_member(r, p, f, 2, graph.schedule) && read_member(r, p, f, 3, graph.initial_buffers) &&
               read_member(r, p, f, 4, graph.outputs) && read_member(r, p, f, 5, graph.host_weights) &&
               read_member(r, p, f, 6, graph.host_inputs) && read_member(r, p, f, 7, graph.host_outputs);
      }));
  return graph;
}

tessel::Result<std::vector<tessel_compiler::LoweredTileProgram>> read_tile_programs(const std::string& json) {
  static constexpr auto N = names("kind", "version", "programs");
  std::vector<tessel_compiler::LoweredTileProgram> programs;
  TESSEL_TRY_VOID(read_document(json, DocumentKind::TilePrograms, N,
                                [&](Reader& r, const Path& p, const Fields<3>& f) {
                                  return read_member(r, p, f, 2, programs);
                                }));
  return programs;
}

tessel::Result<tessel_runtime::ProfileLayout> read_profile_layout(const std::string& json) {
  static constexpr auto N = names("kind", "version", "output_offset", "tiles");
  tessel_runtime::ProfileLayout layout;
  TESSEL_TRY_VOID(read_document(json, DocumentKind::ProfileLayout, N,
                                [&](Reader& r, const Path& p, const Fields<4>& f) {
                                  return read_member(r, p, f, 2, layout.output_offset) &&
                                         read_member(r, p, f, 3, layout.tiles);
                                }));
  return layout;
}

tessel::Result<tessel_package::ProfileReport> read_profile_report(const std::string& json) {
  static constexpr auto N = names("kind", "version", "clock_hz", "tiles");
  tessel_package::ProfileReport report;
  TESSEL_TRY_VOID(read_document(json, DocumentKind::ProfileReport, N,
                                [&](Reader& r, const Path& p, const Fields<4>& f) {
                                  return read_member(r, p, f, 2, report.clock_hz) &&
                                         read_member(r, p, f, 3, report.tiles);
                                }));
  return report;
}

tessel::Result<tessel_package::memory_profile::MemoryProfile> read_memory_profile(const std::string& json) {
  static constexpr auto N = names("kind", "version", "memory_base", "memory_size", "tiles");
  tessel_package::memory_profile::MemoryProfile profile;
  TESSEL_TRY_VOID(read_document(json, DocumentKind::MemoryProfile, N,
                                [&](Reader& r, const Path& p, const Fields<5>& f) {
                                  return read_member(r, p, f, 2, profile.memory_base) &&
                                         read_member(r, p, f, 3, profile.memory_size) &&
                                         read_member(r, p, f, 4, profile.tiles);
                                }));
  return profile;
}

}  // namespace tessel_io
