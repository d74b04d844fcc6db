// tessel decode: the cycle samples of a host result, as a profile report.

#include <limits>

#include "tessel/integer.hpp"
#include "document_checks.hpp"
#include "tessel_io/io.hpp"
#include "tessel_runtime/profiling/profile_layout.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

struct DecodeOptions {
  std::filesystem::path layout;
  std::filesystem::path result;
  std::optional<std::filesystem::path> output;
  std::uint64_t clock_hz = 1'500'000'000;
};

// True when a tile of `layout` asks for a range that no host result can
// hold (its end does not fit in 64 bits): decoding failed because of the
// layout, whatever the result. Otherwise a range past the result's end is
// the result's fault: it is shorter than the run should have written.
bool layout_at_fault(const tessel_runtime::ProfileLayout& layout) {
  for (const auto& tile : layout.tiles) {
    const auto size = tessel_runtime::profile_sample_bytes(tile.steps.size(), tile.boundary_samples);
    if (!size || !tessel::checked_add(tile.file_offset, *size)) return true;
  }
  return false;
}

// What the library's decoding message leaves out: where the profile area
// or the first tile that does not fit lies, and how long the result is.
std::string failure_detail(const tessel_runtime::ProfileLayout& layout, std::uint64_t result_bytes) {
  if (layout.output_offset > result_bytes) {
    return fmt::format(": the profile area starts at byte {}, the host result holds {} bytes", layout.output_offset,
                       result_bytes);
  }
  const std::uint64_t area = result_bytes - layout.output_offset;
  for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
    const auto& tile = layout.tiles[i];
    const auto size = tessel_runtime::profile_sample_bytes(tile.steps.size(), tile.boundary_samples);
    if (!size) return {};
    const auto end = tessel::checked_add(tile.file_offset, *size);
    if (end && *end <= area) continue;
    const auto first = tessel::checked_add(layout.output_offset, tile.file_offset);
    const auto last = end ? tessel::checked_add(layout.output_offset, *end) : std::nullopt;
    const std::string where = first && last ? fmt::format("bytes [{}, {}) of the host result", *first, *last)
                                            : fmt::format("{} bytes from byte {} of the profile area, ending past 2^64",
                                                          *size, tile.file_offset);
    return fmt::format(": tile {} of the layout (physical tile {}) takes {}; the host result holds {} bytes", i,
                       tile.physical_tile, where, result_bytes);
  }
  return {};
}

tessel::Result<void> decode(const Tool& tool, const DecodeOptions& options) {
  TESSEL_TRY_VOID(Outputs::check({options.layout, options.result}, {options.output}));
  Outputs outputs;
  Progress progress(tool, is_long_input({options.layout, options.result}));
  progress.step(fmt::format("reading {}", options.layout.string()));
  TESSEL_TRY(layout, read_document(options.layout, tessel_io::read_profile_layout));
  TESSEL_TRY_VOID(check_layout(options.layout, layout));
  progress.step(fmt::format("reading {}", options.result.string()));
  TESSEL_TRY(result, read_input(options.result));
  progress.step("decoding");
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(result.data()), result.size());
  auto report = layout.decode(bytes, options.clock_hz);
  if (!report) {
    const auto& blamed = layout_at_fault(layout) ? options.layout : options.result;
    return tessel::fail("{}: {}{}", blamed.string(), report.error().message, failure_detail(layout, bytes.size()));
  }
  progress.step("writing the report");
  TESSEL_TRY_VOID(outputs.write(options.output, tessel_io::write_profile_report(*report)));
  return outputs.commit();
}

}  // namespace

void add_decode_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<DecodeOptions>();
  command.footer(example("tessel decode case/layout.json case/host-result.bin -o report.json"));
  command.add_option("LAYOUT", options->layout, "profile layout document (JSON; - for standard input)")->required();
  command.add_option("RESULT", options->result, "host result of the run (raw bytes; - for standard input)")->required();
  command.add_option("-o,--output", options->output, "profile report to write (default or -: standard output)");
  command.add_option("--clock-hz", options->clock_hz, "device clock, hertz, copied into the report")
      ->transform(integer_range(1, std::numeric_limits<std::uint64_t>::max()));
  command.callback([&tool, options] { finish(tool, decode(tool, *options)); });
}

}  // namespace tessel_cli
