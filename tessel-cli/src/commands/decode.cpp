// tessel decode: the cycle samples of a host result, as a profile report.

#include "document_checks.hpp"
#include "tessel_io/io.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

struct DecodeOptions {
  std::filesystem::path layout;
  std::filesystem::path result;
  std::optional<std::filesystem::path> output;
  std::uint64_t clock_hz = 1'500'000'000;
};

tessel::Result<void> decode(const Tool& tool, const DecodeOptions& options) {
  Progress progress(tool, is_long_input({options.layout, options.result}));
  progress.step(fmt::format("reading {}", options.layout.string()));
  TESSEL_TRY(layout, read_document(options.layout, tessel_io::read_profile_layout));
  TESSEL_TRY_VOID(check_layout(options.layout, layout));
  progress.step(fmt::format("reading {}", options.result.string()));
  TESSEL_TRY(result, read_input(options.result));
  progress.step("decoding");
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(result.data()), result.size());
  auto report = layout.decode(bytes, options.clock_hz);
  if (!report) return tessel::fail("{}: {}", options.result.string(), report.error().message);
  progress.step("writing the report");
  return write_output(options.output, tessel_io::write_profile_report(*report));
}

}  // namespace

void add_decode_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<DecodeOptions>();
  command.footer(example("tessel decode case/layout.json case/host-result.bin -o report.json"));
  command.add_option("LAYOUT", options->layout, "profile layout document (JSON)")->required();
  command.add_option("RESULT", options->result, "host result of the run (raw bytes)")->required();
  command.add_option("-o,--output", options->output, "profile report to write (default: stdout)");
  command.add_option("--clock-hz", options->clock_hz, "device clock, hertz, copied into the report");
  command.callback([&tool, options] { finish(tool, decode(tool, *options)); });
}

}  // namespace tessel_cli
