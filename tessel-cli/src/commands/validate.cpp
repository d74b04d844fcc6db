// tessel validate: the memory plan of an executable graph, checked.

#include "tessel_io/io.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

struct ValidateOptions {
  std::filesystem::path graph;
};

void validate(Tool& tool, const ValidateOptions& options) {
  Progress progress(tool, is_long_input({options.graph}));
  progress.step(fmt::format("reading {}", options.graph.string()));
  const auto graph = read_document(options.graph, tessel_io::read_executable_graph);
  if (!graph) {
    print_error(graph.error().message);
    tool.status = UNUSABLE;
    return;
  }
  progress.step("validating");
  const auto& schedule = graph->schedule;
  const auto valid = schedule.validate_allocations();
  progress.done();
  if (!valid) {
    fmt::print("{}: {}\n", options.graph.string(), valid.error());
    tool.status = PROBLEMS;
    return;
  }
  fmt::print("{}: valid, {} allocations on {} tiles over {} phases\n", options.graph.string(),
             schedule.allocations.size(), schedule.tile_count, schedule.phases.size());
}

}  // namespace

void add_validate_command(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<ValidateOptions>();
  CLI::App* command = app.add_subcommand(
      "validate", "check the memory plan of an executable graph: tiles, address overflow, unbacked aliases, overlaps");
  command->footer(example("tessel validate case/graph.json") +
                  "\nprints the first problem found, or that the plan is valid, on stdout;\n"
                  "exit status 0 valid, 1 problems found, 2 unusable input\n");
  command->add_option("GRAPH", options->graph, "executable graph document (JSON)")->required();
  command->callback([&tool, options] { validate(tool, *options); });
}

}  // namespace tessel_cli
