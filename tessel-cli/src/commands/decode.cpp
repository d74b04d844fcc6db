// tessel decode: the cycle samples of a host result, as a profile report.

#include <limits>

#include "document_checks.hpp"
#include "tessel_io/io.hpp"
#include "tessel_runtime/profiling/profile_layout.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

// Filled by CLI11 from the arguments, then read by the callback once parsing has finished.
struct DecodeOptions {
  std::filesystem::path layout;
  std::filesystem::path result;
  std::optional<std::filesystem::path> output;
  // The default clock is 1.5 GHz; it is copied into the report and passed to `decode`.
  std::uint64_t clock_hz = 1'500'000'000;
};

tessel::Result<void> decode(const Tool& tool, const DecodeOptions& options) {
  // Both input paths and the output path go through `Outputs::check` before anything is read.
  TESSEL_TRY_VOID(Outputs::check({options.layout, options.result}, {options.output}));
  Outputs outputs;
  Progress progress(tool, is_long_input({options.layout, options.result}));
  progress.step(fmt::format("reading {}", options.layout.string()));
  TESSEL_TRY(layout, read_document(options.layout, tessel_io::read_profile_layout));
  TESSEL_TRY_VOID(check_layout(options.layout, layout));
  progress.step(fmt::format("reading {}", options.result.string()));
  TESSEL_TRY(result, read_input(options.result));
  progress.step("decoding");
  // The text just read is viewed as raw bytes without copying, so `result` must outlive `bytes`
  // and the decoded report.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(result.data()), result.size());
  auto report = layout.decode(bytes, options.clock_hz);
  if (!report) {
    // The failure is blamed on the layout file when `profile_layout_at_fault` says so, and
    // otherwise on the host result file. `host_result_failure_detail` adds text that depends on
    // the layout and the result's byte count.
    const auto& blamed = profile_layout_at_fault(layout) ? options.layout : options.result;
    return tessel::fail("{}: {}{}", blamed.string(), report.error().message,
                        host_result_failure_detail(layout, bytes.size()));
  }
  progress.step("writing the report");
  // The report goes through `outputs`, and `commit`'s result becomes the command's result.
  TESSEL_TRY_VOID(outputs.write(options.output, tessel_io::write_profile_report(*report)));
  return outputs.commit();
}

}  // namespace

void add_decode_command(CLI::App& command, Tool& tool) {
  // The options live in a shared_ptr held by the callback, so they outlive this function and are
  // there when CLI11 runs the callback after parsing.
  auto options = std::make_shared<DecodeOptions>();
  command.footer(example("tessel decode case/layout.json case/host-result.bin -o report.json"));
  command.add_option("LAYOUT", options->layout, "profile layout document (JSON; - for standard input)")->required();
  command.add_option("RESULT", options->result, "host result of the run (raw bytes; - for standard input)")->required();
  command.add_option("-o,--output", options->output, "profile report to write (default or -: standard output)");
  command.add_option("--clock-hz", options->clock_hz, "device clock, hertz, copied into the report")
      ->transform(integer_range(1, std::numeric_limits<std::uint64_t>::max()));
  // The callback runs `decode` on the parsed options and hands its `Result` to `finish` together
  // with the tool.
  command.callback([&tool, options] { finish(tool, decode(tool, *options)); });
}

}  // namespace tessel_cli
