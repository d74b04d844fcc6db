// The JSON documents at scale: reading and writing the executable graph of a
// whole machine, beside simdjson's bare parse of the same bytes (the DOM
// parse, with a fresh parser as the reader uses) and a copy of the text.
#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench.hpp"
#include "tessel_io/documents.hpp"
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

}  // namespace
