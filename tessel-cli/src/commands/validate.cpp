// tessel validate: the memory plan of an executable graph, checked.

#include "document_checks.hpp"
#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_io/io.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

// CLI11 fills these through the shared pointer. Setting limit alone also selects the full report,
// because validate tests all or limit.
struct ValidateOptions {
  std::filesystem::path graph;
  bool all = false;                  // every problem, grouped by tile
  std::optional<std::size_t> limit;  // at most this many problems; implies `all`
  // This is used only by validate_all, where it is passed to find_allocation_problems.
  std::size_t threads = 1;           // threads sweeping the tiles with `all`
};

// "{graph}: {n} problems", then the document's problems ("  {path}:
// {message}") and per tile "tile {t}:" and one line per memory-plan problem.
std::string problems_text(const std::filesystem::path& graph, const std::vector<tessel::Problem>& document,
                          const std::vector<tessel_compiler::AllocationProblem>& problems, bool limited) {
  // count adds the document's problems and the memory plan's problems. With limited, the header
  // warns that there may be more.
  const std::size_t count = document.size() + problems.size();
  std::string text = fmt::format("{}: {} problem{}{}\n", graph.string(), count, count == 1 ? "" : "s",
                                 limited ? " (the limit; there may be more)" : "");
  if (!document.empty()) text += "references and limits:\n";
  for (const auto& problem : document) fmt::format_to(std::back_inserter(text), "  {}\n", problem);
  // tile starts empty, so the first memory-plan problem always gets a header. A new header is
  // printed each time the tile changes. Problems for tiles 3, 3, 5 give "tile 3:" once, then "tile
  // 5:". A tile that reappears later gets a second header.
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

// Every problem, up to the limit: the document's references and limits
// first, then the memory plan's. A tile outside the schedule is one of the
// document's problems, so the memory plan's report of it is left out. The
// report, or nothing when the graph is valid.
std::optional<std::string> validate_all(const ValidateOptions& options, const tessel_runtime::ExecutableGraph& graph) {
  const auto document = tessel_runtime::check_executable_graph(graph, machine_topology(), {.limit = options.limit});
  std::vector<tessel_compiler::AllocationProblem> problems;
  // When the document's problems alone reach the limit, the memory plan is not searched at all.
  bool limited = options.limit && document.size() == *options.limit;
  if (!limited) {
    // room is what the limit leaves after the document's problems. With limit 10 and 4 document
    // problems, room is 6, and finding exactly 6 memory-plan problems marks the report as limited.
    const std::optional<std::size_t> room =
        options.limit ? std::optional<std::size_t>(*options.limit - document.size()) : std::nullopt;
    problems = tessel_compiler::find_allocation_problems(graph.schedule, {.limit = room, .threads = options.threads});
    // limited is judged before TileOutOfRange problems are erased, so the erased problems still
    // count toward reaching room.
    limited = room && problems.size() == *room;
    std::erase_if(problems, [](const tessel_compiler::AllocationProblem& problem) {
      return problem.kind == tessel_compiler::AllocationProblemKind::TileOutOfRange;
    });
  }
  // The nullopt result means the graph is valid. validate then prints the valid line.
  if (document.empty() && problems.empty()) return std::nullopt;
  return problems_text(options.graph, document, problems, limited);
}

// Rather than returning a Result, this prints to standard output and sets tool.status. A read
// failure gives UNUSABLE, any problem gives PROBLEMS, and a valid graph leaves the status
// unchanged.
void validate(Tool& tool, const ValidateOptions& options) {
  Progress progress(tool, is_long_input({options.graph}));
  progress.step(fmt::format("reading {}", options.graph.string()));
  const auto graph = read_document(options.graph, tessel_io::read_executable_graph);
  // An unreadable document is unusable input. It is printed as an error rather than as a problem
  // report.
  if (!graph) {
    print_error(graph.error().message);
    tool.status = UNUSABLE;
    return;
  }
  progress.step("validating");
  const auto& schedule = graph->schedule;
  if (options.all || options.limit) {
    const auto report = validate_all(options, *graph);
    progress.done();
    if (report) {
      fmt::print(tool_streams().out, "{}", *report);
      tool.status = PROBLEMS;
      return;
    }
  } else if (const auto checked = check_graph(options.graph, *graph); !checked) {
    progress.done();
    fmt::print(tool_streams().out, "{}\n", checked.error().message);
    tool.status = PROBLEMS;
    return;
  } else if (const auto valid = schedule.validate_allocations(); !valid) {
    progress.done();
    fmt::print(tool_streams().out, "{}: {}\n", options.graph.string(), valid.error());
    tool.status = PROBLEMS;
    return;
  }
  // This line is reached on both paths, --all or not, whenever no problem was found.
  progress.done();
  fmt::print(tool_streams().out, "{}: valid, {} allocations on {} tiles over {} phases\n", options.graph.string(),
             schedule.allocations.size(), schedule.tile_count, schedule.phases.size());
}

}  // namespace

void add_validate_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<ValidateOptions>();
  command.footer(example("tessel validate case/graph.json --all --limit 100") +
                 "\nchecks the graph's references and limits, then its memory plan, and prints\n"
                 "the first problem found (every problem, with --all), or that the plan is\n"
                 "valid, on stdout. References and limits: tile_count from 1 to the 1472 tiles\n"
                 "of the machine; every tile (layouts, transfers, commands, allocations, peak\n"
                 "SRAM, initial buffers) below tile_count; allocations, staging buffers,\n"
                 "initial buffers and binding slices inside tile memory [0x4c000, 0xe8000);\n"
                 "lifetimes that do not end before they start or past the last phase\n"
                 "(live_until 18446744073709551615 never ends); staging only for exchange\n"
                 "phases of the schedule; binding slices on physical tiles of the machine\n"
                 "that belong to the schedule. Memory plan: allocations that pass 2^32,\n"
                 "aliases not backed by their source, live allocations sharing a byte;\n"
                 "exit status 0 valid, 1 problems found, 2 unusable input\n");
  command.add_option("GRAPH", options->graph, "executable graph document (JSON; - for standard input)")->required();
  command.add_flag("--all", options->all, "report every problem, grouped by tile");
  command.add_option("--limit", options->limit, "report at most N problems (implies --all)")
      ->transform(integer_range(1, 1'000'000'000));
  // The thread count only matters with --all or --limit.
  command.add_option("--threads", options->threads, "threads for --all")->transform(integer_range(1, 256));
  command.callback([&tool, options] { validate(tool, *options); });
}

}  // namespace tessel_cli
