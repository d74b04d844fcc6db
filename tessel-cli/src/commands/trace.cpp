// tessel trace: a profile report as a Chrome trace, for Perfetto or
// chrome://tracing.

#include <cerrno>
#include <cstring>

#include "document_checks.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_io/io.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

struct TraceCommandOptions {
  std::filesystem::path report;
  std::optional<std::filesystem::path> graph;  // when given, its transfers become flow arrows
  std::optional<std::filesystem::path> output;
};

tessel::Result<void> trace(const Tool& tool, const TraceCommandOptions& options) {
  if (options.graph) {
    TESSEL_TRY_VOID(Outputs::check({options.report, *options.graph}, {options.output}));
  } else {
    TESSEL_TRY_VOID(Outputs::check({options.report}, {options.output}));
  }
  Outputs outputs;
  Progress progress(tool, is_long_input({options.report, options.graph.value_or("")}));
  progress.step(fmt::format("reading {}", options.report.string()));
  TESSEL_TRY(report, read_document(options.report, tessel_io::read_profile_report));
  TESSEL_TRY_VOID(check_report(options.report, report));
  std::optional<tessel_runtime::ExecutableGraph> graph;
  if (options.graph) {
    progress.step(fmt::format("reading {}", options.graph->string()));
    TESSEL_TRY(read, read_document(*options.graph, tessel_io::read_executable_graph));
    TESSEL_TRY_VOID(check_graph(*options.graph, read));
    graph = std::move(read);
  }
  progress.step("writing the trace");
  const tessel_inspect::TraceOptions trace_options{.schedule = graph ? &graph->schedule : nullptr};
  TESSEL_TRY_VOID(outputs.stream(options.output, [&](std::ostream& out) -> tessel::Result<void> {
    auto written = tessel_inspect::write_chrome_trace(out, report, trace_options);
    if (!written) return tessel::fail("{}: {}", options.report.string(), written.error().message);
    return {};
  }));
  return outputs.commit();
}

}  // namespace

void add_trace_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<TraceCommandOptions>();
  command.footer(example("tessel trace report.json --graph case/graph.json -o trace.json") +
                 "\none thread per tile, one event per sample; with --graph, an arrow per transfer\n"
                 "between two profiled tiles;\n"
                 "exit status 0 written, 2 unusable input\n");
  command.add_option("REPORT", options->report, "profile report document (JSON; - for standard input)")->required();
  command.add_option("--graph", options->graph, "executable graph of the run (JSON; - for standard input), for the transfer arrows");
  command.add_option("-o,--output", options->output, "trace to write (default or -: standard output)");
  command.callback([&tool, options] { finish(tool, trace(tool, *options)); });
}

}  // namespace tessel_cli
