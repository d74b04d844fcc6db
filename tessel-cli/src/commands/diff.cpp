// tessel diff: two executable graphs or two profile reports compared, with
// thresholds a CI job gates on.

#include <variant>

#include "document_checks.hpp"
#include "tessel_inspect/diff/diff.hpp"
#include "tessel_io/io.hpp"
#include "tessel_io/reports.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

// Filled by CLI11 and read by the callback after parsing.
struct DiffOptions {
  std::filesystem::path before;
  std::filesystem::path after;
  std::optional<std::filesystem::path> output;
  std::vector<std::string> fail_if;  // thresholds, each checked by parse_threshold as it is parsed
  OutputFormat format = OutputFormat::Text;
  std::size_t rows = 20;             // rows per list in the text; 0 for all
  // Threads are passed only to the graph comparison; comparing reports ignores them.
  std::size_t threads = 1;
};

using Document = std::variant<tessel_runtime::ExecutableGraph, tessel_package::ProfileReport>;

// These kind names appear in messages, and comparing them is how two documents are found to be of
// one kind.
constexpr std::string_view GRAPH = "executable_graph";
constexpr std::string_view REPORT = "profile_report";

std::string_view kind_of(const Document& document) {
  // The variant has only two alternatives, so anything that is not a graph is a report.
  return std::holds_alternative<tessel_runtime::ExecutableGraph>(document) ? GRAPH : REPORT;
}

// The graph or report at `path`, whichever it holds. A document of neither
// kind is blamed with the graph reader's words, unless it reads as far as a
// report's kind.
tessel::Result<Document> read_either(const std::filesystem::path& path) {
  // The text is read once, then tried first as a graph and then as a report.
  TESSEL_TRY(text, read_input(path));
  auto graph = tessel_io::read_executable_graph(text);
  if (graph) {
    // A document that reads as a graph must still pass `check_graph`. If the check fails, its
    // error is returned and the report reader is never tried.
    TESSEL_TRY_VOID(check_graph(path, *graph));
    return Document(std::move(*graph));
  }
  auto report = tessel_io::read_profile_report(text);
  if (report) {
    TESSEL_TRY_VOID(check_report(path, *report));
    return Document(std::move(*report));
  }
  // Neither kind: say both, with what the document calls itself.
  const std::string& graph_error = graph.error().message;
  constexpr std::string_view WRONG_KIND = "/kind: expected \"executable_graph\", found ";
  // When the graph reader refused the kind and the report reader also failed at /kind, the
  // document names some third kind. The message then lists both accepted kinds and reuses what the
  // graph reader found: a graph error of /kind: expected "executable_graph", found "x" becomes
  // /kind: expected "executable_graph" or "profile_report", found "x".
  if (graph_error.starts_with(WRONG_KIND) && report.error().message.starts_with("/kind:")) {
    return tessel::fail("{}: /kind: expected \"executable_graph\" or \"profile_report\", found {}", path.string(),
                        std::string_view(graph_error).substr(WRONG_KIND.size()));
  }
  // A report error at /kind means the document is not a report, so the graph reader's error is
  // reported. Any other report error means it read as a report past its kind, so that error is the
  // one reported.
  const bool not_a_report = report.error().message.starts_with("/kind:");
  return tessel::fail("{}: {}", path.string(), not_a_report ? graph_error : report.error().message);
}

// The thresholds of `metric` apply to documents of `kind` only.
tessel::Result<std::vector<tessel_inspect::Threshold>> thresholds_for(const DiffOptions& options,
                                                                      std::string_view kind) {
  std::vector<tessel_inspect::Threshold> thresholds;
  for (const std::string& text : options.fail_if) {
    // The text already passed `parse_threshold` in the option's validator, so this parse repeats
    // that check on the same text.
    TESSEL_TRY(threshold, tessel_inspect::parse_threshold(text));
    const bool peak = threshold.metric == tessel_inspect::ThresholdMetric::Peak;
    // Peak thresholds apply only to graphs, and every other metric only to reports. A mismatch
    // fails before any comparison, naming both files.
    if (peak != (kind == GRAPH)) {
      return tessel::fail("--fail-if {}: {} compares {}; {} and {} are {}", text, peak ? "peak" : "time",
                          peak ? "executable graphs" : "profile reports", options.before.string(),
                          options.after.string(), kind == GRAPH ? "executable graphs" : "profile reports");
    }
    thresholds.push_back(std::move(threshold));
  }
  return thresholds;
}

template <class Diff>
std::vector<std::string> failures_of(const std::vector<tessel_inspect::Threshold>& thresholds, const Diff& diff) {
  std::vector<std::string> failures;
  for (const auto& threshold : thresholds) {
    // One threshold may yield several failures, one per tile or kernel past it. They are gathered
    // in the order the thresholds were given.
    auto found = tessel_inspect::threshold_failures(threshold, diff);
    failures.insert(failures.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return failures;
}

// A comparison as text, at most `rows` rows per list.
template <class Diff>
std::string diff_text(const Diff& compared, std::size_t rows, void (*write)(std::ostream&, const Diff&, std::size_t)) {
  std::ostringstream out;
  write(out, compared, rows);
  return std::move(out).str();
}

tessel::Result<void> diff(Tool& tool, const DiffOptions& options) {
  TESSEL_TRY_VOID(Outputs::check({options.before, options.after}, {options.output}));
  Outputs outputs;
  Progress progress(tool, is_long_input({options.before, options.after}));
  progress.step(fmt::format("reading {}", options.before.string()));
  TESSEL_TRY(before, read_either(options.before));
  progress.step(fmt::format("reading {}", options.after.string()));
  TESSEL_TRY(after, read_either(options.after));
  // A mismatch of kinds is reported before the thresholds are looked at.
  if (kind_of(before) != kind_of(after)) {
    return tessel::fail("{} is of kind \"{}\" and {} of kind \"{}\": diff compares two of one kind",
                        options.before.string(), kind_of(before), options.after.string(), kind_of(after));
  }
  TESSEL_TRY(thresholds, thresholds_for(options, kind_of(before)));
  progress.step("comparing");
  std::string text;
  std::vector<std::string> failures;
  if (const auto* old_graph = std::get_if<tessel_runtime::ExecutableGraph>(&before)) {
    // `std::get` cannot throw here, because the kinds were found equal above.
    const auto& new_graph = std::get<tessel_runtime::ExecutableGraph>(after);
    TESSEL_TRY(compared, tessel_inspect::diff_graphs(*old_graph, new_graph, machine_topology(), options.threads));
    // Failures are taken before `compared` is moved into the JSON document on the next line.
    failures = failures_of(thresholds, compared);
    text = options.format == OutputFormat::Json
               ? tessel_io::write_graph_diff({.diff = std::move(compared), .threshold_failures = failures})
               : diff_text(compared, options.rows, tessel_inspect::write_graph_diff);
  } else {
    const auto& old_report = std::get<tessel_package::ProfileReport>(before);
    const auto& new_report = std::get<tessel_package::ProfileReport>(after);
    TESSEL_TRY(compared, tessel_inspect::diff_profiles(old_report, new_report, machine_topology()));
    failures = failures_of(thresholds, compared);
    text = options.format == OutputFormat::Json
               ? tessel_io::write_profile_diff({.diff = std::move(compared), .threshold_failures = failures})
               : diff_text(compared, options.rows, tessel_inspect::write_profile_diff);
  }
  // Progress ends before the output is written.
  progress.done();
  TESSEL_TRY_VOID(outputs.write(options.output, text));
  TESSEL_TRY_VOID(outputs.commit());
  // The comparison is written and committed first, so the report exists even when a threshold
  // fails. The failures are then named on stderr.
  for (const std::string& failure : failures) print_error(failure);
  // A passed threshold is not an error: the Result is still success, and only `tool.status`
  // records the failure.
  tool.status = failures.empty() ? SUCCESS : PROBLEMS;
  return {};
}

}  // namespace

void add_diff_command(CLI::App& command, Tool& tool) {
  // A shared_ptr keeps the options alive for the callback, which runs after this function has
  // returned.
  auto options = std::make_shared<DiffOptions>();
  command.footer(example("tessel diff old/graph.json new/graph.json --fail-if peak>+5%") +
                 "\ncompares two executable graphs or two profile reports (the kind is read from\n"
                 "the documents; both must be of one kind).\n"
                 "graphs: each tile's peak live bytes and its change; allocations added, removed\n"
                 "  or moved (matched by tensor, tile and kind; moved: another address, size or\n"
                 "  lifetime); problems new in B and fixed since A.\n"
                 "reports: total cycles per kernel and span cycles per tile and their change;\n"
                 "  samples matched by physical tile and position, the largest changes listed.\n"
                 "thresholds, --fail-if METRIC>CHANGE, repeatable:\n"
                 "  peak>+5%    any tile's peak live bytes grew by more than 5% (graphs)\n"
                 "  time>+10%   any kernel's total cycles grew by more than 10% (reports)\n"
                 "  peak>4096   without %: an absolute change, in bytes or cycles\n"
                 "  CHANGE is a decimal with an optional sign (peak>-5% fails unless every peak\n"
                 "  fell by 5% or more); a value growing from 0 passes any relative limit.\n"
                 "  Each tile or kernel past a threshold is named on stderr.\n"
                 "--format json writes a graph_diff or profile_diff document;\n"
                 "exit status 0 compared, 1 a threshold passed, 2 unusable input\n");
  command.add_option("A", options->before, "the graph or report before (JSON; - for standard input)")->required();
  command.add_option("B", options->after, "the graph or report after (JSON; - for standard input)")->required();
  command.add_option("-o,--output", options->output, "file to write (default or -: standard output)");
  // This validator runs `parse_threshold` at parse time. An empty string lets the value through,
  // and the parser's message refuses it, so bad syntax never reaches `diff`.
  command.add_option("--fail-if", options->fail_if, "exit 1 when a change passes this threshold (see below)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            const auto threshold = tessel_inspect::parse_threshold(text);
            return threshold ? std::string() : threshold.error().message;
          },
          ""))
      ->type_name("METRIC>CHANGE")
      ->default_str("");
  add_format_option(command, options->format, "graph_diff or profile_diff");
  command.add_option("--top", options->rows, "rows per list in the text; 0 lists all")
      ->transform(integer_range(0, 1'000'000'000));
  command.add_option("--threads", options->threads, "threads for the memory maps and problems of graphs")
      ->transform(integer_range(1, 256));
  command.callback([&tool, options] { finish(tool, diff(tool, *options)); });
}

}  // namespace tessel_cli
