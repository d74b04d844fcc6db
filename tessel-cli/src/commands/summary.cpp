// tessel summary: where the cycles of a profiled run went, per kernel, per
// tile and per semantic region.

#include "document_checks.hpp"
#include "tessel_inspect/trace/profile_summary.hpp"
#include "tessel_io/io.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

struct SummaryOptions {
  std::filesystem::path report;
  std::optional<std::filesystem::path> output;
};

tessel::Result<void> summary(const Tool& tool, const SummaryOptions& options) {
  TESSEL_TRY_VOID(Outputs::check({options.report}, {options.output}));
  Outputs outputs;
  Progress progress(tool, is_long_input({options.report}));
  progress.step(fmt::format("reading {}", options.report.string()));
  TESSEL_TRY(report, read_document(options.report, tessel_io::read_profile_report));
  TESSEL_TRY_VOID(check_report(options.report, report));
  progress.step("summarising");
  auto tables = tessel_inspect::summarize_profile(report);
  if (!tables) return tessel::fail("{}: {}", options.report.string(), tables.error().message);
  progress.step("writing the tables");
  TESSEL_TRY_VOID(outputs.stream(options.output, [&](std::ostream& out) -> tessel::Result<void> {
    tessel_inspect::write_profile_summary(out, *tables);
    return {};
  }));
  return outputs.commit();
}

}  // namespace

void add_summary_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<SummaryOptions>();
  command.footer(example("tessel summary report.json") +
                 "\nprints the kernel, tile and region tables;\n"
                 "exit status 0 written, 2 unusable input\n");
  command.add_option("REPORT", options->report, "profile report document (JSON; - for standard input)")->required();
  command.add_option("-o,--output", options->output, "file to write (default or -: standard output)");
  command.callback([&tool, options] { finish(tool, summary(tool, *options)); });
}

}  // namespace tessel_cli
