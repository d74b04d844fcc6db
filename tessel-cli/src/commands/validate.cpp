// tessel validate: the memory plan of an executable graph, checked.

#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_io/io.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

struct ValidateOptions {
  std::filesystem::path graph;
  bool all = false;                  // every problem, grouped by tile
  std::optional<std::size_t> limit;  // at most this many problems; implies `all`
  std::size_t threads = 1;           // threads sweeping the tiles with `all`
};

// "{graph}: {n} problems", then per tile "tile {t}:" and one line per problem.
std::string problems_text(const std::filesystem::path& graph,
                          const std::vector<tessel_compiler::AllocationProblem>& problems,
                          std::optional<std::size_t> limit) {
  std::string text = fmt::format("{}: {} problem{}{}\n", graph.string(), problems.size(),
                                 problems.size() == 1 ? "" : "s",
                                 limit && problems.size() == *limit ? " (the limit; there may be more)" : "");
  std::optional<std::uint16_t> tile;
  for (const auto& problem : problems) {
    if (problem.tile != tile) {
      tile = problem.tile;
      fmt::format_to(std::back_inserter(text), "tile {}:\n", problem.tile);
    }
    fmt::format_to(std::back_inserter(text), "  {}: {}\n",
                   tessel_compiler::allocation_problem_kind_name(problem.kind), problem.message);
  }
  return text;
}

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
  if (options.all || options.limit) {
    const auto problems = tessel_compiler::find_allocation_problems(schedule, {.limit = options.limit, .threads = options.threads});
    progress.done();
    if (!problems.empty()) {
      fmt::print("{}", problems_text(options.graph, problems, options.limit));
      tool.status = PROBLEMS;
      return;
    }
  } else if (const auto valid = schedule.validate_allocations(); !valid) {
    progress.done();
    fmt::print("{}: {}\n", options.graph.string(), valid.error());
    tool.status = PROBLEMS;
    return;
  }
  progress.done();
  fmt::print("{}: valid, {} allocations on {} tiles over {} phases\n", options.graph.string(),
             schedule.allocations.size(), schedule.tile_count, schedule.phases.size());
}

}  // namespace

void add_validate_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<ValidateOptions>();
  command.footer(example("tessel validate case/graph.json --all --limit 100") +
                 "\nprints the first problem found (every problem, grouped by tile, with --all),\n"
                 "or that the plan is valid, on stdout;\n"
                 "exit status 0 valid, 1 problems found, 2 unusable input\n");
  command.add_option("GRAPH", options->graph, "executable graph document (JSON; - for standard input)")->required();
  command.add_flag("--all", options->all, "report every problem, grouped by tile");
  command.add_option("--limit", options->limit, "report at most N problems (implies --all)")
      ->transform(integer_range(1, 1'000'000'000));
  command.add_option("--threads", options->threads, "threads for --all")->transform(integer_range(1, 256));
  command.callback([&tool, options] { validate(tool, *options); });
}

}  // namespace tessel_cli
