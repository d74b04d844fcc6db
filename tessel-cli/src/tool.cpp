#include "tool.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>

#include "tessel_io/files.hpp"

namespace tessel_cli {

void print_error(std::string_view message) { fmt::print(stderr, "tessel: {}\n", message); }

void finish(Tool& tool, const tessel::Result<void>& done) {
  if (done) return;
  print_error(done.error().message);
  tool.status = UNUSABLE;
}

namespace {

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
  if (std::ranges::count_if(inputs, is_standard_stream) > 1) {
    return tessel::fail("standard input (-) can be read only once");
  }
  std::vector<std::filesystem::path> files;
  for (const auto& output : outputs) {
    if (output && !is_standard_stream(*output)) files.push_back(*output);
  }
  return tessel_io::check_output_files(std::span(inputs.begin(), inputs.size()), files);
}

tessel::Result<std::ostream*> Outputs::open(const std::optional<std::filesystem::path>& output) {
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
    TESSEL_TRY_VOID(files_.check_writes());
    return written;
  }
  return {};
}

tessel::Result<void> Outputs::commit() {
  TESSEL_TRY_VOID(files_.commit());
  const std::string_view text = standard_output_.view();
  if (text.empty()) return {};
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return tessel::fail("cannot write to standard output");
  }
  return {};
}

Progress::Progress(const Tool& tool, bool long_work)
    : active_(long_work && !tool.quiet && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { done(); }

void Progress::step(std::string_view what) {
  if (!active_) return;
  // Carriage return and erase-line: the new step replaces the old one.
  fmt::print(stderr, "\r\x1b[2Ktessel: {} ...", what);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::done() {
  if (!shown_) return;
  fmt::print(stderr, "\r\x1b[2K");
  std::fflush(stderr);
  shown_ = false;
}

bool is_long_input(std::initializer_list<std::filesystem::path> paths) {
  for (const auto& path : paths) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > LONG_INPUT_BYTES) return true;
  }
  return false;
}

CLI::Validator integer_range(std::uint64_t min, std::uint64_t max) {
  return CLI::Validator(
      [min, max](const std::string& text) -> std::string {
        std::uint64_t value = 0;
        if (CLI::detail::lexical_cast(text, value) && min <= value && value <= max) return {};
        return fmt::format("expected an integer from {} to {}, found {}", min, max, text);
      },
      fmt::format("INT in [{} - {}]", min, max));
}

std::string example(std::string_view text) { return fmt::format("\nexample:\n  {}\n", text); }

}  // namespace tessel_cli
