// tessel trace: a profile as a Chrome trace, for Perfetto, chrome://tracing
// or speedscope, from a profile report or straight from a run (layout and
// host result, decoded and written in one pass without building the report).

#include <cstdint>
#include <limits>
#include <span>

#include "document_checks.hpp"
#include "gzip_stream.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_io/io.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

// There are two input forms: a report, or a layout paired with a host result. The option
// declarations keep the forms apart, and the callback requires one of them.
struct TraceCommandOptions {
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> layout;       // with `result`: the run form
  std::optional<std::filesystem::path> result;       // host result of the run
  // The default is 1.5 GHz. The clock is passed only to the run-form writer, together with the
  // layout.
  std::uint64_t clock_hz = 1'500'000'000;            // hertz, for the run form
  std::optional<std::filesystem::path> graph;        // when given, its transfers become flow arrows
  std::optional<std::filesystem::path> output;
  // When absent, every tile is kept. When set, the value has been parsed and bounds-checked by
  // add_number_set_option.
  std::optional<tessel_inspect::NumberSet> tiles;    // logical tiles to keep
  std::optional<tessel_inspect::NumberSet> phases;   // phases to keep
  // This is passed inverted, as slice_args.
  bool no_args = false;                              // slices without their args
};

// Writes with `write` to `out`, through gzip when `output` names a .gz file.
tessel::Result<void> maybe_compressed(const std::optional<std::filesystem::path>& output, std::ostream& out,
                                      const std::function<tessel::Result<void>(std::ostream&)>& write) {
  // extension() returns only the last extension, so "trace.json.gz" is compressed. Standard
  // output, with no path given, is written plain.
  if (!output || output->extension() != ".gz") return write(out);
  GzipBuffer buffer(out);
  std::ostream compressed(&buffer);
  // The writer's failure returns before finish, so finish runs only after a complete write, and
  // its Result is returned.
  TESSEL_TRY_VOID(write(compressed));
  return buffer.finish();
}

tessel::Result<void> trace(const Tool& tool, const TraceCommandOptions& options) {
  const std::filesystem::path none;
  const auto& graph_path = options.graph.value_or(none);
  if (options.report) {
    TESSEL_TRY_VOID(Outputs::check({*options.report, graph_path}, {options.output}));
  } else {
    // Dereferencing layout and result is sound here. Without a report, the callback has ensured
    // --layout was given, and --layout needs --host-result.
    TESSEL_TRY_VOID(Outputs::check({*options.layout, *options.result, graph_path}, {options.output}));
  }
  Outputs outputs;
  Progress progress(tool, is_long_input({options.report.value_or(none), options.layout.value_or(none),
                                         options.result.value_or(none), graph_path}));

  // Exactly one of report and layout gets set. result stays empty in the report form.
  std::optional<tessel_package::ProfileReport> report;
  std::optional<tessel_runtime::ProfileLayout> layout;
  std::string result;
  if (options.report) {
    progress.step(fmt::format("reading {}", options.report->string()));
    TESSEL_TRY(read, read_document(*options.report, tessel_io::read_profile_report));
    TESSEL_TRY_VOID(check_report(*options.report, read));
    report = std::move(read);
  } else {
    progress.step(fmt::format("reading {}", options.layout->string()));
    TESSEL_TRY(read, read_document(*options.layout, tessel_io::read_profile_layout));
    TESSEL_TRY_VOID(check_layout(*options.layout, read));
    layout = std::move(read);
    progress.step(fmt::format("reading {}", options.result->string()));
    TESSEL_TRY(bytes, read_input(*options.result));
    result = std::move(bytes);
  }
  // The span views result's own bytes, so result must not change while host_result is in use. In
  // the report form the span is empty and no writer reads it.
  const std::span host_result(reinterpret_cast<const std::uint8_t*>(result.data()), result.size());
  if (layout) {
    // The ranges decode would refuse, blamed as decode blames them, before
    // anything is written.
    if (auto readings = layout->tile_readings(host_result); !readings) {
      // Blame goes to the layout only when a tile's range cannot fit in 64 bits. Otherwise the
      // host result is too short. For example, output_offset 8 and a tile at file_offset 16 with
      // 24 bytes, against a 32-byte result, leaves a 24-byte area. The tile ends at 40, so the
      // detail names bytes [24, 48) of the host result.
      const auto& blamed = profile_layout_at_fault(*layout) ? *options.layout : *options.result;
      return tessel::fail("{}: {}{}", blamed.string(), readings.error().message,
                          host_result_failure_detail(*layout, result.size()));
    }
  }
  // Only the graph's schedule is used, and only to draw the transfer arrows.
  std::optional<tessel_runtime::ExecutableGraph> graph;
  if (options.graph) {
    progress.step(fmt::format("reading {}", options.graph->string()));
    TESSEL_TRY(read, read_document(*options.graph, tessel_io::read_executable_graph));
    TESSEL_TRY_VOID(check_graph(*options.graph, read));
    graph = std::move(read);
  }

  progress.step("writing the trace");
  // schedule points into graph and is null without --graph. graph is a local that outlives the
  // write.
  const tessel_inspect::TraceOptions trace_options{.topology = machine_topology(),
                                                   .schedule = graph ? &graph->schedule : nullptr,
                                                   .process_name = "slate",
                                                   .tiles = options.tiles,
                                                   .phases = options.phases,
                                                   .slice_args = !options.no_args};
  TESSEL_TRY_VOID(outputs.stream(options.output, [&](std::ostream& out) -> tessel::Result<void> {
    return maybe_compressed(options.output, out, [&](std::ostream& stream) -> tessel::Result<void> {
      // The report form writes from the report. The run form decodes from the layout and
      // host_result at clock_hz while it writes.
      auto written = report ? tessel_inspect::write_chrome_trace(stream, *report, trace_options)
                            : tessel_inspect::write_chrome_trace(stream, *layout, host_result, options.clock_hz,
                                                                 trace_options);
      if (!written) {
        return tessel::fail("{}: {}", options.report.value_or(*options.layout).string(), written.error().message);
      }
      return {};
    });
  }));
  return outputs.commit();
}

// Declares `flags`, a list of numbers and ranges up to `max` ("0-15,40"),
// checked as it is parsed.
void add_number_set_option(CLI::App& command, const std::string& flags, std::optional<tessel_inspect::NumberSet>& set,
                           std::uint64_t max, const std::string& description) {
  // The validator runs before the function, so a bad list fails with the parser's message. When
  // the function runs, the same text parses, and value() has a value.
  command
      .add_option_function<std::string>(
          flags, [&set, max](const std::string& text) { set = tessel_inspect::parse_number_set(text, max).value(); },
          description)
      ->check(CLI::Validator(
          [max](std::string& text) -> std::string {
            const auto parsed = tessel_inspect::parse_number_set(text, max);
            // CLI11 reads an empty string as valid. Any other string is the error it reports.
            return parsed ? std::string() : parsed.error().message;
          },
          "LIST"));
}

}  // namespace

void add_trace_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<TraceCommandOptions>();
  command.footer(
      example("tessel trace report.json --graph case/graph.json -o trace.json") +
      "  tessel trace --layout case/layout.json --host-result case/host-result.bin --tiles 0-15,40 -o trace.json.gz\n"
      "\none thread per tile, one slice per sample, named by its kernel (compute) or kind;\n"
      "with --graph, an arrow per transfer between two traced tiles;\n"
      "--layout with --host-result decodes the run as it writes, without a report;\n"
      "--tiles (logical tiles) and --phases take numbers and ranges: 0-15,40;\n"
      "an output ending in .gz is compressed with gzip;\n"
      "--no-args leaves each slice's operation, phase and metadata out: speedscope tells\n"
      "slices apart by name and args, so only then do its Left Heavy and Sandwich views\n"
      "gather each kernel's slices;\n"
      "exit status 0 written, 2 unusable input\n");
  // The pointers to layout, result and clock are kept so that the excludes and needs rules below
  // can link them.
  auto* layout = command.add_option("--layout", options->layout,
                                    "profile layout of a run (JSON; - for standard input), instead of a REPORT");
  auto* result = command.add_option("--host-result", options->result,
                                    "host result of the run (raw bytes; - for standard input), with --layout");
  auto* clock = command
                    .add_option("--clock-hz", options->clock_hz, "device clock, hertz, with --layout")
                    ->transform(integer_range(1, std::numeric_limits<std::uint64_t>::max()));
  // Declared after the run form's options, so that a usage error names those first.
  auto* report =
      command.add_option("REPORT", options->report, "profile report document (JSON; - for standard input)");
  // REPORT is not required because the run form replaces it. Each run-form option is excluded with
  // a report, layout and result each need the other, and the clock is meaningful only with a
  // layout.
  report->excludes(layout)->excludes(result)->excludes(clock);
  layout->needs(result);
  result->needs(layout);
  clock->needs(layout);
  command.add_option("--graph", options->graph,
                     "executable graph of the run (JSON; - for standard input), for the transfer arrows");
  // The upper bounds come from the field types: uint16_t for logical tiles and uint32_t for
  // phases.
  add_number_set_option(command, "--tiles", options->tiles, std::numeric_limits<std::uint16_t>::max(),
                        "logical tiles to keep, such as 0-15,40 (default: all)");
  add_number_set_option(command, "--phases", options->phases, std::numeric_limits<std::uint32_t>::max(),
                        "phases whose samples to keep, such as 0-99 (default: all)");
  command.add_flag("--no-args", options->no_args,
                   "slices with their name and category only, for speedscope's aggregate views");
  command.add_option("-o,--output", options->output, "trace to write; gzip-compressed when it ends in .gz (default or -: standard output)");
  command.callback([&tool, options] {
    // This is the one rule the declarations cannot express: at least one of the two forms must be
    // given.
    if (!options->report && !options->layout) throw CLI::RequiredError("a REPORT or --layout");
    finish(tool, trace(tool, *options));
  });
}

}  // namespace tessel_cli
