// tessel profile: where every tile of a run writes its cycle samples in the
// host result, as the profile layout that decodes them.

#include <limits>

#include "document_checks.hpp"
#include "tessel_io/io.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

using tessel_runtime::ProfileGranularity;

// Each pair is a spelling accepted by --granularity and the value it selects. add_named_option
// reads this table, so a new granularity needs an entry here and the count 3 raised.
constexpr NameTable<ProfileGranularity, 3> GRANULARITIES{
    {{"graph", ProfileGranularity::Graph}, {"phase", ProfileGranularity::Phase}, {"step", ProfileGranularity::Step}}};

// CLI11 fills these through the shared pointer made in add_profile_command, and profile reads them
// once the callback runs.
struct ProfileOptions {
  std::filesystem::path graph;
  std::filesystem::path programs;
  ProfileGranularity granularity = ProfileGranularity::Step;
  std::uint64_t output_offset = 0;
  // This flag is passed to the planner inverted, as boundary_samples, so boundary readings are
  // planned when the flag is absent.
  bool paired = false;  // paired samples (8 bytes a step) rather than boundary samples
  std::optional<std::filesystem::path> output;
};

// Steps run in a fixed order: check the paths, read and check the graph, read the programs and
// check them against the graph's schedule, plan, write the layout, then commit. Each TESSEL_TRY
// returns the first failure, so the layout is written only after every earlier step has passed.
tessel::Result<void> profile(const Tool& tool, const ProfileOptions& options) {
  // This check comes before any document is read, so a refused output path costs no reading.
  TESSEL_TRY_VOID(Outputs::check({options.graph, options.programs}, {options.output}));
  Outputs outputs;
  Progress progress(tool, is_long_input({options.graph, options.programs}));
  progress.step(fmt::format("reading {}", options.graph.string()));
  TESSEL_TRY(graph, read_document(options.graph, tessel_io::read_executable_graph));
  TESSEL_TRY_VOID(check_graph(options.graph, graph));
  progress.step(fmt::format("reading {}", options.programs.string()));
  TESSEL_TRY(programs, read_document(options.programs, tessel_io::read_tile_programs));
  // The programs are checked against graph.schedule, so the graph has to be read and checked
  // first.
  TESSEL_TRY_VOID(check_programs(options.programs, graph.schedule, programs));
  progress.step("planning the profile buffer");
  // The plan uses Topology::slate() and an empty region list. The output offset passes through
  // unchanged.
  auto buffer = tessel_runtime::plan_profile_buffer(
      graph.schedule, programs, options.granularity, tessel_exchange::Topology::slate(),
      {.boundary_samples = !options.paired, .output_offset = options.output_offset, .regions = {}});
  // A planning failure is blamed on the programs document and prefixed with its path.
  if (!buffer) return tessel::fail("{}: {}", options.programs.string(), buffer.error().message);
  TESSEL_TRY_VOID(outputs.write(options.output, tessel_io::write_profile_layout(buffer->layout)));
  TESSEL_TRY_VOID(outputs.commit());
  progress.done();
  // The note comes after commit and progress.done(), so the sizes are reported only for a layout
  // that was written.
  print_note(tool, "{} profiled tiles, {} bytes of profile area, {} bytes of host result",
             buffer->layout.tiles.size(), buffer->area_bytes, buffer->host_result_bytes());
  return {};
}

}  // namespace

// The options live in a shared pointer that the callback captures, so they outlive this function
// and hold the parsed values when the callback runs.
void add_profile_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<ProfileOptions>();
  command.footer(example("tessel profile case/graph.json case/programs.json --granularity phase -o layout.json") +
                 "\nwrites the profile layout (for `tessel decode`) and notes the sizes on stderr;\n"
                 "exit status 0 planned, 2 unusable input (including programs that do not\n"
                 "match the graph)\n");
  command.add_option("GRAPH", options->graph, "executable graph document (JSON; - for standard input)")->required();
  command.add_option("PROGRAMS", options->programs, "tile programs document (JSON; - for standard input)")->required();
  add_named_option(command, "--granularity", options->granularity, GRANULARITIES,
                   "graph (no steps), phase (one sample per compute phase) or step (every step)");
  command.add_option("--output-offset", options->output_offset,
                     "bytes of the host result before the profile area, a multiple of 8")
      ->transform(multiple_of(tessel_runtime::PROFILE_TILE_ALIGNMENT, std::numeric_limits<std::uint64_t>::max()));
  command.add_flag("--paired", options->paired, "a start and an end reading per step (default: boundary readings)");
  command.add_option("-o,--output", options->output, "profile layout to write (default or -: standard output)");
  // tool is captured by reference, so it must outlive command-line parsing. finish receives
  // profile's Result.
  command.callback([&tool, options] { finish(tool, profile(tool, *options)); });
}

}  // namespace tessel_cli
