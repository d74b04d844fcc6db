// tessel summary: where the cycles of a profiled run went, per kernel, per
// tile and per semantic region.

#include "document_checks.hpp"
#include "tessel_inspect/trace/profile_summary.hpp"
#include "tessel_io/io.hpp"
#include "tessel_io/reports.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

using tessel_inspect::SummarySort;

// Each name is a --sort value. The footer's table of sort orders describes these four, so the two
// change together.
constexpr NameTable<SummarySort, 4> SUMMARY_SORTS{{{"table", SummarySort::Table},
                                                   {"cycles", SummarySort::Cycles},
                                                   {"samples", SummarySort::Samples},
                                                   {"name", SummarySort::Name}}};

// rows carries --top and --sort. It decides which rows are cut, and the text writer uses it again.
struct SummaryOptions {
  std::filesystem::path report;
  std::optional<std::filesystem::path> output;
  tessel_inspect::SummaryRows rows;
  OutputFormat format = OutputFormat::Text;
};

// Steps run in order: read the report, check it, summarise, choose the rows, write, then commit.
// Each TESSEL_TRY returns the first failure, so nothing is written for an unusable report.
tessel::Result<void> summary(const Tool& tool, const SummaryOptions& options) {
  TESSEL_TRY_VOID(Outputs::check({options.report}, {options.output}));
  Outputs outputs;
  Progress progress(tool, is_long_input({options.report}));
  progress.step(fmt::format("reading {}", options.report.string()));
  TESSEL_TRY(report, read_document(options.report, tessel_io::read_profile_report));
  // This check runs before summarize_profile, so a record naming a tile, phase or address that
  // does not exist is refused with the report's path.
  TESSEL_TRY_VOID(check_report(options.report, report));
  progress.step("summarising");
  // Summarising can still fail after the checks pass. Its message is prefixed with the report's
  // path.
  auto tables = tessel_inspect::summarize_profile(report);
  if (!tables) return tessel::fail("{}: {}", options.report.string(), tables.error().message);
  // cut is computed for both formats but only handed to the text writer, together with
  // options.rows.
  const auto cut = tessel_inspect::select_summary_rows(*tables, options.rows);
  progress.step("writing the tables");
  if (options.format == OutputFormat::Json) {
    TESSEL_TRY_VOID(outputs.write(options.output, tessel_io::write_profile_summary(*tables)));
  } else {
    TESSEL_TRY_VOID(outputs.stream(options.output, [&](std::ostream& out) -> tessel::Result<void> {
      tessel_inspect::write_profile_summary(out, *tables, options.rows, cut);
      return {};
    }));
  }
  // Commit runs only when the write returned no failure.
  return outputs.commit();
}

}  // namespace

// The options live in a shared pointer that the callback captures, so they outlive this function.
void add_summary_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<SummaryOptions>();
  command.footer(example("tessel summary report.json --top 20 --sort cycles") +
                 "\nprints the kernel, tile and region tables, every row by default (a whole\n"
                 "board has 1472 tiles: --top 20 --sort cycles shows the busiest). --sort:\n"
                 "  table    kernels by total cycles, regions by first phase, tiles by\n"
                 "           physical tile (default)\n"
                 "  cycles   kernels and regions by total cycles, tiles by busy cycles\n"
                 "  samples  kernels by calls, regions and tiles by samples\n"
                 "  name     kernels, regions by name, tiles by physical tile\n"
                 "--format json writes a profile_summary document of the rows chosen;\n"
                 "exit status 0 written, 2 unusable input\n");
  command.add_option("REPORT", options->report, "profile report document (JSON; - for standard input)")->required();
  command.add_option("-o,--output", options->output, "file to write (default or -: standard output)");
  // By the help text, 0 keeps every row. The range allows up to one billion.
  command.add_option("--top", options->rows.top, "rows to keep in each table; 0 keeps all")
      ->transform(integer_range(0, 1'000'000'000));
  add_named_option(command, "--sort", options->rows.sort, SUMMARY_SORTS, "order of the tables' rows");
  add_format_option(command, options->format, "profile_summary");
  // finish receives the Result of summary. tool is captured by reference.
  command.callback([&tool, options] { finish(tool, summary(tool, *options)); });
}

}  // namespace tessel_cli
