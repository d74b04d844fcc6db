/*
 * Holds the process-wide state the subcommands share, the chosen streams and the input limit, and
 * the helpers built on it: error messages, input reading, buffered outputs, the progress line and
 * integer option checks. Outputs checks the run's paths first and hands out streams through open.
 * Only commit makes results visible, files first and standard output after. Each integer validator
 * goes through parse_unsigned and rewrites accepted text to decimal.
 */
#include "tool.hpp"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <algorithm>

#include "tessel_io/files.hpp"

namespace tessel_cli {

namespace {

// Points at stdout and stderr until run_tool replaces them; print_error, Progress and commit all
// read it.
ToolStreams streams;

}  // namespace

const ToolStreams& tool_streams() { return streams; }

void set_tool_streams(const ToolStreams& chosen) { streams = chosen; }

void print_error(std::string_view message) { fmt::print(streams.err, "tessel: {}\n", message); }

void finish(Tool& tool, const tessel::Result<void>& done) {
  if (done) return;
  print_error(done.error().message);
  tool.status = UNUSABLE;
}

namespace {

// Starts at the library default, so read_input has a limit even if set_max_input_bytes is never
// called.
std::uint64_t max_input_bytes = tessel_io::DEFAULT_MAX_INPUT_BYTES;

bool is_standard_stream(const std::filesystem::path& path) { return path == tessel_io::STANDARD_STREAM; }

}  // namespace

void set_max_input_bytes(std::uint64_t bytes) { max_input_bytes = bytes; }

tessel::Result<std::string> read_input(const std::filesystem::path& path) {
  const tessel_io::InputLimit limit{.max_bytes = max_input_bytes, .setting = "--max-input-bytes"};
  if (is_standard_stream(path)) return tessel_io::read_standard_input(tessel_io::STANDARD_STREAM, limit);
  return tessel_io::read_file(path, limit);
}

tessel::Result<void> Outputs::check(std::initializer_list<std::filesystem::path> inputs,
                                    std::initializer_list<std::optional<std::filesystem::path>> outputs) {
  // Standard input can be consumed only once, so two "-" inputs are refused before anything is
  // read.
  if (std::ranges::count_if(inputs, is_standard_stream) > 1) {
    return tessel::fail("standard input (-) can be read only once");
  }
  if (std::ranges::count_if(outputs, [](const auto& output) { return output && is_standard_stream(*output); }) > 1) {
    return tessel::fail("standard output (-) can be written only once");
  }
  std::vector<std::filesystem::path> files;
  for (const auto& output : outputs) {
    // Only real files go to the collision check; standard output has no file to compare.
    if (output && !is_standard_stream(*output)) files.push_back(*output);
  }
  return tessel_io::check_output_files(std::span(inputs.begin(), inputs.size()), files);
}

tessel::Result<std::ostream*> Outputs::open(const std::optional<std::filesystem::path>& output) {
  // No path and "-" both go to the in-memory buffer, which only commit prints.
  if (!output || is_standard_stream(*output)) return &standard_output_;
  return files_.add(*output);
}

tessel::Result<void> Outputs::write(const std::optional<std::filesystem::path>& output, std::string_view text) {
  TESSEL_TRY(out, open(output));
  out->write(text.data(), static_cast<std::streamsize>(text.size()));
  return {};
}

tessel::Result<void> Outputs::stream(const std::optional<std::filesystem::path>& output,
                                     const std::function<tessel::Result<void>(std::ostream&)>& writer) {
  TESSEL_TRY(out, open(output));
  auto written = writer(*out);
  if (!written) {
    // check_writes is consulted only when the writer failed; if it has an error, that error
    // replaces the writer's.
    TESSEL_TRY_VOID(files_.check_writes());
    return written;
  }
  return {};
}

tessel::Result<void> Outputs::commit() {
  // Files are in place before standard output is printed, so a failed commit prints no result.
  TESSEL_TRY_VOID(files_.commit());
  const std::string_view text = standard_output_.view();
  if (text.empty()) return {};
  // A short fwrite count and a failed flush both count as failure.
  if (std::fwrite(text.data(), 1, text.size(), streams.out) != text.size() || std::fflush(streams.out) != 0) {
    return tessel::fail("cannot write to standard output");
  }
  return {};
}

Progress::Progress(const Tool& tool, bool long_work)
    : active_(long_work && !tool.quiet && isatty(fileno(streams.err)) == 1) {}

Progress::~Progress() { done(); }

void Progress::step(std::string_view what) {
  if (!active_) return;
  // Carriage return and erase-line: the new step replaces the old one.
  fmt::print(streams.err, "\r\x1b[2Ktessel: {} ...", what);
  std::fflush(streams.err);
  shown_ = true;
}

void Progress::done() {
  // Clears the line only after a step was printed, so an inactive Progress, or the destructor
  // after done, prints nothing.
  if (!shown_) return;
  fmt::print(streams.err, "\r\x1b[2K");
  std::fflush(streams.err);
  shown_ = false;
}

bool is_long_input(std::initializer_list<std::filesystem::path> paths) {
  for (const auto& path : paths) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A path whose size cannot be read is skipped, not counted as long.
    if (!error && size > LONG_INPUT_BYTES) return true;
  }
  return false;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  int base = 10;
  // "0x1f" parses "1f" in base 16 as 31. A leading zero stays decimal, so "010" is 10.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // Empty text (including a bare "0x"), a value past 64 bits and trailing characters all fail.
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

namespace {

// A check that accepts the integers `accepts` takes and otherwise says
// "expected {what}, found {text}".
CLI::Validator integer_check(std::function<bool(std::uint64_t)> accepts, std::string what, std::string description) {
  return CLI::Validator(
      [accepts = std::move(accepts), what = std::move(what)](std::string& text) -> std::string {
        const auto value = parse_unsigned(text);
        if (!value || !accepts(*value)) return fmt::format("expected {}, found {}", what, text);
        // Hands CLI11 plain decimal, so its own conversion sees "0x10" as 16.
        text = fmt::format_int(*value).str();
        return {};
      },
      std::move(description));
}

}  // namespace

CLI::Validator integer_range(std::uint64_t min, std::uint64_t max) {
  return integer_check([min, max](std::uint64_t value) { return min <= value && value <= max; },
                       fmt::format("an integer from {} to {}", min, max), fmt::format("INT in [{} - {}]", min, max));
}

CLI::Validator address_range(std::uint64_t min, std::uint64_t max) {
  return integer_check([min, max](std::uint64_t value) { return min <= value && value <= max; },
                       fmt::format("an address from {:#x} to {:#x}", min, max),
                       fmt::format("ADDRESS in [{:#x} - {:#x}]", min, max));
}

CLI::Validator power_of_two(std::uint64_t max) {
  // has_single_bit is false for 0, so the range starts at 1.
  return integer_check([max](std::uint64_t value) { return std::has_single_bit(value) && value <= max; },
                       fmt::format("a power of two from 1 to {}", max), fmt::format("POWER OF TWO in [1 - {}]", max));
}

CLI::Validator multiple_of(std::uint64_t step, std::uint64_t max) {
  // The largest multiple of step not above max: step 8 and max 2^64-1 give 18446744073709551608.
  // step must be nonzero.
  const std::uint64_t top = max - max % step;
  return integer_check([step, top](std::uint64_t value) { return value % step == 0 && value <= top; },
                       fmt::format("a multiple of {} from 0 to {}", step, top),
                       fmt::format("INT multiple of {} in [0 - {}]", step, top));
}

std::string example(std::string_view text) { return fmt::format("\nexample:\n  {}\n", text); }

}  // namespace tessel_cli
