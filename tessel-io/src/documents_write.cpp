// Writing every document kind; the field names and order here are the ones
// docs/FORMATS.md and the schemas describe.

#include <string>

#include "json_writer.hpp"
#include "record_names.hpp"
#include "tessel/overloaded.hpp"
#include "tessel_io/documents.hpp"

namespace tessel_io {

namespace {

using detail::JsonWriter;
using detail::Layout;
using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::KernelCommand;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::Metadata;
using tessel_compiler::Phase;
using tessel_compiler::SpecializationKey;
using tessel_compiler::Transfer;

// Bytes after the text that the parser reads ahead, reserved so that reading
// a written document copies nothing.
constexpr std::size_t PARSER_PADDING = 64;

template <class T>
void write_numbers(JsonWriter& out, std::string_view name, const std::vector<T>& numbers) {
  out.key(name);
  out.begin_array();
  for (const T number : numbers) out.value(std::uint64_t{number});
  out.end_array();
}

void write_ids(JsonWriter& out, std::string_view name, const std::vector<tessel_compiler::TensorId>& ids) {
  out.key(name);
  out.begin_array();
  for (const auto id : ids) out.value(id.index);
  out.end_array();
}

void write_metadata(JsonWriter& out, const Metadata& metadata) {
  out.key("metadata");
  out.begin_object();
  for (const auto& [name, value] : metadata) out.member(name, std::string_view(value));
  out.end_object();
}

void write_specialization(JsonWriter& out, const SpecializationKey& key) {
  out.key("specialization");
  out.begin_object();
  out.member("operation", std::string_view(key.operation));
  write_numbers(out, "shape", key.shape);
  out.member("worker_count", std::uint64_t{key.worker_count});
  out.member("role", std::string_view(key.role));
  out.member("alignment", std::uint64_t{key.alignment});
  out.end_object();
}

void write_transfer(JsonWriter& out, const Transfer& transfer) {
  out.begin_object();
  out.member("source_tile", std::uint64_t{transfer.source_tile});
  out.member("destination_tile", std::uint64_t{transfer.destination_tile});
  out.member("tensor", transfer.tensor.index);
  out.member("bytes", std::uint64_t{transfer.bytes});
  out.key("staging_address");
  if (transfer.staging_address) {
    out.value(std::uint64_t{*transfer.staging_address});
  } else {
    out.null();
  }
  out.end_object();
}

void write_command(JsonWriter& out, const KernelCommand& command) {
  out.begin_object();
  out.member("tile", std::uint64_t{command.tile});
  out.member("output", command.output.index);
  write_ids(out, "inputs", command.inputs);
  write_numbers(out, "arguments", command.arguments);
  write_specialization(out, command.specialization);
  write_metadata(out, command.metadata);
  out.end_object();
}

void write_phase(JsonWriter& out, const Phase& phase) {
  out.begin_object(Layout::Multiline);
  if (const auto* exchange = phase.get_if<Phase::Exchange>()) {
    out.member("type", std::string_view(detail::PHASE_TYPES[0]));
    out.key("transfers");
    out.begin_array(Layout::Multiline);
    for (const Transfer& transfer : exchange->transfers) write_transfer(out, transfer);
    out.end_array();
  } else if (const auto* compute = phase.get_if<Phase::Compute>()) {
    out.member("type", std::string_view(detail::PHASE_TYPES[1]));
    out.member("op", compute->op.index);
    out.key("commands");
    out.begin_array(Layout::Multiline);
    for (const KernelCommand& command : compute->commands) write_command(out, command);
    out.end_array();
  }
  out.end_object();
}

void write_allocation(JsonWriter& out, const Allocation& allocation) {
  out.begin_object();
  out.member("tensor", allocation.tensor.index);
  out.member("tile", std::uint64_t{allocation.tile});
  out.member("address", std::uint64_t{allocation.address});
  out.member("size", std::uint64_t{allocation.size});
  out.member("live_from", allocation.live_from);
  out.member("live_until", allocation.live_until);
  out.key("kind");
  out.begin_object();
  allocation.kind.visit(tessel::Overloaded{
      [&](const AllocationKind::Home&) { out.member("type", detail::ALLOCATION_TYPES[0]); },
      [&](const AllocationKind::HomeAlias& alias) {
        out.member("type", detail::ALLOCATION_TYPES[1]);
        out.member("source", alias.source.index);
      },
      [&](const AllocationKind::ExchangeStaging& staging) {
        out.member("type", detail::ALLOCATION_TYPES[2]);
        out.member("phase", staging.phase);
      },
  });
  out.end_object();
  out.end_object();
}

void write_schedule_body(JsonWriter& out, const tessel_compiler::Schedule& schedule) {
  out.key("schedule");
  out.begin_object(Layout::Multiline);
  out.member("tile_count", std::uint64_t{schedule.tile_count});
  out.key("layouts");
  out.begin_array(Layout::Multiline);
  for (const auto& layout : schedule.layouts) {
    out.begin_object();
    out.member("tensor", layout.tensor.index);
    write_numbers(out, "tiles", layout.tiles);
    out.member("sharding", detail::SHARDINGS[static_cast<std::size_t>(layout.sharding)]);
    out.member("alignment", std::uint64_t{layout.alignment});
    out.end_object();
  }
  out.end_array();
  out.key("phases");
  out.begin_array(Layout::Multiline);
  for (const Phase& phase : schedule.phases) write_phase(out, phase);
  out.end_array();
  out.key("allocations");
  out.begin_array(Layout::Multiline);
  for (const Allocation& allocation : schedule.allocations) write_allocation(out, allocation);
  out.end_array();
  out.key("peak_sram");
  out.begin_array(Layout::Multiline);
  for (const auto& [tile, bytes] : schedule.peak_sram) {
    out.begin_object();
    out.member("tile", std::uint64_t{tile});
    out.member("bytes", std::uint64_t{bytes});
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

void write_binding(JsonWriter& out, const tessel_package::Binding& binding) {
  out.begin_object();
  out.member("name", std::string_view(binding.name));
  out.member("dtype", std::string_view(binding.dtype));
  write_numbers(out, "shape", binding.shape);
  out.key("slices");
  out.begin_array();
  for (const auto& slice : binding.slices) {
    out.begin_object();
    out.member("tile", std::uint64_t{slice.tile});
    out.member("tile_address", std::uint64_t{slice.tile_address});
    out.member("file_offset", slice.file_offset);
    out.member("size", slice.size);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

void write_bindings(JsonWriter& out, std::string_view name, const std::vector<tessel_package::Binding>& bindings) {
  out.key(name);
  out.begin_array(Layout::Multiline);
  for (const auto& binding : bindings) write_binding(out, binding);
  out.end_array();
}

void write_step(JsonWriter& out, const LoweredTileStep& step) {
  out.begin_object();
  step.visit(tessel::Overloaded{
      [&](const LoweredTileStep::Exchange& exchange) {
        out.member("type", detail::STEP_TYPES[0]);
        out.member("phase", exchange.phase);
        out.member("epoch", exchange.epoch);
        out.key("row");
        if (exchange.row == nullptr) {
          out.null();
        } else {
          out.begin_array();
          for (const std::uint32_t word : *exchange.row) out.value(std::uint64_t{word});
          out.end_array();
        }
      },
      [&](const LoweredTileStep::Compute& compute) {
        const auto& command = compute.command;
        out.member("type", detail::STEP_TYPES[1]);
        out.member("op", command.op.index);
        out.member("phase", command.phase);
        out.member("output", command.output.index);
        write_ids(out, "inputs", command.inputs);
        out.member("output_address", std::uint64_t{command.output_address});
        write_numbers(out, "input_addresses", command.input_addresses);
        write_numbers(out, "arguments", command.arguments);
        write_specialization(out, command.specialization);
        write_metadata(out, command.metadata);
      },
      [&](const LoweredTileStep::IdleCompute& idle) {
        out.member("type", detail::STEP_TYPES[2]);
        out.member("op", idle.op.index);
        out.member("phase", idle.phase);
      },
  });
  out.end_object();
}

void write_profile_step(JsonWriter& out, const tessel_package::ProfileStep& step) {
  out.begin_object();
  out.member("local_index", std::uint64_t{step.local_index});
  out.member("phase", std::uint64_t{step.phase});
  out.member("epoch", std::uint64_t{step.epoch});
  out.member("operation", std::string_view(step.operation));
  out.member("kind", detail::PROFILE_STEP_KINDS[static_cast<std::size_t>(step.kind)]);
  out.member("kernel", std::string_view(step.kernel));
  out.key("metadata");
  out.begin_array();
  for (const auto& entry : step.metadata) {
    out.begin_object();
    out.member("name", std::string_view(entry.name));
    out.member("value", std::string_view(entry.value));
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

// A document under construction: its kind and version are written first.
class Document {
 public:
  explicit Document(DocumentKind kind) : out_(text_) {
    out_.begin_object(Layout::Multiline);
    out_.member("kind", document_kind_name(kind));
    out_.member("version", FORMAT_VERSION);
  }
  JsonWriter& out() { return out_; }
  std::string finish() {
    out_.end_object();
    text_ += '\n';
    text_.reserve(text_.size() + PARSER_PADDING);
    return std::move(text_);
  }

 private:
  std::string text_;
  JsonWriter out_;
};

}  // namespace

std::string_view document_kind_name(DocumentKind kind) noexcept {
  return detail::DOCUMENT_KINDS[static_cast<std::size_t>(kind)];
}

std::string write_schedule(const tessel_compiler::Schedule& schedule) {
  Document document(DocumentKind::Schedule);
  write_schedule_body(document.out(), schedule);
  return document.finish();
}

std::string write_executable_graph(const tessel_runtime::ExecutableGraph& graph) {
  Document document(DocumentKind::ExecutableGraph);
  JsonWriter& out = document.out();
  write_schedule_body(out, graph.schedule);
  out.key("initial_buffers");
  out.begin_array(Layout::Multiline);
  for (const auto& buffer : graph.initial_buffers) {
    out.begin_object();
    out.member("tile", std::uint64_t{buffer.tile});
    out.member("address", std::uint64_t{buffer.address});
    write_numbers(out, "words", buffer.words);
    out.end_object();
  }
  out.end_array();
  write_bindings(out, "outputs", graph.outputs);
  write_bindings(out, "host_weights", graph.host_weights);
  write_bindings(out, "host_inputs", graph.host_inputs);
  write_bindings(out, "host_outputs", graph.host_outputs);
  return document.finish();
}

std::string write_tile_programs(std::span<const tessel_compiler::LoweredTileProgram> programs) {
  Document document(DocumentKind::TilePrograms);
  JsonWriter& out = document.out();
  out.key("programs");
  out.begin_array(Layout::Multiline);
  for (const auto& program : programs) {
    out.begin_object(Layout::Multiline);
    out.member("tile", std::uint64_t{program.tile});
    out.key("steps");
    out.begin_array(Layout::Multiline);
    for (const auto& step : program.steps) write_step(out, step);
    out.end_array();
    out.end_object();
  }
  out.end_array();
  return document.finish();
}

std::string write_profile_layout(const tessel_runtime::ProfileLayout& layout) {
  Document document(DocumentKind::ProfileLayout);
  JsonWriter& out = document.out();
  out.member("output_offset", layout.output_offset);
  out.key("tiles");
  out.begin_array(Layout::Multiline);
  for (const auto& tile : layout.tiles) {
    out.begin_object(Layout::Multiline);
    out.member("physical_tile", std::uint64_t{tile.physical_tile});
    out.member("file_offset", tile.file_offset);
    out.member("boundary_samples", tile.boundary_samples);
    out.key("steps");
    out.begin_array(Layout::Multiline);
    for (const auto& step : tile.steps) write_profile_step(out, step);
    out.end_array();
    out.end_object();
  }
  out.end_array();
  return document.finish();
}

std::string write_profile_report(const tessel_package::ProfileReport& report) {
  Document document(DocumentKind::ProfileReport);
  JsonWriter& out = document.out();
  out.member("clock_hz", report.clock_hz);
  out.key("tiles");
  out.begin_array(Layout::Multiline);
  for (const auto& tile : report.tiles) {
    out.begin_object(Layout::Multiline);
    out.member("physical_tile", std::uint64_t{tile.physical_tile});
    out.key("samples");
    out.begin_array(Layout::Multiline);
    for (const auto& sample : tile.samples) {
      out.begin_object();
      out.member("start_cycle", std::uint64_t{sample.start_cycle});
      out.member("end_cycle", std::uint64_t{sample.end_cycle});
      out.key("step");
      write_profile_step(out, sample.step);
      out.end_object();
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
  return document.finish();
}

std::string write_memory_profile(const tessel_package::memory_profile::MemoryProfile& profile) {
  Document document(DocumentKind::MemoryProfile);
  JsonWriter& out = document.out();
  out.member("memory_base", std::uint64_t{profile.memory_base});
  out.member("memory_size", std::uint64_t{profile.memory_size});
  out.key("tiles");
  out.begin_array(Layout::Multiline);
  for (const auto& tile : profile.tiles) {
    out.begin_object(Layout::Multiline);
    out.member("logical_tile", std::uint64_t{tile.logical_tile});
    out.member("physical_tile", std::uint64_t{tile.physical_tile});
    out.key("regions");
    out.begin_array(Layout::Multiline);
    for (const auto& region : tile.regions) {
      out.begin_object();
      out.member("address", std::uint64_t{region.address});
      out.member("size", std::uint64_t{region.size});
      out.member("category", std::string_view(region.category));
      out.member("name", std::string_view(region.name));
      out.key("tensor");
      if (region.tensor) {
        out.value(*region.tensor);
      } else {
        out.null();
      }
      out.member("live_from", region.live_from);
      out.member("live_until", region.live_until);
      out.end_object();
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
  return document.finish();
}

}  // namespace tessel_io
