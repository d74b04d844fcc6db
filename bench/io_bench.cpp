// The JSON documents at scale: reading and writing the executable graph of a
// whole machine, beside simdjson's bare parse of the same bytes (the DOM
// parse, with a fresh parser as the reader uses) and a copy of the text; a
// reading and a writing row for every other document kind of the same case;
// and each kind's consistency check beside its reading row.
#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench.hpp"
#include "tessel_compiler/program_consistency.hpp"
#include "tessel_io/documents.hpp"
#include "tessel_package/record_checks.hpp"
#include "tessel_runtime/record_checks.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"
#include "tessel_workload/workload.hpp"

namespace {

struct WrittenGraph {
  tessel_workload::Workload workload;
  std::string text;  // the graph document
};

// The case of the last size asked for; a sweep asks for each size in turn.
const WrittenGraph& written_graph(std::int64_t allocations) {
  static std::int64_t built = -1;
  static std::unique_ptr<WrittenGraph> value;
  if (allocations != built) {
    value.reset();
    value = std::make_unique<WrittenGraph>();
    value->workload = tessel_workload::make_workload({.allocations = static_cast<std::uint64_t>(allocations)});
    value->text = tessel_io::write_executable_graph(value->workload.graph);
    built = allocations;
  }
  return *value;
}

const tessel_bench::Sweep GRAPH_SIZES{{10'000, 100'000, 1'000'000}, benchmark::oN};

void count_bytes(benchmark::State& state, const WrittenGraph& graph) {
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(graph.text.size()));
}

const bool registered_read = tessel_bench::add("read_executable_graph", GRAPH_SIZES, [](benchmark::State& state) {
  const auto& graph = written_graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tessel_io::read_executable_graph(graph.text));
  count_bytes(state, graph);
});
const bool registered_read_baseline =
    tessel_bench::add("read_executable_graph/baseline_simdjson_parse", GRAPH_SIZES, [](benchmark::State& state) {
      const auto& graph = written_graph(state.range(0));
      for (auto _ : state) {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        benchmark::DoNotOptimize(parser.parse(graph.text).get(root));
      }
      count_bytes(state, graph);
    });

// The consistency check the tool runs on every graph it reads, all problems
// asked for, beside the reading row above: it should cost a small part of
// reading (at most 0.3x).
const bool registered_check = tessel_bench::add("check_executable_graph", GRAPH_SIZES, [](benchmark::State& state) {
  const auto& graph = written_graph(state.range(0));
  const auto topology = tessel_exchange::Topology::slate();
  for (auto _ : state) benchmark::DoNotOptimize(tessel_runtime::check_executable_graph(graph.workload.graph, topology));
  count_bytes(state, graph);
});

const bool registered_write = tessel_bench::add("write_executable_graph", GRAPH_SIZES, [](benchmark::State& state) {
  const auto& graph = written_graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tessel_io::write_executable_graph(graph.workload.graph));
  count_bytes(state, graph);
});
const bool registered_write_baseline =
    tessel_bench::add("write_executable_graph/baseline_copy_text", GRAPH_SIZES, [](benchmark::State& state) {
      const auto& graph = written_graph(state.range(0));
      for (auto _ : state) {
        std::string copy = graph.text;
        benchmark::DoNotOptimize(copy.data());
      }
      count_bytes(state, graph);
    });

// The tile programs come with the graph's workload, so their rows reach the
// graph's largest size without the other documents of that size.
const std::string& written_programs(std::int64_t allocations) {
  static std::int64_t built = -1;
  static std::string text;
  if (allocations != built) {
    text = tessel_io::write_tile_programs(written_graph(allocations).workload.programs);
    built = allocations;
  }
  return text;
}

void count_program_bytes(benchmark::State& state) {
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(written_programs(state.range(0)).size()));
}

const bool registered_programs = [] {
  tessel_bench::add("read_tile_programs", GRAPH_SIZES, [](benchmark::State& state) {
    const std::string& text = written_programs(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tessel_io::read_tile_programs(text));
    count_program_bytes(state);
  });
  tessel_bench::add("write_tile_programs", GRAPH_SIZES, [](benchmark::State& state) {
    const auto& programs = written_graph(state.range(0)).workload.programs;
    for (auto _ : state) benchmark::DoNotOptimize(tessel_io::write_tile_programs(programs));
    count_program_bytes(state);
  });
  // The check beside its reading row: at most 0.3x of reading.
  return tessel_bench::add("check_tile_programs", GRAPH_SIZES, [](benchmark::State& state) {
    const auto& workload = written_graph(state.range(0)).workload;
    for (auto _ : state) {
      benchmark::DoNotOptimize(tessel_compiler::check_tile_programs(workload.graph.schedule, workload.programs));
    }
    count_program_bytes(state);
  });
}();

// Every other document kind of the same case, written once per size.
struct WrittenDocuments {
  const tessel_compiler::Schedule* schedule = nullptr;  // the graph's, from written_graph
  tessel_runtime::ProfileLayout layout;
  tessel_package::ProfileReport report;
  tessel_package::memory_profile::MemoryProfile memory;
  std::string schedule_text;
  std::string layout_text;
  std::string report_text;
  std::string memory_text;
};

const WrittenDocuments& written_documents(std::int64_t allocations) {
  static std::int64_t built = -1;
  static std::unique_ptr<WrittenDocuments> value;
  if (allocations != built) {
    value.reset();
    const auto& graph = written_graph(allocations);
    auto documents = std::make_unique<WrittenDocuments>();
    documents->schedule = &graph.workload.graph.schedule;
    auto profile = tessel_workload::make_workload_profile(graph.workload, tessel_runtime::ProfileGranularity::Step);
    documents->layout = std::move(profile.layout);
    documents->report = documents->layout.decode(profile.host_result, 1'330'000'000).value();
    documents->memory = tessel_runtime::allocator_memory_profile(graph.workload.graph).value();
    documents->schedule_text = tessel_io::write_schedule(graph.workload.graph.schedule);
    documents->layout_text = tessel_io::write_profile_layout(documents->layout);
    documents->report_text = tessel_io::write_profile_report(documents->report);
    documents->memory_text = tessel_io::write_memory_profile(documents->memory);
    value = std::move(documents);
    built = allocations;
  }
  return *value;
}

// The profile report repeats every step in its samples: the large size would
// take most of the suite's time.
const tessel_bench::Sweep DOCUMENT_SIZES{{10'000, 100'000}, benchmark::oN};

// A reading and a writing row of one document kind: `text` picks its written
// text, `write` writes it again from the records.
template <class Text, class Write, class Read>
bool add_document_rows(const std::string& kind, Text text, Write write, Read read) {
  tessel_bench::add("read_" + kind, DOCUMENT_SIZES, [=](benchmark::State& state) {
    const std::string& written = text(written_documents(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(read(written));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(written.size()));
  });
  return tessel_bench::add("write_" + kind, DOCUMENT_SIZES, [=](benchmark::State& state) {
    const auto& documents = written_documents(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(write(documents));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text(documents).size()));
  });
}

// The consistency check the tool runs on one document kind, every problem
// asked for, beside that kind's reading row: it should cost at most 0.3x of
// reading. Bytes are the document's, so the two rows' rates compare.
template <class Text, class Check>
bool add_check_row(const std::string& name, Text text, Check check) {
  return tessel_bench::add(name, DOCUMENT_SIZES, [=](benchmark::State& state) {
    const auto& documents = written_documents(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(check(documents));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text(documents).size()));
  });
}

const bool registered_documents = [] {
  add_document_rows(
      "schedule", [](const WrittenDocuments& d) -> const std::string& { return d.schedule_text; },
      [](const WrittenDocuments& d) { return tessel_io::write_schedule(*d.schedule); },
      tessel_io::read_schedule);
  add_document_rows(
      "profile_layout", [](const WrittenDocuments& d) -> const std::string& { return d.layout_text; },
      [](const WrittenDocuments& d) { return tessel_io::write_profile_layout(d.layout); }, tessel_io::read_profile_layout);
  add_check_row("check_profile_layout", [](const WrittenDocuments& d) -> const std::string& { return d.layout_text; },
                [topology = tessel_exchange::Topology::slate()](const WrittenDocuments& d) {
                  return tessel_runtime::check_profile_layout(d.layout, topology);
                });
  add_document_rows(
      "profile_report", [](const WrittenDocuments& d) -> const std::string& { return d.report_text; },
      [](const WrittenDocuments& d) { return tessel_io::write_profile_report(d.report); }, tessel_io::read_profile_report);
  add_check_row("check_profile_report", [](const WrittenDocuments& d) -> const std::string& { return d.report_text; },
                [tiles = tessel_exchange::Topology::slate().physical_to_logical().size()](const WrittenDocuments& d) {
                  return tessel_package::check_profile_report(d.report, tiles);
                });
  add_document_rows(
      "memory_profile", [](const WrittenDocuments& d) -> const std::string& { return d.memory_text; },
      [](const WrittenDocuments& d) { return tessel_io::write_memory_profile(d.memory); }, tessel_io::read_memory_profile);
  return add_check_row("check_memory_profile", [](const WrittenDocuments& d) -> const std::string& { return d.memory_text; },
                       [tiles = tessel_exchange::Topology::slate().physical_to_logical().size()](const WrittenDocuments& d) {
                         return tessel_package::check_memory_profile(d.memory, tiles);
                       });
}();

}  // namespace

namespace {

// The compact profile report of a whole machine, 1472 tiles of `steps` steps
// each, beside its layout. The steps are a small case's, planned at Phase
// granularity and repeated a layer further on until each tile has `steps`;
// the cycles are the synthetic run's, as decoding gives them.
struct MachineProfile {
  tessel_runtime::ProfileLayout layout;
  tessel_package::ProfileReport report;
  std::uint64_t samples = 0;
};

MachineProfile machine_profile(std::int64_t steps) {
  constexpr std::uint64_t LAYERS = 2;
  const auto workload = tessel_workload::make_workload(
      {.allocations = LAYERS * 1472 * tessel_workload::ALLOCATIONS_PER_SLOT, .tile_count = 1472, .seed = 1});
  auto buffer = tessel_runtime::plan_profile_buffer(workload.graph.schedule, workload.programs,
                                                    tessel_runtime::ProfileGranularity::Phase,
                                                    tessel_exchange::Topology::slate())
                    .value();
  const auto phases = static_cast<std::uint32_t>(workload.graph.schedule.phases.size());
  MachineProfile out;
  out.layout.output_offset = buffer.layout.output_offset;
  out.report.clock_hz = 1'330'000'000;
  for (std::size_t t = 0; t < buffer.layout.tiles.size(); ++t) {
    const auto& tile = buffer.layout.tiles[t];
    auto& layout_tile = out.layout.tiles.emplace_back(tile);
    layout_tile.steps.clear();
    for (std::size_t i = 0; i < static_cast<std::size_t>(steps) && !tile.steps.empty(); ++i) {
      auto step = tile.steps[i % tile.steps.size()];
      step.local_index = static_cast<std::uint32_t>(i);
      step.phase += static_cast<std::uint32_t>(i / tile.steps.size()) * phases;
      layout_tile.steps.push_back(std::move(step));
    }
    const auto cycles = tessel_workload::synthetic_cycles(t, layout_tile.steps.size());
    auto& report_tile = out.report.tiles.emplace_back();
    report_tile.physical_tile = tile.physical_tile;
    for (std::size_t i = 0; i < layout_tile.steps.size(); ++i) {
      report_tile.samples.push_back(
          {layout_tile.steps[i], static_cast<std::uint32_t>(cycles[i]), static_cast<std::uint32_t>(cycles[i + 1])});
    }
    out.samples += layout_tile.steps.size();
  }
  return out;
}

// Writing the report, with its size against the bound it keeps: at most 1.2
// times the layout's text and 8 bytes per sample ("size_ratio" at most 1).
const bool registered_report_size = tessel_bench::add(
    "write_profile_report/machine", tessel_bench::Sweep{{10, 1000}, benchmark::oN}, [](benchmark::State& state) {
      const MachineProfile profile = machine_profile(state.range(0));
      const auto layout_bytes = static_cast<double>(tessel_io::write_profile_layout(profile.layout).size());
      std::size_t report_bytes = 0;
      for (auto _ : state) {
        const std::string text = tessel_io::write_profile_report(profile.report);
        report_bytes = text.size();
        benchmark::DoNotOptimize(text.data());
      }
      const double bound = 1.2 * layout_bytes + 8.0 * static_cast<double>(profile.samples);
      if (static_cast<double>(report_bytes) > bound) state.SkipWithError("the report is larger than its bound");
      state.counters["samples"] = static_cast<double>(profile.samples);
      state.counters["layout_bytes"] = layout_bytes;
      state.counters["report_bytes"] = static_cast<double>(report_bytes);
      state.counters["size_ratio"] = static_cast<double>(report_bytes) / bound;
      state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(report_bytes));
      state.SetComplexityN(state.range(0));
    });

}  // namespace
